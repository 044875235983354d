/*
 * Builds, shows and runs the skinned message box. Both entry points go through BuildBox, which
 * allocates a CMsgBoxDlg on the heap, creates its window, centres and shows it, then relabels the
 * OK and Cancel buttons and sets which ones are visible. InitWindow caches the named controls and
 * copies the text, caption and code held since construction into their labels. Notify compares
 * click senders with those cached pointers, so it depends on InitWindow having filled them. The
 * box deletes itself in OnFinalMessage, so its pointer must not be used after a failed Create or
 * once ShowModal has returned.
 */
#include "ui/message_box.h"

#include <utility>

namespace {

CMsgBoxDlg* BuildBox(WindowImplBase* owner, std::wstring_view caption, std::wstring_view text,
                     std::wstring_view ok_text, std::wstring_view cancel_text,
                     std::wstring_view code, bool show_cancel) {
  auto* box = new CMsgBoxDlg(std::wstring(text), std::wstring(caption), std::wstring(code));
  // The size and position passed here are all zero; CenterWindow below places the window.
  if (!box->Create(owner, caption, kWsPopup, 0, 0, 0, 0, 0)) {
    box->OnFinalMessage();  // deletes it
    return nullptr;
  }
  box->CenterWindow();
  box->ShowWindow(true, true);
  // An empty label keeps the button text from the skin, so a caller passes "" to keep the default.
  if (!ok_text.empty()) {
    if (CControlUI* ok = box->FindControl(L"btn_ok")) ok->SetText(ok_text);
  }
  if (!cancel_text.empty()) {
    if (CControlUI* cancel = box->FindControl(L"btn_cancel")) cancel->SetText(cancel_text);
  }
  if (CControlUI* close = box->FindControl(L"btn_close")) close->SetVisible(true);
  // Hiding this cell is how Cancel is left out; the btn_cancel control itself is never hidden.
  if (CControlUI* cell = box->FindControl(L"hlt_btn_0")) cell->SetVisible(show_cancel);
  return box;
}

}  // namespace

CMsgBoxDlg::CMsgBoxDlg(std::wstring text, std::wstring caption, std::wstring code)
    : text_(std::move(text)), caption_(std::move(caption)), code_(std::move(code)) {}

void CMsgBoxDlg::InitWindow() {
  btn_cancel_ = FindControl(L"btn_cancel");
  btn_ok_ = FindControl(L"btn_ok");
  btn_close_ = FindControl(L"btn_close");
  lb_title_ = FindControl(L"lb_title");
  lb_text_ = FindControl(L"lb_text");
  hlt_btn_0_ = FindControl(L"hlt_btn_0");
  lb_code_ = FindControl(L"lb_code");
  if (lb_text_) lb_text_->SetText(text_);
  if (lb_title_) lb_title_->SetText(caption_);
  if (lb_code_) lb_code_->SetText(code_);
}

void CMsgBoxDlg::Notify(TNotifyUI& msg) {
  if (msg.type != L"click" || !msg.sender) return;
  // The close button reports the same result as Cancel, so a caller cannot tell the two apart.
  if (msg.sender == btn_cancel_ || msg.sender == btn_close_) {
    Close(kMsgBoxCancel);
  } else if (msg.sender == btn_ok_) {
    Close(kMsgBoxOk);
  }
}

void CMsgBoxDlg::OnFinalMessage() {
  // The base class runs first; after the delete, no member may be touched.
  WindowImplBase::OnFinalMessage();
  delete this;
}

int ShowMessageBox(WindowImplBase* owner, std::wstring_view caption, std::wstring_view text,
                   std::wstring_view ok_text, std::wstring_view cancel_text, std::wstring_view code,
                   bool show_cancel) {
  CMsgBoxDlg* box = BuildBox(owner, caption, text, ok_text, cancel_text, code, show_cancel);
  // A box that could not be built reports Cancel rather than a separate error value.
  if (!box) return kMsgBoxCancel;
  return box->ShowModal();  // the box is gone when this returns
}

CMsgBoxDlg* CreateMessageBox(WindowImplBase* owner, std::wstring_view caption,
                             std::wstring_view text, std::wstring_view ok_text,
                             std::wstring_view cancel_text, std::wstring_view code) {
  // Cancel is always hidden on this path.
  return BuildBox(owner, caption, text, ok_text, cancel_text, code, false);
}
