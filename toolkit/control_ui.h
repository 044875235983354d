// The base of every control in a window's tree: name, text, visibility, position (floating or
// laid out by its parent), fixed size, colours, font, background picture and the attribute
// vocabulary of the layouts. A control is owned by its parent container (the root by its
// CPaintManagerUI); main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/ui_types.h"

class CPaintManagerUI;
class CRenderer;

// Text alignment bits of `SetTextAlign` (horizontal | vertical | wrap).
inline constexpr uint32_t kAlignLeft = 0x0;
inline constexpr uint32_t kAlignCenter = 0x1;
inline constexpr uint32_t kAlignRight = 0x2;
inline constexpr uint32_t kAlignTop = 0x0;
inline constexpr uint32_t kAlignVCenter = 0x4;
inline constexpr uint32_t kAlignBottom = 0x8;
inline constexpr uint32_t kAlignWrap = 0x10;
inline constexpr uint32_t kAlignHorizontalMask = 0x3;
inline constexpr uint32_t kAlignVerticalMask = 0xC;

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  // The element name of the control's kind in layouts ("Control", "Label", "Button", ...).
  virtual std::wstring_view GetClass() const { return L"Control"; }

  const std::wstring& GetName() const { return name_; }
  void SetName(std::wstring_view name) { name_ = name; }
  CControlUI* GetParent() const { return parent_; }
  CPaintManagerUI* GetManager() const { return manager_; }
  // Attaches the control (and its children) to a window's manager under `parent`.
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent);

  virtual std::wstring GetText() const { return text_; }
  virtual void SetText(std::wstring_view text);
  const std::wstring& GetToolTip() const { return tooltip_; }
  void SetToolTip(std::wstring_view text) { tooltip_ = text; }

  // The control's own visibility flag.
  bool IsVisible() const { return visible_; }
  // Shows or hides the control; the window lays itself out again.
  virtual void SetVisible(bool visible);
  // True when the control and all its ancestors are visible and it sits on the selected page
  // of every tab layout above it: the control is actually on screen.
  bool IsVisibleOnScreen() const;
  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  // A floating control is placed by `pos` relative to its parent's top-left corner instead of
  // taking its turn in the parent's layout.
  bool IsFloat() const { return float_; }
  void SetFloat(bool is_float);
  // The rectangle in window (client) coordinates from the last layout.
  const UiRect& GetPos() const { return pos_; }
  // Places the control at `rc` in window coordinates. A floating control keeps that place
  // relative to its parent in later layouts; a laid-out one keeps it until the next layout.
  virtual void SetPos(const UiRect& rc);
  // The floating position relative to the parent (as the `pos` attribute gives it).
  const UiRect& GetFloatPos() const { return float_pos_; }

  // Fixed width / height (0: takes its share of the parent's free space).
  int GetFixedWidth() const { return fixed_width_; }
  void SetFixedWidth(int cx);
  int GetFixedHeight() const { return fixed_height_; }
  void SetFixedHeight(int cy);
  // Space kept free inside the control's edges for its children (containers) or text.
  const UiRect& GetInset() const { return inset_; }
  void SetInset(const UiRect& inset);

  uint32_t GetBkColor() const { return bk_color_; }
  void SetBkColor(uint32_t argb);
  // The background picture attribute string ("file='x.png' dest='0,0,15,15'" or "x.png").
  const std::wstring& GetBkImage() const { return bk_image_; }
  void SetBkImage(std::wstring_view image);

  uint32_t GetTextColor() const { return text_color_; }
  void SetTextColor(uint32_t argb);
  // Font index of the window's font table; -1 means the window's default font.
  int GetFont() const { return font_; }
  void SetFont(int index);
  const UiRect& GetTextPadding() const { return text_padding_; }
  void SetTextPadding(const UiRect& padding);
  uint32_t GetTextAlign() const { return text_align_; }
  void SetTextAlign(uint32_t align);

  // This control or the first descendant with that name; null when absent.
  virtual CControlUI* FindControl(std::wstring_view name);
  // The deepest control on screen under the window point (x, y); null when none.
  virtual CControlUI* FindControlAt(int x, int y);
  // True for controls that take the mouse (buttons, options, edits): the caption area does
  // not drag the window through them.
  virtual bool IsInteractive() const { return false; }
  // False for a child a container does not show (the pages of a tab layout not selected).
  virtual bool IsChildShown(const CControlUI* child) const { return true; }

  // Applies one layout attribute (`name`="value", UTF-8). Returns false for an attribute this
  // kind of control does not know, or a value it cannot read; the control is unchanged then.
  virtual bool SetAttribute(std::string_view name, std::string_view value);

  // Places the control at `rc` (window coordinates) and lays out its children.
  virtual void DoLayout(const UiRect& rc);
  // Draws the control (and its children) if it is visible.
  virtual void DoPaint(CRenderer& renderer);

  // Mouse state, kept by the manager.
  bool IsHot() const { return hot_; }
  bool IsPushed() const { return pushed_; }
  void SetHot(bool hot);
  void SetPushed(bool pushed);
  // Reaction of the control itself to a click, before the "click" notification (options
  // toggle their state).
  virtual void OnClick() {}

  // Asks the window to repaint / to lay itself out again (no-op before it is attached).
  void Invalidate();
  void NeedLayout();

 protected:
  virtual void PaintBkColor(CRenderer& renderer);
  virtual void PaintBkImage(CRenderer& renderer);
  virtual void PaintStatusImage(CRenderer& renderer) {}
  virtual void PaintText(CRenderer& renderer) {}
  // Draws a picture attribute string in the control's rectangle; false when nothing was drawn.
  bool DrawImage(CRenderer& renderer, const std::wstring& image);

  CPaintManagerUI* manager_ = nullptr;
  CControlUI* parent_ = nullptr;
  std::wstring name_;
  std::wstring text_;
  std::wstring tooltip_;
  bool visible_ = true;
  bool enabled_ = true;
  bool float_ = false;
  bool hot_ = false;
  bool pushed_ = false;
  UiRect pos_;
  UiRect float_pos_;
  int fixed_width_ = 0;
  int fixed_height_ = 0;
  UiRect inset_;
  uint32_t bk_color_ = 0;
  std::wstring bk_image_;
  uint32_t text_color_ = 0xFF000000u;
  int font_ = -1;
  UiRect text_padding_;
  uint32_t text_align_ = kAlignLeft | kAlignVCenter;
};
