// Draws control trees onto any cairo surface: colours, picture attribute strings (source,
// dest, nine-slice corners) and text in the window's fonts through pango. A renderer lives for
// one paint of one window; main thread (or any thread that owns the surface, for offscreen
// renders).
#pragma once

#include <cairo.h>

#include <string>

#include "toolkit/image_attribute.h"
#include "toolkit/ui_types.h"

class CControlUI;
class CPaintManagerUI;

class CRenderer {
 public:
  // Draws on `cr` in window (client) coordinates; only `clip` needs to be painted.
  CRenderer(cairo_t* cr, CPaintManagerUI& manager, const UiRect& clip);

  cairo_t* cairo() const { return cr_; }
  bool IntersectsClip(const UiRect& rc) const { return !clip_.Intersect(rc).IsEmpty(); }

  // Fills `rc` with an ARGB colour (alpha blended).
  void FillRect(const UiRect& rc, uint32_t argb);
  // Draws a picture attribute string for a control whose rectangle is `control_rect`; `owner`
  // names the control in error lines. False when nothing could be drawn (no or missing file).
  bool DrawImage(const UiRect& control_rect, const std::wstring& attribute,
                 const CControlUI* owner);
  // Draws one line of text (or wrapped text with kAlignWrap) inside `rc`, cut with an ellipsis
  // when it does not fit; `font` indexes the window's font table.
  void DrawText(const UiRect& rc, const std::wstring& text, int font, uint32_t argb,
                uint32_t align);

  // Draws `surface` by an already parsed attribute into `control_rect`, clipped to it. Used
  // for controls and for the window shadow (which draws outside the client area).
  static void DrawPicture(cairo_t* cr, cairo_surface_t* surface, const ImageAttribute& attr,
                          const UiRect& control_rect);

  // Restricts drawing to a rectangle for the lifetime of the scope.
  class ClipScope {
   public:
    ClipScope(CRenderer& renderer, const UiRect& rc);
    ~ClipScope();
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;

   private:
    CRenderer& renderer_;
    UiRect saved_;
  };

 private:
  cairo_t* cr_;
  CPaintManagerUI& manager_;
  UiRect clip_;
};
