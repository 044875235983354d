#include "toolkit/edit_ui.h"

#include "toolkit/paint_manager_ui.h"
#include "toolkit/renderer.h"
#include "toolkit/ui_text.h"

namespace {
// Room between the edit's frame and its text when the layout gives no padding.
constexpr UiRect kDefaultEditPadding{6, 0, 6, 0};
}  // namespace

CEditUI::CEditUI() { text_padding_ = kDefaultEditPadding; }
CEditUI::~CEditUI() = default;

void CEditUI::SetText(std::wstring_view text) {
  text_ = text;
  if (host_) host_->SetEntryText(text_);
  Invalidate();
  if (manager_) manager_->SendNotify(this, L"textchanged");
}

void CEditUI::OnTextTyped(std::wstring_view text) {
  if (text_ == text) return;
  text_ = text;
  if (manager_) manager_->SendNotify(this, L"textchanged");
}

bool CEditUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "maxchar") {
    int v = 0;
    if (!ParseUiInt(value, &v) || v <= 0) return false;
    max_char_ = v;
    return true;
  }
  if (name == "text") {
    text_ = UiFromUtf8(value);
    return true;
  }
  return CLabelUI::SetAttribute(name, value);
}

void CEditUI::PaintText(CRenderer& renderer) {
  // A native entry draws its own text on screen.
  if (host_) return;
  CLabelUI::PaintText(renderer);
}
