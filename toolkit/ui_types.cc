/*
 * Implements rectangle intersection and the parsers for layout attribute text. Every number goes
 * through ParseUiInt, so every parsed coordinate lies within plus or minus kUiNumberLimit.
 */
#include "toolkit/ui_types.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

UiRect UiRect::Intersect(const UiRect& o) const {
  UiRect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
           std::min(bottom, o.bottom)};
  // Rectangles that do not overlap give a default-constructed rectangle, not an inverted one.
  if (r.IsEmpty()) return {};
  return r;
}

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool ParseIntList(std::string_view text, size_t count, int* out) {
  std::vector<int> values;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view part = Trim(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    int v = 0;
    // An empty part, as in "1,,3,4" or after a trailing comma, fails the whole list.
    if (!ParseUiInt(part, &v)) return false;
    values.push_back(v);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (values.size() != count) return false;
  // Values are written only after the count matches, so a failed parse leaves the output
  // untouched.
  std::copy(values.begin(), values.end(), out);
  return true;
}

}  // namespace

bool ParseUiInt(std::string_view text, int* out) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  long long v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Text with anything after the digits, such as "12px", is rejected; for text that is not a
  // number at all, ptr stays at the start and fails here too.
  if (ptr != text.data() + text.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // An overflowing number still ends at its last digit, so a twenty-digit value becomes the
    // limit rather than failing.
    v = text.front() == '-' ? -kUiNumberLimit : kUiNumberLimit;
  } else if (ec != std::errc()) {
    return false;
  }
  *out = static_cast<int>(std::clamp<long long>(v, -kUiNumberLimit, kUiNumberLimit));
  return true;
}

bool ParseUiRect(std::string_view text, UiRect* out) {
  int v[4];
  if (!ParseIntList(text, 4, v)) return false;
  *out = {v[0], v[1], v[2], v[3]};
  return true;
}

bool ParseUiSize(std::string_view text, UiSize* out) {
  int v[2];
  if (!ParseIntList(text, 2, v)) return false;
  *out = {v[0], v[1]};
  return true;
}

bool ParseUiColor(std::string_view text, uint32_t* argb) {
  text = Trim(text);
  if (text.starts_with("#")) {
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
  } else {
    return false;
  }
  if (text.size() != 6 && text.size() != 8) return false;
  uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (ec != std::errc() || ptr != text.data() + text.size()) return false;
  // Six digits mean opaque: "#336699" gives 0xFF336699.
  if (text.size() == 6) v |= 0xFF000000u;
  *argb = v;
  return true;
}

bool ParseUiBool(std::string_view text, bool* out) {
  text = Trim(text);
  // Matching is exact after trimming, so "True" fails.
  if (text == "true" || text == "1") {
    *out = true;
    return true;
  }
  if (text == "false" || text == "0") {
    *out = false;
    return true;
  }
  return false;
}
