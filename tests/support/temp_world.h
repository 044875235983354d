// A throwaway world root for one test: a temporary directory that MINI_DOWNLOADER_ROOT points at
// while the object lives (the previous value is restored afterwards), laid out the way Wine lays
// out a prefix: <root>/dosdevices/<letter>: are symbolic links to the drives' host directories,
// c: -> <root>/drive_c and z: -> / by default. Owned by one test on its main thread (it changes
// the process environment).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace mdtest {

class TempWorld {
 public:
  struct Options {
    bool map_z_to_host_root = true;  // z: -> / as in a default prefix
  };

  TempWorld();
  explicit TempWorld(Options options);
  ~TempWorld();
  TempWorld(const TempWorld&) = delete;
  TempWorld& operator=(const TempWorld&) = delete;

  // The world root (what MINI_DOWNLOADER_ROOT names).
  const std::filesystem::path& root() const { return root_; }
  // A scratch directory beside the root, removed with it; handy for drive targets and inputs.
  std::filesystem::path scratch() const { return dir_.path() / "scratch"; }

  // Maps drive `letter` (any case) to `host_dir`, replacing an existing mapping. The directory
  // is not created: a link to a missing directory is a valid (unusable) drive.
  void MapDrive(char letter, const std::filesystem::path& host_dir);
  // Creates scratch()/drive_<letter> and maps `letter` to it; returns the directory.
  std::filesystem::path MakeDrive(char letter);
  // Removes the mapping of `letter`; no-op when absent.
  void UnmapDrive(char letter);
  // The host directory drive `letter` maps to, or nothing when it is not mapped.
  std::optional<std::filesystem::path> DriveTarget(char letter) const;
  // The host path of a Windows path on a mapped drive ("C:\\a\\b" -> <c: target>/a/b), without
  // going through the platform layer; nothing when the drive is not mapped or the form is wrong.
  std::optional<std::filesystem::path> HostPath(std::wstring_view windows_path) const;

 private:
  std::filesystem::path LinkPath(char letter) const;

  TempDir dir_;
  std::filesystem::path root_;
  std::optional<std::string> saved_root_env_;
};

}  // namespace mdtest
