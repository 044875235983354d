// Small value types of the toolkit: rectangles, sizes, colours and the parsers for their
// attribute text ("l,t,r,b", "w,h", "#AARRGGBB"). Plain values, any thread.
#pragma once

#include <cstdint>
#include <string_view>

struct UiRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  UiRect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  UiRect Intersect(const UiRect& o) const;
  bool operator==(const UiRect&) const = default;
};

struct UiPoint {
  int x = 0;
  int y = 0;
};

struct UiSize {
  int cx = 0;
  int cy = 0;
  bool operator==(const UiSize&) const = default;
};

// Parses "l,t,r,b" (spaces allowed). False, and *out untouched, unless exactly four integers.
bool ParseUiRect(std::string_view text, UiRect* out);
// Parses "cx,cy". False unless exactly two integers.
bool ParseUiSize(std::string_view text, UiSize* out);
// Parses "#AARRGGBB", "#RRGGBB" (opaque) or "0xAARRGGBB" into ARGB. False on anything else.
bool ParseUiColor(std::string_view text, uint32_t* argb);
// Parses "true"/"false" (also "1"/"0"). False on anything else.
bool ParseUiBool(std::string_view text, bool* out);
// The largest magnitude a number of a layout may have. Far beyond any screen, and small enough
// that sums and differences of coordinates and their products with the text scale stay well
// inside int.
inline constexpr int kUiNumberLimit = 100000;

// Parses a decimal integer that makes up the whole text, clamped to
// -kUiNumberLimit..kUiNumberLimit (also when it overflows every integer type).
bool ParseUiInt(std::string_view text, int* out);
