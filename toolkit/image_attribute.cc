/*
 * Turns a picture attribute string into an ImageAttribute. Text with no '=' is taken whole,
 * trimmed, as the file name. Otherwise key='value' pairs are read left to right, with each problem
 * appended to error. A later pair overwrites the value set by an earlier pair with the same key.
 */
#include "toolkit/image_attribute.h"

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Joins messages with "; " so that every problem found in one string is kept, for example "a; b".
void AddError(ImageAttribute& a, const std::string& what) {
  if (!a.error.empty()) a.error += "; ";
  a.error += what;
}
}  // namespace

ImageAttribute ParseImageAttribute(std::string_view text) {
  ImageAttribute a;
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && IsSpace(text[i])) ++i;
  };
  skip();
  if (i == text.size()) return a;
  // Any '=' anywhere switches to pair parsing, so a bare name that contains '=' is read as pairs.
  if (text.find('=') == std::string_view::npos) {
    // A bare file name.
    size_t end = text.size();
    while (end > i && IsSpace(text[end - 1])) --end;
    a.file = std::string(text.substr(i, end - i));
    return a;
  }
  while (true) {
    skip();
    if (i >= text.size()) break;
    size_t key_start = i;
    while (i < text.size() && text[i] != '=' && !IsSpace(text[i])) ++i;
    std::string key(text.substr(key_start, i - key_start));
    skip();
    // A structural error ends parsing because the start of the next key can no longer be found;
    // fields already read are kept.
    if (i >= text.size() || text[i] != '=') {
      AddError(a, "expected '=' after '" + key + "'");
      break;
    }
    ++i;
    skip();
    if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) {
      AddError(a, "value of '" + key + "' is not quoted");
      break;
    }
    char quote = text[i++];
    // The value runs to the next matching quote. The other quote kind may appear inside it, and
    // there is no escape.
    size_t value_end = text.find(quote, i);
    if (value_end == std::string_view::npos) {
      AddError(a, "unterminated value of '" + key + "'");
      break;
    }
    std::string_view value = text.substr(i, value_end - i);
    i = value_end + 1;
    if (key == "file") {
      a.file = std::string(value);
    } else if (key == "source" || key == "dest" || key == "corner") {
      UiRect r;
      if (!ParseUiRect(value, &r)) {
        AddError(a, "bad rectangle " + key + "='" + std::string(value) + "'");
        // A bad rectangle leaves that field unset. Unlike the structural errors above, parsing
        // goes on with the next pair.
        continue;
      }
      if (key == "source") a.source = r;
      else if (key == "dest") a.dest = r;
      else a.corner = r;
    } else if (key == "align") {
      if (value == "center") a.centered = true;
      else AddError(a, "unknown align '" + std::string(value) + "'");
    } else {
      AddError(a, "unknown picture key '" + key + "'");
    }
  }
  return a;
}
