// The progress bar: a background and a fore picture. The fore picture fills the part given by
// the value between min and max, unless its attribute string names a `dest` of its own, which
// is then drawn as it stands (the caller computes the width). Owned by its container; main
// thread only.
#pragma once

#include "toolkit/label_ui.h"

class CProgressUI : public CLabelUI {
 public:
  std::wstring_view GetClass() const override { return L"Progress"; }

  int GetValue() const { return value_; }
  void SetValue(int value);
  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  void SetMinValue(int v);
  void SetMaxValue(int v);
  const std::wstring& GetForeImage() const { return fore_image_; }
  // The fore picture attribute string, e.g. "file='progress_fore.png' source='0,10,470,16'
  // dest='0,0,120,6'".
  void SetForeImage(std::wstring_view image);

  bool SetAttribute(std::string_view name, std::string_view value) override;

 protected:
  void PaintStatusImage(CRenderer& renderer) override;

 private:
  int value_ = 0;
  int min_ = 0;
  int max_ = 100;
  std::wstring fore_image_;
};
