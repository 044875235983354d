/*
 * Implements the base control's setters, attribute parsing, hit-testing and painting. Setters that
 * change a value tell the attached manager through Invalidate for appearance or NeedLayout for
 * size, visibility and position; both do nothing before SetManager attaches the control.
 * SetAttribute parses each layout attribute and routes it to those setters, returning false
 * without change for an unknown name or an unreadable value. DoPaint draws background colour,
 * background picture, status image and text in that order, each a virtual step subclasses
 * override.
 */
#include "toolkit/control_ui.h"

#include "toolkit/paint_manager_ui.h"
#include "toolkit/renderer.h"
#include "toolkit/ui_text.h"

CControlUI::CControlUI() = default;
CControlUI::~CControlUI() {
  // The attached manager is told while the control is still intact.
  if (manager_) manager_->OnControlRemoved(this);
}

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  manager_ = manager;
  parent_ = parent;
}

void CControlUI::SetText(std::wstring_view text) {
  if (text_ == text) return;
  text_ = text;
  Invalidate();
}

void CControlUI::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // Only hiding is reported to the manager; showing just asks for a new layout.
  if (!visible && manager_) manager_->OnControlHidden(this);
  NeedLayout();
}

bool CControlUI::IsVisibleOnScreen() const {
  // Walks up to the root, checking each control's own flag and whether its parent shows it: a
  // button on an unselected tab page is off screen even when every visible flag is set.
  for (const CControlUI* c = this; c; c = c->parent_) {
    if (!c->visible_) return false;
    if (c->parent_ && !c->parent_->IsChildShown(c)) return false;
  }
  return true;
}

void CControlUI::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Invalidate();
}

void CControlUI::SetFloat(bool is_float) {
  if (float_ == is_float) return;
  float_ = is_float;
  NeedLayout();
}

void CControlUI::SetPos(const UiRect& rc) {
  if (float_ && parent_) {
    const UiRect& p = parent_->GetPos();
    // Stored relative to the parent's current corner so later floating layouts put the control
    // back in the same place. Example: parent at (100, 50), rc at (110, 60) gives float_pos_ (10,
    // 10).
    float_pos_ = rc.Offset(-p.left, -p.top);
  }
  DoLayout(rc);
  Invalidate();
}

void CControlUI::SetFixedWidth(int cx) {
  // Negative widths are ignored; 0 returns the control to sharing its parent's free space.
  if (cx < 0 || fixed_width_ == cx) return;
  fixed_width_ = cx;
  NeedLayout();
}

void CControlUI::SetFixedHeight(int cy) {
  if (cy < 0 || fixed_height_ == cy) return;
  fixed_height_ = cy;
  NeedLayout();
}

void CControlUI::SetInset(const UiRect& inset) {
  inset_ = inset;
  NeedLayout();
}

void CControlUI::SetBkColor(uint32_t argb) {
  bk_color_ = argb;
  Invalidate();
}

void CControlUI::SetBkImage(std::wstring_view image) {
  if (bk_image_ == image) return;
  bk_image_ = image;
  Invalidate();
}

void CControlUI::SetTextColor(uint32_t argb) {
  text_color_ = argb;
  Invalidate();
}

void CControlUI::SetFont(int index) {
  font_ = index;
  Invalidate();
}

void CControlUI::SetTextPadding(const UiRect& padding) {
  text_padding_ = padding;
  Invalidate();
}

void CControlUI::SetTextAlign(uint32_t align) {
  text_align_ = align;
  Invalidate();
}

CControlUI* CControlUI::FindControl(std::wstring_view name) {
  // An empty name never matches, so unnamed controls are not found by "".
  return (!name.empty() && name_ == name) ? this : nullptr;
}

CControlUI* CControlUI::FindControlAt(int x, int y) {
  if (!visible_ || !pos_.Contains(x, y)) return nullptr;
  return this;
}

bool CControlUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "name") {
    SetName(UiFromUtf8(value));
  } else if (name == "text") {
    SetText(UiFromUtf8(value));
  } else if (name == "tooltip") {
    SetToolTip(UiFromUtf8(value));
  } else if (name == "visible" || name == "enabled" || name == "float") {
    bool b = false;
    if (!ParseUiBool(value, &b)) return false;
    if (name == "visible") SetVisible(b);
    else if (name == "enabled") SetEnabled(b);
    else SetFloat(b);
  } else if (name == "pos") {
    UiRect r;
    if (!ParseUiRect(value, &r)) return false;
    // float_pos_ is stored even for a non-floating control. Fixed sizes change only for positive
    // extents, so a rectangle of width 0 and height 20 keeps the fixed width and sets the fixed
    // height to 20.
    float_pos_ = r;
    if (r.width() > 0) fixed_width_ = r.width();
    if (r.height() > 0) fixed_height_ = r.height();
    NeedLayout();
  } else if (name == "width" || name == "height") {
    int v = 0;
    if (!ParseUiInt(value, &v) || v < 0) return false;
    if (name == "width") SetFixedWidth(v);
    else SetFixedHeight(v);
  } else if (name == "inset" || name == "textpadding") {
    UiRect r;
    if (!ParseUiRect(value, &r)) return false;
    if (name == "inset") SetInset(r);
    else SetTextPadding(r);
  } else if (name == "bkcolor" || name == "textcolor") {
    uint32_t c = 0;
    if (!ParseUiColor(value, &c)) return false;
    if (name == "bkcolor") SetBkColor(c);
    else SetTextColor(c);
  } else if (name == "bkimage") {
    SetBkImage(UiFromUtf8(value));
  } else if (name == "font") {
    int v = 0;
    // -1 is allowed, as it selects the window's default font.
    if (!ParseUiInt(value, &v) || v < -1) return false;
    SetFont(v);
  } else if (name == "align") {
    uint32_t h = 0;
    if (value == "left") h = kAlignLeft;
    else if (value == "center") h = kAlignCenter;
    else if (value == "right") h = kAlignRight;
    else return false;
    // Only the horizontal bits are replaced; vertical and wrap bits stay. Example: 0x14 with
    // "right" gives (0x14 & ~0x3) | 0x2 = 0x16.
    SetTextAlign((text_align_ & ~kAlignHorizontalMask) | h);
  } else if (name == "valign") {
    uint32_t v = 0;
    if (value == "top") v = kAlignTop;
    else if (value == "vcenter") v = kAlignVCenter;
    else if (value == "bottom") v = kAlignBottom;
    else return false;
    SetTextAlign((text_align_ & ~kAlignVerticalMask) | v);
  } else if (name == "multiline") {
    bool b = false;
    if (!ParseUiBool(value, &b)) return false;
    SetTextAlign(b ? (text_align_ | kAlignWrap) : (text_align_ & ~kAlignWrap));
  } else {
    return false;
  }
  return true;
}

void CControlUI::DoLayout(const UiRect& rc) { pos_ = rc; }

void CControlUI::DoPaint(CRenderer& renderer) {
  if (!visible_ || pos_.IsEmpty()) return;
  // Controls outside the renderer's clip are skipped whole.
  if (!renderer.IntersectsClip(pos_)) return;
  PaintBkColor(renderer);
  PaintBkImage(renderer);
  PaintStatusImage(renderer);
  PaintText(renderer);
}

void CControlUI::SetHot(bool hot) {
  if (hot_ == hot) return;
  hot_ = hot;
  Invalidate();
}

void CControlUI::SetPushed(bool pushed) {
  if (pushed_ == pushed) return;
  pushed_ = pushed;
  Invalidate();
}

void CControlUI::Invalidate() {
  if (manager_) manager_->Invalidate();
}

void CControlUI::NeedLayout() {
  if (manager_) manager_->NeedLayout();
}

void CControlUI::PaintBkColor(CRenderer& renderer) {
  // The top byte is alpha; 0 draws nothing, so the default background colour 0 leaves the control
  // unfilled.
  if (bk_color_ >> 24) renderer.FillRect(pos_, bk_color_);
}

void CControlUI::PaintBkImage(CRenderer& renderer) {
  if (!bk_image_.empty()) DrawImage(renderer, bk_image_);
}

bool CControlUI::DrawImage(CRenderer& renderer, const std::wstring& image) {
  return renderer.DrawImage(pos_, image, this);
}
