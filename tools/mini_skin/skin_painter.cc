/*
 * Paints the skin's pictures into PNG files with cairo and pango. PaintSkinPictures gives each
 * file name, pixel size and drawing function to Save, which makes an ARGB32 image surface, lets
 * the function draw on a fresh context and writes the result into the folder. The drawing helpers
 * share no state: each sets its own source, line width and path on the context it is given, in the
 * picture's pixel coordinates from the top-left corner. Colours travel as 0xAARRGGBB words and are
 * split into cairo's 0..1 channels by Color and Vertical. A failed write is reported on stderr and
 * makes the result false, but the remaining pictures are still drawn.
 */
#include "tools/mini_skin/skin_painter.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// The platform's colours.
constexpr uint32_t kNavy = 0xFF00396A;
constexpr uint32_t kBlue = 0xFF0A74DA;
constexpr uint32_t kSky = 0xFF00AAFF;
constexpr uint32_t kCyan = 0xFF3FD7F5;

// Splits the word into channels, with alpha multiplied by alpha_scale. For example, kSky
// 0xFF00AAFF gives red 0, green 170/255 ≈ 0.667, blue 1 and alpha 1.
void Color(cairo_t* cr, uint32_t argb, double alpha_scale = 1.0) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0 * alpha_scale);
}

// Traces the corners clockwise from the top right. If r is more than half of w or h, the corner
// arcs cross. InstallButton's 180 x 45 shape with r 22.5 makes both ends full semicircles.
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Without a new sub-path, the first arc would be joined by a straight line to any current point
  // left on the context.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Builds a gradient that is constant along x and runs from `top` at y0 to `bottom` at y1. The
// caller owns the returned pattern and must destroy it.
cairo_pattern_t* Vertical(double y0, double y1, uint32_t top, uint32_t bottom) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
  auto stop = [&](double at, uint32_t c) {
    cairo_pattern_add_color_stop_rgba(p, at, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                      (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
  };
  stop(0, top);
  stop(1, bottom);
  return p;
}

// Text centred in (x, y, w, h), or left-aligned at x when `centered` is false.
void Text(cairo_t* cr, const std::string& text, double x, double y, double w, double h, double px,
          bool bold, uint32_t argb, bool centered = true, bool underline = false) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string("WenQuanYi Micro Hei");
  // The size is absolute pixels in Pango units, so px 12 becomes 12 * PANGO_SCALE.
  pango_font_description_set_absolute_size(desc, px * PANGO_SCALE);
  if (bold) pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_text(layout, text.c_str(), -1);
  if (underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    // The layout takes its own reference to the list, so the local reference can be dropped right
    // away.
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  int tw = 0, th = 0;
  // The measured pixel size places the text. It is always centred vertically; for example, a text
  // 60 px wide in a 72 px box starts 6 px in when centred.
  pango_layout_get_pixel_size(layout, &tw, &th);
  Color(cr, argb);
  cairo_move_to(cr, centered ? x + (w - tw) / 2.0 : x, y + (h - th) / 2.0);
  pango_cairo_show_layout(cr, layout);
  // The layout keeps its own copy of the description, so freeing it here does not affect the text
  // already shown.
  pango_font_description_free(desc);
  g_object_unref(layout);
}

// Each picture gets its own surface, which starts fully transparent. Any cairo error, including a
// failed surface creation, comes back as the write status.
bool Save(const std::string& folder, const std::string& name, int w, int h,
          const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  draw(cr);
  cairo_destroy(cr);
  std::string path = folder + "/" + name;
  cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "mini_skin: cannot write %s: %s\n", path.c_str(),
                 cairo_status_to_string(status));
    return false;
  }
  return true;
}

// Writes pixels directly instead of drawing, so the target must be an image surface of at least 20
// x 20, which is what Save creates.
void Shadow(cairo_t* cr) {
  // 5,4,5,6 outer bands around a 10x10 middle: alpha grows towards the window edge.
  constexpr int kLeft = 5, kTop = 4, kRight = 5, kBottom = 6, kMiddle = 10;
  const int w = kLeft + kMiddle + kRight, h = kTop + kMiddle + kBottom;
  cairo_surface_t* target = cairo_get_target(cr);
  // The flush makes pending drawing land in memory before the pixels are read. mark_dirty
  // afterwards tells cairo the memory changed behind its back.
  cairo_surface_flush(target);
  unsigned char* data = cairo_image_surface_get_data(target);
  int stride = cairo_image_surface_get_stride(target);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double fx = 0, fy = 0;
      if (x < kLeft) fx = (kLeft - x) / double(kLeft);
      else if (x >= kLeft + kMiddle) fx = (x - kLeft - kMiddle + 1) / double(kRight);
      if (y < kTop) fy = (kTop - y) / double(kTop);
      else if (y >= kTop + kMiddle) fy = (y - kTop - kMiddle + 1) / double(kBottom);
      // d is the distance into the outer band, from 0 at the middle to 1 at the outer edge. At x 4
      // in a middle row, fx = 1/5 = 0.2, so a = 0.3 * 0.64 ≈ 0.19, alpha 49. The middle gets about
      // 76, and the outer pixels (x 0, x 19 and the corners) get 0.
      double d = std::min(1.0, std::sqrt(fx * fx + fy * fy));
      double a = 0.30 * (1 - d) * (1 - d);
      uint8_t alpha = static_cast<uint8_t>(std::lround(a * 255));
      // With all colour channels zero, any alpha is a valid premultiplied pixel. Alpha goes in the
      // top byte of the native word, as ARGB32 expects.
      uint32_t px = static_cast<uint32_t>(alpha) << 24;  // black, premultiplied
      *reinterpret_cast<uint32_t*>(data + y * stride + x * 4) = px;
    }
  }
  cairo_surface_mark_dirty(target);
}

// Draws the layers in order, each over the ones before. The size matches the 540 x 313 surface
// that Save creates for bg1.png.
void Background(cairo_t* cr) {
  const double w = 540, h = 313;
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, w, h);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.01, 0.13, 0.30);
  cairo_pattern_add_color_stop_rgb(sky, 0.55, 0.02, 0.33, 0.62);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.05, 0.60, 0.85);
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);
  // Soft light discs.
  const double discs[][3] = {{430, 70, 150}, {90, 260, 120}, {520, 290, 90}};
  for (const auto& d : discs) {
    // A cairo gradient pads its last stop beyond the radius, so painting the whole surface lights
    // only the disc and leaves zero alpha outside it.
    cairo_pattern_t* glow = cairo_pattern_create_radial(d[0], d[1], 0, d[0], d[1], d[2]);
    cairo_pattern_add_color_stop_rgba(glow, 0, 1, 1, 1, 0.16);
    cairo_pattern_add_color_stop_rgba(glow, 1, 1, 1, 1, 0);
    cairo_set_source(cr, glow);
    cairo_paint(cr);
    cairo_pattern_destroy(glow);
  }
  // Layered mountain ridges with mist between them.
  const double ridges[][6] = {{0.10, 220, 40, 150, 0.9, 0.0},
                              {0.16, 250, 30, 110, 1.7, 1.3},
                              {0.24, 280, 22, 80, 2.4, 2.1}};
  // Each row holds fill alpha, base y, amplitude, wavelength divisor, second-wave factor and
  // phase. For the first ridge at x 0, y = 220 − 0 − 16·sin 0.7 ≈ 209.7.
  for (const auto& r : ridges) {
    // Starting at the bottom left and closing through the bottom right makes the fill cover
    // everything below the curve.
    cairo_move_to(cr, 0, h);
    // A step of 4 reaches x 540 exactly, so the ridge meets the right edge.
    for (int x = 0; x <= w; x += 4) {
      double y =
          r[1] - r[2] * std::sin(x / r[3] + r[5]) - 0.4 * r[2] * std::sin(x / (r[3] * r[4]) + 0.7);
      cairo_line_to(cr, x, y);
    }
    cairo_line_to(cr, w, h);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, r[0]);
    cairo_fill(cr);
  }
  // A dotted grid on the right, like a game board.
  cairo_set_source_rgba(cr, 1, 1, 1, 0.18);
  for (int gy = 0; gy < 6; ++gy) {
    for (int gx = 0; gx < 8; ++gx) {
      // Odd rows shift by half the 22 px spacing. Each fill clears the path, so no line joins one
      // dot to the next.
      cairo_arc(cr, 330 + gx * 22 + (gy % 2) * 11, 150 + gy * 19, 1.6, 0, 2 * M_PI);
      cairo_fill(cr);
    }
  }
  // The brand: a peak in a rounded square, the name and a line.
  RoundRect(cr, 48, 96, 64, 64, 14);
  // The gradient spans only the badge's own 96..160 rows.
  cairo_pattern_t* badge = Vertical(96, 160, kSky, kBlue);
  cairo_set_source(cr, badge);
  cairo_fill(cr);
  cairo_pattern_destroy(badge);
  cairo_move_to(cr, 58, 146);
  cairo_line_to(cr, 76, 114);
  cairo_line_to(cr, 86, 130);
  cairo_line_to(cr, 92, 121);
  cairo_line_to(cr, 104, 146);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
  cairo_fill(cr);
  Text(cr, "岚途", 128, 92, 200, 46, 40, true, 0xFFFFFFFF, false);
  Text(cr, "凯摩游戏平台  ·  一键畅玩", 130, 138, 300, 24, 15, false, 0xCCFFFFFF, false);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.5);
  cairo_rectangle(cr, 130, 170, 46, 3);
  cairo_fill(cr);
}

void Checkbox(cairo_t* cr, bool checked) {
  // The half-pixel offsets put the 1 px border on pixel centres, which keeps it crisp in the 14 x
  // 14 picture.
  RoundRect(cr, 0.5, 0.5, 13, 13, 2.5);
  if (checked) {
    Color(cr, kSky);
    cairo_fill(cr);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, 3.5, 7.2);
    cairo_line_to(cr, 6, 9.8);
    cairo_line_to(cr, 10.6, 4.4);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_stroke(cr);
  } else {
    cairo_set_source_rgb(cr, 1, 1, 1);
    // fill_preserve keeps the path so the same outline can then be stroked as the border.
    cairo_fill_preserve(cr);
    Color(cr, 0xFFB4BAC4);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
}

void Chevron(cairo_t* cr, bool up) {
  cairo_arc(cr, 7.5, 7.5, 7, 0, 2 * M_PI);
  Color(cr, kSky);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Swapping a and b flips the chevron. Up puts the tip at y 6 with the arms at 9; down does the
  // reverse.
  double a = up ? 9 : 6, b = up ? 6 : 9;
  cairo_move_to(cr, 4.5, a);
  cairo_line_to(cr, 7.5, b);
  cairo_line_to(cr, 10.5, a);
  cairo_stroke(cr);
}

void InstallButton(cairo_t* cr, uint32_t top, uint32_t bottom) {
  RoundRect(cr, 0, 0, 180, 45, 22.5);
  cairo_pattern_t* p = Vertical(0, 45, top, bottom);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  // A thin highlight along the top.
  RoundRect(cr, 1.5, 1.5, 177, 21, 10.5);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.12);
  cairo_fill(cr);
}

void TitleButton(cairo_t* cr, bool close, int state) {
  // State 0 draws only the glyph on transparency. States 1 and 2 first fill a darker or stronger
  // background: red tones for close, translucent white for minimise.
  if (state > 0) {
    if (close) Color(cr, state == 1 ? 0xFFE5484D : 0xFFB8262B);
    else cairo_set_source_rgba(cr, 1, 1, 1, state == 1 ? 0.22 : 0.34);
    cairo_rectangle(cr, 0, 0, 25, 23);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1.4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  if (close) {
    cairo_move_to(cr, 8.5, 7.5);
    cairo_line_to(cr, 16.5, 15.5);
    cairo_move_to(cr, 16.5, 7.5);
    cairo_line_to(cr, 8.5, 15.5);
  } else {
    cairo_move_to(cr, 8.5, 12);
    cairo_line_to(cr, 16.5, 12);
  }
  cairo_stroke(cr);
}

void PublicButton(cairo_t* cr, uint32_t top, uint32_t bottom) {
  RoundRect(cr, 0, 0, 60, 25, 3);
  cairo_pattern_t* p = Vertical(0, 25, top, bottom);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

void SelectButton(cairo_t* cr, bool hot) {
  RoundRect(cr, 0.5, 0.5, 83, 28, 3);
  // `hot` changes the fill, border and label colour together.
  Color(cr, hot ? 0xFFE6F6FF : 0xFFF7FAFC);
  cairo_fill_preserve(cr);
  Color(cr, hot ? kSky : 0xFFC8D0DA);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  Text(cr, "更改目录", 0, 0, 84, 29, 12, false, hot ? kSky : 0xFF4A5360);
}

// The default picture of the progress page (game id 0 and the test editions): what the
// platform offers, over the page's sky. 540 x 290, laid over the background from y 64.
void Advert(cairo_t* cr) {
  const double w = 540, h = 290;
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, w, h);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.02, 0.20, 0.42);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.04, 0.52, 0.80);
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);
  cairo_pattern_t* glow = cairo_pattern_create_radial(120, 60, 0, 120, 60, 220);
  cairo_pattern_add_color_stop_rgba(glow, 0, 1, 1, 1, 0.14);
  cairo_pattern_add_color_stop_rgba(glow, 1, 1, 1, 1, 0);
  cairo_set_source(cr, glow);
  cairo_paint(cr);
  cairo_pattern_destroy(glow);

  Text(cr, "岚途游戏平台", 40, 34, 300, 40, 30, true, 0xFFFFFFFF, false);
  Text(cr, "好游戏 · 一键畅玩 · 好友同行", 42, 78, 320, 22, 14, false, 0xCCFFFFFF, false);

  // Four game tiles, each a coloured card with a simple emblem and a name.
  struct Tile {
    const char* name;
    uint32_t top, bottom;
  };
  const Tile tiles[] = {{"动作", 0xFFFF8A3D, 0xFFE0452B},
                        {"策略", 0xFF3FD7F5, 0xFF0A74DA},
                        {"休闲", 0xFF7BE07B, 0xFF2FA65A},
                        {"竞技", 0xFFB18CFF, 0xFF6B4BD8}};
  constexpr double kTileW = 108, kTileH = 120, kGap = 16, kTop = 120;
  // This centres the row of tiles: (540 − 432 − 48) / 2 = 30. The tiles start at x 30, 154, 278
  // and 402, and the last one ends at 510.
  const double left = (w - 4 * kTileW - 3 * kGap) / 2;
  for (int i = 0; i < 4; ++i) {
    const double x = left + i * (kTileW + kGap);
    RoundRect(cr, x, kTop, kTileW, kTileH, 10);
    cairo_pattern_t* p = Vertical(kTop, kTop + kTileH, tiles[i].top, tiles[i].bottom);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    // The emblem: a ring with a spark.
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_set_line_width(cr, 4);
    cairo_arc(cr, x + kTileW / 2, kTop + 48, 22, 0, 2 * M_PI);
    cairo_stroke(cr);
    // The stroke before this cleared the path, so the inner disc starts on its own and no line
    // runs from the ring.
    cairo_arc(cr, x + kTileW / 2, kTop + 48, 8, 0, 2 * M_PI);
    cairo_fill(cr);
    // The name is centred in a 24 px strip that starts 34 px above the tile's bottom.
    Text(cr, tiles[i].name, x, kTop + kTileH - 34, kTileW, 24, 15, true, 0xFFFFFFFF);
  }
}

}  // namespace

bool PaintSkinPictures(const std::string& folder) {
  bool ok = true;
  auto save = [&](const char* name, int w, int h, const std::function<void(cairo_t*)>& draw) {
    // Save is called before the && is tested, so an earlier failure never skips later pictures,
    // and ok stays false once any write fails.
    ok = Save(folder, name, w, h, draw) && ok;
  };
  save("shadow.png", 20, 20, Shadow);
  save("bg1.png", 540, 313, Background);
  save("ad00.png", 540, 290, Advert);
  save("input.png", 20, 29, [](cairo_t* cr) {
    RoundRect(cr, 0.5, 0.5, 19, 28, 3);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    Color(cr, 0xFFC8D0DA);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  });
  save("select_dir_0.png", 84, 29, [](cairo_t* cr) { SelectButton(cr, false); });
  save("select_dir_1.png", 84, 29, [](cairo_t* cr) { SelectButton(cr, true); });
  save("01.png", 14, 14, [](cairo_t* cr) { Checkbox(cr, false); });
  save("02.png", 14, 14, [](cairo_t* cr) { Checkbox(cr, true); });
  // The agreement link sits at 24..96 of a wider strip.
  save("btn_agreement_000.png", 96, 11,
       [](cairo_t* cr) { Text(cr, "《用户协议》", 24, 0, 72, 11, 11, false, kSky); });
  save("btn_agreement_002.png", 96, 11,
       [](cairo_t* cr) { Text(cr, "《用户协议》", 24, 0, 72, 11, 11, false, kBlue, true, true); });
  save("icon_down.png", 15, 15, [](cairo_t* cr) { Chevron(cr, false); });
  save("icon_up.png", 15, 15, [](cairo_t* cr) { Chevron(cr, true); });
  save("install_btn_nor.png", 180, 45, [](cairo_t* cr) { InstallButton(cr, kSky, kBlue); });
  save("install_btn_hover.png", 180, 45, [](cairo_t* cr) { InstallButton(cr, kCyan, kSky); });
  save("install_btn_click.png", 180, 45, [](cairo_t* cr) { InstallButton(cr, kBlue, kNavy); });
  save("progress.png", 28, 20, [](cairo_t* cr) {
    RoundRect(cr, 0, 0, 28, 20, 6);
    Color(cr, kSky);
    cairo_fill(cr);
  });
  save("progress_pos.png", 8, 4, [](cairo_t* cr) {
    // A downward triangle, 8 px wide and 4 px tall.
    cairo_move_to(cr, 0, 0);
    cairo_line_to(cr, 8, 0);
    cairo_line_to(cr, 4, 4);
    cairo_close_path(cr);
    Color(cr, kSky);
    cairo_fill(cr);
  });
  // The bar itself is rows 10..16; the rows above stay clear.
  save("progress_fore.png", 470, 26, [](cairo_t* cr) {
    // The gradient runs horizontally across the full 470 px width of the bar.
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 470, 0);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.00, 0.67, 1.00);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.25, 0.84, 0.96);
    cairo_rectangle(cr, 0, 10, 470, 6);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
  });
  save("logo.png", 70, 15, [](cairo_t* cr) {
    cairo_move_to(cr, 1, 14);
    cairo_line_to(cr, 7, 2);
    cairo_line_to(cr, 10, 8);
    cairo_line_to(cr, 12, 5);
    cairo_line_to(cr, 17, 14);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    Text(cr, "岚途", 21, 0, 48, 15, 13, true, 0xFFFFFFFF, false);
  });
  for (int state = 0; state < 3; ++state) {
    // For state 0..2, this names btn_min000.png to btn_min002.png and btn_close000.png to
    // btn_close002.png.
    std::string suffix = "00" + std::to_string(state) + ".png";
    // The temporary string's c_str stays valid until the end of the full expression, which covers
    // the whole save call.
    save(("btn_min" + suffix).c_str(), 25, 23,
         [state](cairo_t* cr) { TitleButton(cr, false, state); });
    save(("btn_close" + suffix).c_str(), 25, 23,
         [state](cairo_t* cr) { TitleButton(cr, true, state); });
  }
  save("common_tip_icon.png", 22, 22, [](cairo_t* cr) {
    cairo_arc(cr, 11, 11, 10.5, 0, 2 * M_PI);
    Color(cr, 0xFFFFA31A);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // White bar and dot form an upright exclamation mark on the orange disc.
    cairo_rectangle(cr, 10, 5, 2, 8.5);
    cairo_fill(cr);
    cairo_arc(cr, 11, 16.3, 1.3, 0, 2 * M_PI);
    cairo_fill(cr);
  });
  save("btn_public_0.png", 60, 25, [](cairo_t* cr) { PublicButton(cr, kSky, kBlue); });
  save("btn_public_1.png", 60, 25, [](cairo_t* cr) { PublicButton(cr, kCyan, kSky); });
  save("btn_public_2.png", 60, 25, [](cairo_t* cr) { PublicButton(cr, kBlue, kNavy); });
  return ok;
}
