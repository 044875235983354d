/*
 * Paints onto a cairo context in window coordinates and cuts every call to a clip rectangle, which
 * ClipScope narrows and later restores. A picture goes from its attribute string through the paint
 * manager's image cache to DrawPicture, which splits it into nine slices drawn by DrawSlice. Text
 * is laid out with pango in fonts from the manager's table. Errors in picture strings are reported
 * through the manager under the owning control.
 */
#include "toolkit/renderer.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>

#include "toolkit/control_ui.h"
#include "toolkit/paint_manager_ui.h"
#include "toolkit/ui_text.h"

namespace {

// Unpacks 0xAARRGGBB into cairo's 0..1 channels; for example, 0x80FF0000 is red at alpha 128/255.
void SetColor(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

// Scales the `src` part of the picture into `dst`.
void DrawSlice(cairo_t* cr, cairo_surface_t* surface, const UiRect& src, const UiRect& dst) {
  if (src.IsEmpty() || dst.IsEmpty()) return;
  cairo_surface_t* part =
      cairo_surface_create_for_rectangle(surface, src.left, src.top, src.width(), src.height());
  cairo_save(cr);
  cairo_rectangle(cr, dst.left, dst.top, dst.width(), dst.height());
  // Padding extends the pattern without end, so without this clip cairo_paint would cover the
  // whole clip region and not just the slice.
  cairo_clip(cr);
  cairo_translate(cr, dst.left, dst.top);
  bool unscaled = src.width() == dst.width() && src.height() == dst.height();
  if (!unscaled) {
    cairo_scale(cr, static_cast<double>(dst.width()) / src.width(),
                static_cast<double>(dst.height()) / src.height());
  }
  // The pattern is ours, not fetched back with cairo_get_source: on a context already in an
  // error state (a layout whose numbers cairo refused) that call hands out a new pattern
  // nobody frees.
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(part);
  // Padding repeats the slice's edge pixels, so bilinear filtering at a border blends with the
  // slice itself and not with transparency, which would show seams between slices.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern, unscaled ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
  cairo_set_source(cr, pattern);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_pattern_destroy(pattern);
  cairo_surface_destroy(part);
}

// Builds a comma-separated family list that pango tries in order: the layout's family, alternative
// names for two of the layouts' family names, then CJK fonts and finally the generic sans-serif.
std::string FamilyList(const std::string& family) {
  // The layouts name Windows fonts; fontconfig maps what it knows and the CJK font catches
  // the rest.
  std::string list = family;
  if (family == "宋体") list += ",SimSun,NSimSun";
  if (family == "微软雅黑") list += ",Microsoft YaHei";
  list += ",WenQuanYi Micro Hei,Noto Sans CJK SC,sans-serif";
  return list;
}

}  // namespace

CRenderer::CRenderer(cairo_t* cr, CPaintManagerUI& manager, const UiRect& clip)
    : cr_(cr), manager_(manager), clip_(clip) {}

void CRenderer::FillRect(const UiRect& rc, uint32_t argb) {
  UiRect r = rc.Intersect(clip_);
  if (r.IsEmpty()) return;
  cairo_save(cr_);
  SetColor(cr_, argb);
  cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
  cairo_fill(cr_);
  cairo_restore(cr_);
}

bool CRenderer::DrawImage(const UiRect& control_rect, const std::wstring& attribute,
                          const CControlUI* owner) {
  ImageAttribute attr = ParseImageAttribute(UiToUtf8(attribute));
  // A malformed part is reported, but whatever did parse is still drawn.
  if (!attr.error.empty()) {
    manager_.ReportControlError(owner, "picture '" + UiToUtf8(attribute) + "': " + attr.error);
  }
  if (attr.file.empty()) return false;
  cairo_surface_t* surface = manager_.GetImage(attr.file, owner);
  if (!surface) return false;
  UiRect visible = control_rect.Intersect(clip_);
  // A picture whose file exists counts as drawn even when it lies wholly outside the clip.
  if (visible.IsEmpty()) return true;
  cairo_save(cr_);
  cairo_rectangle(cr_, visible.left, visible.top, visible.width(), visible.height());
  cairo_clip(cr_);
  DrawPicture(cr_, surface, attr, control_rect);
  cairo_restore(cr_);
  return true;
}

void CRenderer::DrawPicture(cairo_t* cr, cairo_surface_t* surface, const ImageAttribute& attr,
                            const UiRect& control_rect) {
  int iw = cairo_image_surface_get_width(surface);
  int ih = cairo_image_surface_get_height(surface);
  // With no source the whole image is used; a source is cut to the image bounds, so a source
  // larger than the image means the whole picture.
  UiRect src = attr.source.value_or(UiRect{0, 0, iw, ih}).Intersect({0, 0, iw, ih});
  if (src.IsEmpty()) return;
  // A dest is relative to the control's top-left corner.
  UiRect dst = attr.dest ? attr.dest->Offset(control_rect.left, control_rect.top) : control_rect;
  if (attr.centered) {
    // Centering keeps the source size: a 40-pixel-wide source in a 100-pixel dest starts 30 pixels
    // in, and a larger source starts before dst.left and is cut by the caller's clip.
    int x = dst.left + (dst.width() - src.width()) / 2;
    int y = dst.top + (dst.height() - src.height()) / 2;
    dst = {x, y, x + src.width(), y + src.height()};
  }
  if (dst.IsEmpty()) return;
  // Nine slices: corners keep their size, edges stretch along one axis, the middle along both.
  UiRect c = attr.corner;
  // Opposite corners are clamped so that together they fit both source and dest, which keeps sx
  // and dx ascending. Example: corners of 10 on every side, a 30x30 source and a 100x50 dest
  // stretch the source middle 10..20 to 10..90 across and 10..40 down.
  c.left = std::clamp(c.left, 0, std::min(src.width(), dst.width()));
  c.right = std::clamp(c.right, 0, std::min(src.width(), dst.width()) - c.left);
  c.top = std::clamp(c.top, 0, std::min(src.height(), dst.height()));
  c.bottom = std::clamp(c.bottom, 0, std::min(src.height(), dst.height()) - c.top);
  int sx[4] = {src.left, src.left + c.left, src.right - c.right, src.right};
  int sy[4] = {src.top, src.top + c.top, src.bottom - c.bottom, src.bottom};
  int dx[4] = {dst.left, dst.left + c.left, dst.right - c.right, dst.right};
  int dy[4] = {dst.top, dst.top + c.top, dst.bottom - c.bottom, dst.bottom};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      // With all corners at zero only the middle slice is non-empty; DrawSlice skips the empty
      // ones.
      DrawSlice(cr, surface, {sx[col], sy[row], sx[col + 1], sy[row + 1]},
                {dx[col], dy[row], dx[col + 1], dy[row + 1]});
    }
  }
}

void CRenderer::DrawText(const UiRect& rc, const std::wstring& text, int font, uint32_t argb,
                         uint32_t align) {
  if (text.empty() || rc.IsEmpty() || !IntersectsClip(rc)) return;
  const UiFont& f = manager_.GetFont(font);
  std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_cairo_create_layout(cr_),
                                                                 g_object_unref);
  std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> desc(
      pango_font_description_new(), pango_font_description_free);
  pango_font_description_set_family(desc.get(), FamilyList(f.family).c_str());
  pango_font_description_set_absolute_size(desc.get(), f.size * PANGO_SCALE);
  pango_font_description_set_weight(desc.get(), f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc.get(), f.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout.get(), desc.get());
  std::string utf8 = UiToUtf8(text);
  pango_layout_set_text(layout.get(), utf8.c_str(), static_cast<int>(utf8.size()));
  if (f.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    // The layout holds its own reference to the list, so this one is dropped at once.
    pango_layout_set_attributes(layout.get(), attrs);
    pango_attr_list_unref(attrs);
  }
  int x = rc.left;
  if (align & kAlignWrap) {
    // Wrapped text lets pango break lines at the rectangle's width, given in pango units, and
    // align each line itself.
    pango_layout_set_width(layout.get(), rc.width() * PANGO_SCALE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    switch (align & kAlignHorizontalMask) {
      case kAlignCenter: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER); break;
      case kAlignRight: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT); break;
      default: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT); break;
    }
  } else {
    // Single-paragraph mode keeps newlines in the string from starting new lines.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  }
  int text_w = 0;
  int text_h = 0;
  pango_layout_get_pixel_size(layout.get(), &text_w, &text_h);
  if (!(align & kAlignWrap)) {
    // Unwrapped text is aligned by hand from its measured width: 60 pixels of text in a 100-pixel
    // rectangle starts 20 in when centred, and wider text starts before rc.left and overflows both
    // sides evenly.
    if ((align & kAlignHorizontalMask) == kAlignCenter) x = rc.left + (rc.width() - text_w) / 2;
    else if ((align & kAlignHorizontalMask) == kAlignRight) x = rc.right - text_w;
  }
  int y = rc.top;
  if ((align & kAlignVerticalMask) == kAlignVCenter) y = rc.top + (rc.height() - text_h) / 2;
  else if ((align & kAlignVerticalMask) == kAlignBottom) y = rc.bottom - text_h;
  // One line of text may run past its control sideways into the container's space (a label
  // a pixel too narrow for its font still reads whole); it never leaves it vertically.
  UiRect visible = (align & kAlignWrap)
                       ? rc.Intersect(clip_)
                       : UiRect{clip_.left, rc.top, clip_.right, rc.bottom}.Intersect(clip_);
  if (visible.IsEmpty()) return;
  cairo_save(cr_);
  cairo_rectangle(cr_, visible.left, visible.top, visible.width(), visible.height());
  cairo_clip(cr_);
  SetColor(cr_, argb);
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout(cr_, layout.get());
  cairo_restore(cr_);
}

CRenderer::ClipScope::ClipScope(CRenderer& renderer, const UiRect& rc)
    : renderer_(renderer), saved_(renderer.clip_) {
  // A scope can only narrow the clip, and the destructor puts back the exact previous one, so
  // nested scopes must end in reverse order, as block scope gives.
  renderer_.clip_ = renderer_.clip_.Intersect(rc);
}

CRenderer::ClipScope::~ClipScope() { renderer_.clip_ = saved_; }
