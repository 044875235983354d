// The skinned message box: a caption, one line of text, an optional code line at the bottom
// left, OK and an optional Cancel. Its result is 1 for OK and 2 for Cancel or the close
// button; the program may close an open box from outside with a result of its own. A box
// owns itself: it is created on the heap and deletes itself once its window is gone, so
// callers never touch it after its modal run returned. Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "toolkit/window_impl_base.h"

// Results of a box.
inline constexpr int kMsgBoxOk = 1;
inline constexpr int kMsgBoxCancel = 2;

class CMsgBoxDlg : public WindowImplBase {
 public:
  // Heap only (see above): use `new`, or the builders below.
  CMsgBoxDlg(std::wstring text, std::wstring caption, std::wstring code);

  std::wstring GetWindowClassName() const override { return L"kelmoim"; }
  std::wstring GetSkinFile() const override { return L"MessageBox.xml"; }
  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;
  void OnFinalMessage() override;

 private:
  ~CMsgBoxDlg() override = default;

  CControlUI* btn_cancel_ = nullptr;
  CControlUI* btn_ok_ = nullptr;
  CControlUI* btn_close_ = nullptr;
  CControlUI* lb_title_ = nullptr;
  CControlUI* lb_text_ = nullptr;
  CControlUI* hlt_btn_0_ = nullptr;
  CControlUI* lb_code_ = nullptr;
  std::wstring text_;
  std::wstring caption_;
  std::wstring code_;
};

// Builds a box owned by `owner` (may be null): created with the caption as its title,
// centred, shown with the focus; a non-empty `ok_text` / `cancel_text` replaces "确定" /
// "取消"; the close button shown; Cancel shown only with `show_cancel`. Runs it modally and
// returns its result. A box that cannot be built (no layout) counts as cancelled: 2.
int ShowMessageBox(WindowImplBase* owner, std::wstring_view caption, std::wstring_view text,
                   std::wstring_view ok_text, std::wstring_view cancel_text, std::wstring_view code,
                   bool show_cancel);

// Builds the same box with Cancel hidden and returns it, shown but not yet running; the caller
// runs it with ShowModal and may Close it from outside meanwhile. Null when it cannot be built.
CMsgBoxDlg* CreateMessageBox(WindowImplBase* owner, std::wstring_view caption,
                             std::wstring_view text, std::wstring_view ok_text,
                             std::wstring_view cancel_text, std::wstring_view code);
