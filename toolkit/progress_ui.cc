/*
 * Draws a progress bar: a label whose fore picture covers a share of its width, given by where the
 * value lies between min and max. The setters store state and ask for a repaint, and painting
 * reads that state, so the bounds may be set in any order.
 */
#include "toolkit/progress_ui.h"

#include <algorithm>

#include "toolkit/image_attribute.h"
#include "toolkit/renderer.h"
#include "toolkit/ui_text.h"

void CProgressUI::SetValue(int value) {
  if (value_ == value) return;
  value_ = value;
  Invalidate();
}

void CProgressUI::SetMinValue(int v) {
  min_ = v;
  Invalidate();
}

void CProgressUI::SetMaxValue(int v) {
  max_ = v;
  Invalidate();
}

void CProgressUI::SetForeImage(std::wstring_view image) {
  if (fore_image_ == image) return;
  fore_image_ = image;
  Invalidate();
}

bool CProgressUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "foreimage") {
    SetForeImage(UiFromUtf8(value));
    return true;
  }
  if (name == "value" || name == "min" || name == "max") {
    int v = 0;
    if (!ParseUiInt(value, &v)) return false;
    if (name == "value") SetValue(v);
    else if (name == "min") SetMinValue(v);
    else SetMaxValue(v);
    return true;
  }
  return CLabelUI::SetAttribute(name, value);
}

void CProgressUI::PaintStatusImage(CRenderer& renderer) {
  if (fore_image_.empty()) return;
  ImageAttribute attr = ParseImageAttribute(UiToUtf8(fore_image_));
  if (attr.dest) {
    DrawImage(renderer, fore_image_);
    return;
  }
  // An empty or reversed range draws nothing, which also keeps the division below from dividing by
  // zero.
  if (max_ <= min_) return;
  int span = std::clamp(value_, min_, max_) - min_;
  // Example: a width of 200 with a range of 0..100 and a value of 30 gives 200 * 30 / 100 = 60
  // pixels; a value of 150 clamps to 100 and fills all 200.
  int width = static_cast<int>(static_cast<int64_t>(pos_.width()) * span / (max_ - min_));
  if (width <= 0) return;
  renderer.DrawImage({pos_.left, pos_.top, pos_.left + width, pos_.bottom}, fore_image_, this);
}
