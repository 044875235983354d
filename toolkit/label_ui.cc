/*
 * Paints and configures the label, button and option controls. A label draws its text inside its
 * position minus the text padding. A button picks one state picture per paint from its enabled,
 * hot and pushed flags. An option puts its selected pictures ahead of that choice, and when it is
 * selected inside a group it deselects same-group siblings in its parent container. Layout
 * attributes arrive as UTF-8 through SetAttribute, and unknown names pass down to the base class.
 */
#include "toolkit/label_ui.h"

#include "toolkit/container_ui.h"
#include "toolkit/paint_manager_ui.h"
#include "toolkit/renderer.h"
#include "toolkit/ui_text.h"

void CLabelUI::PaintText(CRenderer& renderer) {
  if (text_.empty()) return;
  // Example: pos 0,0,100,30 with padding 4,2,4,2 gives 4,2,96,28. Padding larger than the control
  // leaves an empty rectangle, and nothing is drawn.
  UiRect r{pos_.left + text_padding_.left, pos_.top + text_padding_.top,
           pos_.right - text_padding_.right, pos_.bottom - text_padding_.bottom};
  if (r.IsEmpty()) return;
  renderer.DrawText(r, text_, font_, text_color_, text_align_);
}

// Buttons center their text horizontally and vertically instead of using the label's alignment.
CButtonUI::CButtonUI() { text_align_ = kAlignCenter | kAlignVCenter; }

// Each setter only stores the picture string and asks for a repaint.
void CButtonUI::SetNormalImage(std::wstring_view image) {
  normal_image_ = image;
  Invalidate();
}
void CButtonUI::SetHotImage(std::wstring_view image) {
  hot_image_ = image;
  Invalidate();
}
void CButtonUI::SetPushedImage(std::wstring_view image) {
  pushed_image_ = image;
  Invalidate();
}
void CButtonUI::SetDisabledImage(std::wstring_view image) {
  disabled_image_ = image;
  Invalidate();
}

// Returns true for names handled here; for other names it returns whatever the label's handler
// reports.
bool CButtonUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "normalimage") SetNormalImage(UiFromUtf8(value));
  else if (name == "hotimage") SetHotImage(UiFromUtf8(value));
  else if (name == "pushedimage") SetPushedImage(UiFromUtf8(value));
  else if (name == "disabledimage") SetDisabledImage(UiFromUtf8(value));
  else return CLabelUI::SetAttribute(name, value);
  return true;
}

void CButtonUI::PaintStatusImage(CRenderer& renderer) {
  // The most specific picture of the current state, falling back to the normal one.
  if (!enabled_ && !disabled_image_.empty() && DrawImage(renderer, disabled_image_)) return;
  // Each step falls through when its picture is unset or DrawImage returns false. A disabled
  // button without a disabled picture skips the pushed and hot steps and ends on the normal
  // picture.
  if (enabled_ && pushed_ && !pushed_image_.empty() && DrawImage(renderer, pushed_image_)) return;
  // The hot picture also serves while pushed when no pushed picture was drawn.
  if (enabled_ && (hot_ || pushed_) && !hot_image_.empty() && DrawImage(renderer, hot_image_))
    return;
  if (!normal_image_.empty()) DrawImage(renderer, normal_image_);
}

void COptionUI::Selected(bool selected) {
  // Returning on an unchanged state stops the group loop from recursing back and avoids duplicate
  // notifications.
  if (selected_ == selected) return;
  selected_ = selected;
  if (selected_ && !group_.empty()) {
    // Only direct siblings in the same container are cleared, and each of them sends its own
    // "selectchanged" before this option does.
    if (auto* container = dynamic_cast<CContainerUI*>(parent_)) {
      for (int i = 0; i < container->GetCount(); ++i) {
        auto* other = dynamic_cast<COptionUI*>(container->GetItemAt(i));
        if (other && other != this && other->group_ == group_) other->Selected(false);
      }
    }
  }
  if (manager_) manager_->SendNotify(this, L"selectchanged");
  Invalidate();
}

void COptionUI::OnClick() {
  // A grouped option stays selected when clicked again, like a radio button.
  if (!group_.empty()) {
    // If the option is already selected, Selected returns at once and no notification is sent.
    Selected(true);
  } else {
    Selected(!selected_);
  }
}

bool COptionUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "selected") {
    bool b = false;
    // An unreadable value rejects the attribute and leaves the state untouched.
    if (!ParseUiBool(value, &b)) return false;
    // This path also skips clearing the rest of the group, so two options of one group can both
    // start selected.
    selected_ = b;  // quietly: no notification while the layout is built
    Invalidate();
  } else if (name == "group") {
    group_ = UiFromUtf8(value);
  } else if (name == "selectedimage") {
    selected_image_ = UiFromUtf8(value);
  } else if (name == "selectedhotimage") {
    selected_hot_image_ = UiFromUtf8(value);
  } else {
    return CButtonUI::SetAttribute(name, value);
  }
  return true;
}

void COptionUI::PaintStatusImage(CRenderer& renderer) {
  // Selected pictures come first: selected-hot while hot or pushed, then selected. If neither is
  // drawn, the button's state chain decides.
  if (selected_) {
    if ((hot_ || pushed_) && !selected_hot_image_.empty() &&
        DrawImage(renderer, selected_hot_image_))
      return;
    if (!selected_image_.empty() && DrawImage(renderer, selected_image_)) return;
  }
  CButtonUI::PaintStatusImage(renderer);
}
