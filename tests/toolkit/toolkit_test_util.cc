/*
 * Provides the shared helpers of the toolkit tests. FixtureSkin makes a temporary directory with a
 * "skin" subfolder, writes layout text and generated PNG pictures into it, and Open wraps that
 * folder as a CSkinArchive, so files must be added before Open is called. ErrorLines swaps the
 * toolkit's log sink for one that appends to its vector, and puts the previous sink back when it
 * is destroyed. Near and Hex compare and print ARGB pixels. The leak checker is also given a list
 * of system libraries whose leaks it should not report.
 */
#include "tests/toolkit/toolkit_test_util.h"

#include <cstdio>
#include <fstream>

#include "toolkit/ui_log.h"
#include "toolkit/ui_text.h"

namespace toolkit_test {

// dir_ is built from temp_.path(), so it relies on temp_ being declared before dir_ in the class.
FixtureSkin::FixtureSkin() : temp_("toolkit_skin"), dir_(temp_.path() / "skin") {
  std::filesystem::create_directories(dir_);
}

void FixtureSkin::AddText(const std::string& name, const std::string& text) {
  // The temporary stream is flushed and closed at the end of this statement. Binary mode keeps
  // line endings as given. An existing file of the same name is overwritten, so a test can rewrite
  // one layout and open the skin again.
  std::ofstream(dir_ / name, std::ios::binary) << text;
}

void FixtureSkin::AddPicture(const std::string& name, int w, int h,
                             const std::function<uint32_t(int, int)>& paint) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // Cairo requires a flush before the pixel buffer is written directly and mark_dirty afterwards;
  // without them, cached state could hide the new pixels.
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Opaque colours only, so premultiplication changes nothing.
      *reinterpret_cast<uint32_t*>(data + y * stride + x * 4) = paint(x, y) | 0xFF000000u;
    }
  }
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, (dir_ / name).c_str());
  cairo_surface_destroy(s);
}

std::unique_ptr<CSkinArchive> FixtureSkin::Open() const {
  return CSkinArchive::FromFolder(dir_.string());
}

ErrorLines::ErrorLines() {
  // The sink captures this, so it writes into this object until the destructor restores previous_.
  previous_ = SetUiLogSink([this](const std::wstring& line) { lines_.push_back(line); });
}

ErrorLines::~ErrorLines() { SetUiLogSink(previous_); }

// Matching is by substring within a single line. With parts {L"load", L"x.png"}, a line "cannot
// load x.png" matches, but two separate lines holding one part each do not. With no parts, any
// line at all counts as a match.
bool ErrorLines::Has(std::initializer_list<std::wstring> parts) const {
  for (const auto& line : lines_) {
    bool all = true;
    for (const auto& p : parts) all = all && line.find(p) != std::wstring::npos;
    if (all) return true;
  }
  return false;
}

std::string ErrorLines::Dump() const {
  std::string out;
  for (const auto& l : lines_) out += UiToUtf8(l) + "\n";
  return out;
}

const CSkinArchive& BuiltInSkin() { return CSkinArchive::Default(); }

// Checks all four bytes, alpha included. For example, Near(0xFF00AAFF, 0xFF10A0FF, 16) gives
// differences 0, 16, 10 and 0, so it is true; with the default tolerance of 8 it is false.
bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    int ca = static_cast<int>((a >> shift) & 0xFF);
    int cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

std::string Hex(uint32_t argb) {
  char buf[16];
  // %08X pads to eight digits, so 0xFF00396A prints as "#FF00396A": ten characters with the
  // terminator, within the 16-byte buffer.
  std::snprintf(buf, sizeof(buf), "#%08X", argb);
  return buf;
}

}  // namespace toolkit_test

// Under the leak checker: font and window-system libraries keep process-lifetime caches that
// they never free; our own allocations are still checked.
extern "C" const char* __lsan_default_suppressions() {
  // Each line is a separate suppression pattern naming one library.
  return "leak:libfontconfig.so\nleak:libpango\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2."
         "0.so\n"
         "leak:libgobject-2.0.so\nleak:libgio-2.0.so\nleak:libcairo.so\nleak:libharfbuzz.so\n"
         "leak:libatk\nleak:libdbus\nleak:libX11.so\nleak:libgdk_pixbuf\n";
}
