// Renders a window's client area (optionally with its shadow and rounded corners, as on
// screen) into an image surface, without any window system. Used by mini_skin and tests.
// Main thread.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>

class CPaintManagerUI;

struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

// An ARGB32 image of the window. With `with_shadow` the image is larger by the shadow's border
// on each side and the client sits inside it with rounded corners.
CairoSurfacePtr RenderWindow(CPaintManagerUI& manager, bool with_shadow);

// Paints the shadow picture and the client with its rounded corners onto `cr`, whose origin is
// the shadow's top-left corner. Shared by offscreen renders and the GTK backend.
void PaintWindowFrame(cairo_t* cr, CPaintManagerUI& manager, bool with_shadow);

// The ARGB pixel at (x, y) of an image surface (un-premultiplied); 0 outside the image.
uint32_t PixelAt(cairo_surface_t* surface, int x, int y);

// Writes the surface as PNG; false on failure.
bool WritePng(cairo_surface_t* surface, const std::string& path);
