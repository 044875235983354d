// Containers of the control tree: the vertical and horizontal layouts that stack their
// children, and the tab layout that shows one child (page) at a time. A container owns its
// children; main thread only.
#pragma once

#include <memory>
#include <vector>

#include "toolkit/control_ui.h"

class CContainerUI : public CControlUI {
 public:
  std::wstring_view GetClass() const override { return L"Container"; }

  // Appends a child and takes ownership of it.
  void Add(std::unique_ptr<CControlUI> child);
  int GetCount() const { return static_cast<int>(items_.size()); }
  // The child at `index`, null when out of range.
  CControlUI* GetItemAt(int index) const;
  int GetItemIndex(const CControlUI* child) const;

  void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
  CControlUI* FindControl(std::wstring_view name) override;
  CControlUI* FindControlAt(int x, int y) override;
  void DoLayout(const UiRect& rc) override;
  void DoPaint(CRenderer& renderer) override;

 protected:
  // The area left for children: the position without the inset.
  UiRect ContentRect() const;
  // Places the floating children relative to the container's position.
  void LayoutFloating();
  // Places the children that take part in the flow (not floating, visible).
  virtual void LayoutFlow(const UiRect& content);

  std::vector<std::unique_ptr<CControlUI>> items_;
};

// Stacks its children from top to bottom: fixed heights first, the rest share what is left.
class CVerticalLayoutUI : public CContainerUI {
 public:
  std::wstring_view GetClass() const override { return L"VerticalLayout"; }

 protected:
  void LayoutFlow(const UiRect& content) override;
};

// Lines its children up from left to right: fixed widths first, the rest share what is left.
class CHorizontalLayoutUI : public CContainerUI {
 public:
  std::wstring_view GetClass() const override { return L"HorizontalLayout"; }

 protected:
  void LayoutFlow(const UiRect& content) override;
};

// Shows the selected child (page) over the whole content area; the others are not drawn.
class CTabLayoutUI : public CContainerUI {
 public:
  std::wstring_view GetClass() const override { return L"TabLayout"; }

  int GetCurSel() const { return cur_sel_; }
  // Selects page `index`; false (nothing changes) when out of range.
  bool SelectItem(int index);

  bool SetAttribute(std::string_view name, std::string_view value) override;
  bool IsChildShown(const CControlUI* child) const override;
  CControlUI* FindControlAt(int x, int y) override;
  void DoPaint(CRenderer& renderer) override;

 protected:
  void LayoutFlow(const UiRect& content) override;

 private:
  int cur_sel_ = 0;
};
