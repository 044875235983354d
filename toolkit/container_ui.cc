/*
 * Lays out, paints and hit-tests the children a container owns. DoLayout stores the container's
 * rectangle, passes the content area (position minus inset) to the virtual LayoutFlow, then places
 * floating children at their float position offset by the container's top-left corner. The base
 * LayoutFlow gives each flowing child the whole content area; the vertical and horizontal layouts
 * subtract fixed sizes and split what remains among the automatic children; the tab layout lays
 * out only the selected page. IsChildShown decides which children paint and take hits, so the tab
 * layout hides its other pages by overriding it.
 */
#include "toolkit/container_ui.h"

#include <algorithm>
#include <cstdint>

#include "toolkit/paint_manager_ui.h"
#include "toolkit/renderer.h"

void CContainerUI::Add(std::unique_ptr<CControlUI> child) {
  // A null child is ignored. The child is attached to this container's manager before it is
  // stored, and NeedLayout does nothing until the container itself has a manager.
  if (!child) return;
  child->SetManager(manager_, this);
  items_.push_back(std::move(child));
  NeedLayout();
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  // Any negative index, including -1 from GetItemIndex, yields null.
  if (index < 0 || index >= GetCount()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

int CContainerUI::GetItemIndex(const CControlUI* child) const {
  // Linear search over the direct children only; -1 when the pointer is not one of them.
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].get() == child) return static_cast<int>(i);
  }
  return -1;
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  CControlUI::SetManager(manager, parent);
  for (auto& item : items_) item->SetManager(manager, this);
}

CControlUI* CContainerUI::FindControl(std::wstring_view name) {
  // The container itself is tested first, then each child depth-first in insertion order; the
  // first match wins.
  if (CControlUI* self = CControlUI::FindControl(name)) return self;
  for (auto& item : items_) {
    if (CControlUI* found = item->FindControl(name)) return found;
  }
  return nullptr;
}

CControlUI* CContainerUI::FindControlAt(int x, int y) {
  if (!visible_ || !pos_.Contains(x, y)) return nullptr;
  // Later children are drawn on top, so they are hit first.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (!IsChildShown(it->get())) continue;
    if (CControlUI* found = (*it)->FindControlAt(x, y)) return found;
  }
  // The point lies inside the container but hits no shown child, so the container takes it.
  return this;
}

UiRect CContainerUI::ContentRect() const {
  UiRect r{pos_.left + inset_.left, pos_.top + inset_.top, pos_.right - inset_.right,
           pos_.bottom - inset_.bottom};
  // An inset larger than the rectangle collapses the content area to zero size. Example: position
  // 0..10 with left and right insets of 6 gives left 6, right 4, clamped to 6.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

void CContainerUI::DoLayout(const UiRect& rc) {
  pos_ = rc;
  LayoutFlow(ContentRect());
  // Floating children come after the flow and are offset from pos_, not from the content area, so
  // the inset does not move them.
  LayoutFloating();
}

void CContainerUI::LayoutFloating() {
  for (auto& item : items_) {
    if (!item->IsFloat()) continue;
    item->DoLayout(item->GetFloatPos().Offset(pos_.left, pos_.top));
  }
}

void CContainerUI::LayoutFlow(const UiRect& content) {
  for (auto& item : items_) {
    if (item->IsFloat() || !item->IsVisible()) continue;
    // Every flowing child gets the same full content area, so they overlap.
    item->DoLayout(content);
  }
}

void CContainerUI::DoPaint(CRenderer& renderer) {
  if (!visible_ || pos_.IsEmpty()) return;
  CControlUI::DoPaint(renderer);
  // The container draws its own background first; its children are then clipped to its rectangle
  // while the clip scope lives.
  CRenderer::ClipScope clip(renderer, pos_);
  for (auto& item : items_) {
    if (IsChildShown(item.get())) item->DoPaint(renderer);
  }
}

namespace {

// Children are placed one after another; the running position stops at a bound far off any
// screen instead of overflowing when very many children are laid out.
constexpr int64_t kMaxFlowPosition = int64_t{1} << 30;

// Example: position 1,073,741,800 plus extent 100 would be 1,073,741,900; it is held at 2^30 =
// 1,073,741,824.
int Advance(int position, int extent) {
  return static_cast<int>(std::min<int64_t>(int64_t{position} + extent, kMaxFlowPosition));
}

}  // namespace

void CVerticalLayoutUI::LayoutFlow(const UiRect& content) {
  // 64 bits: many children of the largest fixed size add up beyond int.
  int64_t fixed = 0;
  int automatic = 0;
  for (auto& item : items_) {
    if (item->IsFloat() || !item->IsVisible()) continue;
    // A fixed height of 0 marks a child that shares the free space.
    if (item->GetFixedHeight() > 0) fixed += item->GetFixedHeight();
    else ++automatic;
  }
  // Fixed heights beyond the content leave free_space at 0, so automatic children get height 0.
  // Example: height 100, fixed 30, three automatic children: free 70, share 23, remainder 1, so
  // the first automatic child gets 24 and the others 23.
  int free_space = static_cast<int>(std::max<int64_t>(0, content.height() - fixed));
  int share = automatic ? free_space / automatic : 0;
  int remainder = automatic ? free_space - share * automatic : 0;
  int y = content.top;
  for (auto& item : items_) {
    if (item->IsFloat() || !item->IsVisible()) continue;
    int h = item->GetFixedHeight();
    if (h <= 0) {
      h = share + (remainder > 0 ? 1 : 0);
      if (remainder > 0) --remainder;
    }
    // A fixed width is clamped to the content width; otherwise the child spans it.
    int w = item->GetFixedWidth() > 0 ? std::min(item->GetFixedWidth(), content.width())
                                      : content.width();
    item->DoLayout({content.left, y, content.left + w, y + h});
    // y advances even past the content bottom; children beyond it still get rectangles.
    y = Advance(y, h);
  }
}

void CHorizontalLayoutUI::LayoutFlow(const UiRect& content) {
  // 64 bits: many children of the largest fixed size add up beyond int.
  int64_t fixed = 0;
  int automatic = 0;
  for (auto& item : items_) {
    if (item->IsFloat() || !item->IsVisible()) continue;
    // Same scheme as the vertical layout along x: fixed widths first, then the remainder's extra
    // pixels go one each to the first automatic children.
    if (item->GetFixedWidth() > 0) fixed += item->GetFixedWidth();
    else ++automatic;
  }
  int free_space = static_cast<int>(std::max<int64_t>(0, content.width() - fixed));
  int share = automatic ? free_space / automatic : 0;
  int remainder = automatic ? free_space - share * automatic : 0;
  int x = content.left;
  for (auto& item : items_) {
    if (item->IsFloat() || !item->IsVisible()) continue;
    int w = item->GetFixedWidth();
    if (w <= 0) {
      w = share + (remainder > 0 ? 1 : 0);
      if (remainder > 0) --remainder;
    }
    int h = item->GetFixedHeight() > 0 ? std::min(item->GetFixedHeight(), content.height())
                                       : content.height();
    item->DoLayout({x, content.top, x + w, content.top + h});
    x = Advance(x, w);
  }
}

bool CTabLayoutUI::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  // Reselecting the current page changes nothing and asks for no layout.
  if (cur_sel_ == index) return true;
  int old = cur_sel_;
  cur_sel_ = index;
  if (manager_) {
    // The old index may be out of range, after a selectedid beyond the pages, and then no page is
    // reported hidden.
    if (CControlUI* page = GetItemAt(old)) manager_->OnControlHidden(page);
  }
  NeedLayout();
  return true;
}

bool CTabLayoutUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "selectedid") {
    int v = 0;
    if (!ParseUiInt(value, &v) || v < 0) return false;
    // Until the value matches a page, GetItemAt returns null and no page is laid out, painted or
    // hit.
    cur_sel_ = v;  // checked against the pages once they are all added
    NeedLayout();
    return true;
  }
  return CContainerUI::SetAttribute(name, value);
}

bool CTabLayoutUI::IsChildShown(const CControlUI* child) const {
  // GetItemIndex returns -1 for a non-child, which never matches, since cur_sel_ is only ever set
  // to non-negative values.
  return GetItemIndex(child) == cur_sel_;
}

CControlUI* CTabLayoutUI::FindControlAt(int x, int y) {
  if (!visible_ || !pos_.Contains(x, y)) return nullptr;
  // Only the selected page takes hits; the others are not asked.
  if (CControlUI* page = GetItemAt(cur_sel_)) {
    if (CControlUI* found = page->FindControlAt(x, y)) return found;
  }
  return this;
}

// The base DoPaint already consults IsChildShown, so only the selected page is drawn.
void CTabLayoutUI::DoPaint(CRenderer& renderer) { CContainerUI::DoPaint(renderer); }

void CTabLayoutUI::LayoutFlow(const UiRect& content) {
  if (CControlUI* page = GetItemAt(cur_sel_)) {
    // Unselected pages are not laid out and keep their previous rectangles.
    if (!page->IsFloat() && page->IsVisible()) page->DoLayout(content);
  }
}
