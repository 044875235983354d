// The skin: layout files and pictures, read from a zip archive in memory (the one linked into
// the executable) or from a folder on disk (designers, tests). Immutable once loaded; owned by
// whoever loaded it (the process-wide default lives until exit). Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class CSkinArchive {
 public:
  // Reads every entry of a zip archive held in memory. A damaged archive is logged and gives an
  // archive with whatever entries could be read (possibly none); never null.
  static std::unique_ptr<CSkinArchive> FromZip(std::string_view bytes,
                                               std::string_view label = "skin archive");
  // Serves the files of a folder, read on demand.
  static std::unique_ptr<CSkinArchive> FromFolder(std::string folder);

  // The bytes of the named entry ("InstallPackages.xml", "shadow.png"); names compare
  // case-insensitively and "/" and "\" are the same. nullopt when absent.
  std::optional<std::string> Read(std::string_view name) const;
  // A short description for log lines ("skin archive", the folder path).
  const std::string& label() const { return label_; }

  // The process-wide skin used by windows: the one set by SetDefault, else the archive linked
  // into the executable (empty when none is linked in).
  static const CSkinArchive& Default();
  static void SetDefault(std::unique_ptr<CSkinArchive> skin);

 private:
  CSkinArchive() = default;
  static std::string Key(std::string_view name);

  std::string label_;
  std::string folder_;  // non-empty for a folder skin
  std::unordered_map<std::string, std::string> entries_;
};
