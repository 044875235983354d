// A picture attribute string as layouts and code write it: either a bare file name
// ("bg1.png") or key='value' pairs: file, source (l,t,r,b in the picture), dest (l,t,r,b in
// the control), corner (nine-slice insets l,t,r,b in the picture) and align='center' (drawn
// at its own size in the middle of dest). Plain value, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "toolkit/ui_types.h"

struct ImageAttribute {
  std::string file;              // empty: no picture
  std::optional<UiRect> source;  // whole picture when absent
  std::optional<UiRect> dest;    // whole control when absent
  UiRect corner;                 // all zero: stretched as one piece
  bool centered = false;
  std::string error;  // what could not be understood (empty when all was fine)
};

// Parses the attribute text. Never fails as a whole: what cannot be read is described in
// `error` and left at its default, so the rest still draws.
ImageAttribute ParseImageAttribute(std::string_view text);
