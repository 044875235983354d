// Helpers of the toolkit tests: a temporary skin folder with pictures drawn on the spot, and
// the captured error lines of the toolkit. Test main thread.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "toolkit/skin_archive.h"

namespace toolkit_test {

// A skin folder in a temporary directory.
class FixtureSkin {
 public:
  FixtureSkin();
  // Writes a text file (a layout) into the skin.
  void AddText(const std::string& name, const std::string& text);
  // Writes a w x h picture, filled by `paint(x, y)` -> ARGB.
  void AddPicture(const std::string& name, int w, int h,
                  const std::function<uint32_t(int, int)>& paint);
  std::unique_ptr<CSkinArchive> Open() const;
  const std::filesystem::path& path() const { return dir_; }

 private:
  mdtest::TempDir temp_;
  std::filesystem::path dir_;
};

// Collects the toolkit's error lines while it lives.
class ErrorLines {
 public:
  ErrorLines();
  ~ErrorLines();
  const std::vector<std::wstring>& lines() const { return lines_; }
  // True when one line contains every part.
  bool Has(std::initializer_list<std::wstring> parts) const;
  std::string Dump() const;

 private:
  std::vector<std::wstring> lines_;
  std::function<void(const std::wstring&)> previous_;
};

// The skin linked into the program (what the installer uses).
const CSkinArchive& BuiltInSkin();

// Colour channels close to each other (antialiasing, scaling).
bool Near(uint32_t a, uint32_t b, int tolerance = 8);
std::string Hex(uint32_t argb);

}  // namespace toolkit_test
