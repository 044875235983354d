/*
 * Draws a window's paint manager onto cairo targets without any window system. RenderWindow sizes
 * an ARGB32 surface to the client, plus the shadow border when a shadow is wanted, and hands it to
 * PaintWindowFrame. PaintWindowFrame paints the shadow picture as a nine-slice frame around the
 * client, then paints the client clipped to rounded corners. PixelAt and WritePng read the result
 * back for checks and files.
 */
#include "toolkit/offscreen_render.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "toolkit/image_attribute.h"
#include "toolkit/paint_manager_ui.h"
#include "toolkit/renderer.h"
#include "toolkit/ui_text.h"

namespace {
void RoundedClip(cairo_t* cr, double x, double y, double w, double h, double r) {
  // A radius of zero or less clips to the plain rectangle. Otherwise four quarter arcs, clockwise
  // from the top-right corner, trace the rounded outline.
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
  } else {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
  }
  cairo_clip(cr);
}
}  // namespace

void PaintWindowFrame(cairo_t* cr, CPaintManagerUI& manager, bool with_shadow) {
  const UiWindowInfo& info = manager.info();
  UiSize client = manager.GetClientSize();
  // Without a shadow the border is zero, so the client is painted at the origin.
  UiRect border = with_shadow ? info.shadow_corner : UiRect{};
  if (with_shadow && !info.shadow_image.empty()) {
    ImageAttribute attr = ParseImageAttribute(UiToUtf8(info.shadow_image));
    if (cairo_surface_t* shadow = manager.GetImage(attr.file, nullptr)) {
      // The corner insets come from shadow_corner and override any corner given inside the
      // shadow_image attribute.
      attr.corner = border;
      UiRect whole{0, 0, client.cx + border.left + border.right,
                   client.cy + border.top + border.bottom};
      // The shadow only shows outside the client, so its middle is left out.
      cairo_save(cr);
      cairo_rectangle(cr, whole.left, whole.top, whole.width(), whole.height());
      // Under the even-odd rule this inner rectangle, which lies inside the outer one, becomes a
      // hole, so the shadow is not painted under the client.
      cairo_rectangle(cr, border.left, border.top + client.cy, client.cx, -client.cy);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_clip(cr);
      CRenderer::DrawPicture(cr, shadow, attr, whole);
      cairo_restore(cr);
    }
  }
  cairo_save(cr);
  cairo_translate(cr, border.left, border.top);
  // Example: a round_corner of 8 by 8 gives arcs of radius 4; only the width is used.
  double radius = info.round_corner.cx / 2.0;
  RoundedClip(cr, 0, 0, client.cx, client.cy, radius);
  manager.Paint(cr);
  cairo_restore(cr);
}

CairoSurfacePtr RenderWindow(CPaintManagerUI& manager, bool with_shadow) {
  UiSize client = manager.GetClientSize();
  UiRect border = with_shadow ? manager.info().shadow_corner : UiRect{};
  int w = client.cx + border.left + border.right;
  int h = client.cy + border.top + border.bottom;
  CairoSurfacePtr surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, w), std::max(1, h)));
  cairo_t* cr = cairo_create(surface.get());
  if (with_shadow) {
    PaintWindowFrame(cr, manager, true);
  } else {
    // Without a shadow the client is painted unclipped, with square corners.
    manager.Paint(cr);
  }
  cairo_destroy(cr);
  // Flushing makes pending drawing reach the pixel memory before callers read it.
  cairo_surface_flush(surface.get());
  return surface;
}

uint32_t PixelAt(cairo_surface_t* surface, int x, int y) {
  if (!surface || x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface) ||
      y >= cairo_image_surface_get_height(surface)) {
    return 0;
  }
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  if (!data) return 0;
  const ptrdiff_t stride = cairo_image_surface_get_stride(surface);
  // Each ARGB32 pixel is one native-endian 32-bit word, with alpha in the top byte and the colors
  // premultiplied by alpha.
  uint32_t p = *reinterpret_cast<const uint32_t*>(data + y * stride + ptrdiff_t{x} * 4);
  uint32_t a = p >> 24;
  // Fully transparent pixels carry no color, so 0 is returned for them.
  if (a == 0) return 0;
  // Un-premultiplies with rounding, clamped to 255. For example, alpha 128 with a stored 64 gives
  // (64*255+64)/128 = 128.
  auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  return (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
}

bool WritePng(cairo_surface_t* surface, const std::string& path) {
  return cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}
