// The text controls: a label draws its text; a button adds normal / hot / pushed / disabled
// pictures and sends "click"; an option is a button with a selected state (optionally in a
// group of which one is selected). Owned by their container; main thread only.
#pragma once

#include "toolkit/control_ui.h"

class CLabelUI : public CControlUI {
 public:
  std::wstring_view GetClass() const override { return L"Label"; }

 protected:
  void PaintText(CRenderer& renderer) override;
};

class CButtonUI : public CLabelUI {
 public:
  CButtonUI();
  std::wstring_view GetClass() const override { return L"Button"; }

  const std::wstring& GetNormalImage() const { return normal_image_; }
  void SetNormalImage(std::wstring_view image);
  void SetHotImage(std::wstring_view image);
  void SetPushedImage(std::wstring_view image);
  void SetDisabledImage(std::wstring_view image);

  bool IsInteractive() const override { return enabled_; }
  bool SetAttribute(std::string_view name, std::string_view value) override;

 protected:
  void PaintStatusImage(CRenderer& renderer) override;

  std::wstring normal_image_;
  std::wstring hot_image_;
  std::wstring pushed_image_;
  std::wstring disabled_image_;
};

class COptionUI : public CButtonUI {
 public:
  std::wstring_view GetClass() const override { return L"Option"; }

  bool IsSelected() const { return selected_; }
  // Sets the state; selecting a grouped option clears the others of its group.
  void Selected(bool selected);
  const std::wstring& GetGroup() const { return group_; }

  void OnClick() override;
  bool SetAttribute(std::string_view name, std::string_view value) override;

 protected:
  void PaintStatusImage(CRenderer& renderer) override;

 private:
  bool selected_ = false;
  std::wstring group_;
  std::wstring selected_image_;
  std::wstring selected_hot_image_;
};
