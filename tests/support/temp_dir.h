// A private directory under $TMPDIR (or /tmp) that exists for the lifetime of the object and is
// removed with everything in it afterwards; processes still running a program from inside it
// are ended first (process_sweep.h). Owned by one test; any thread.
#pragma once

#include <filesystem>
#include <string>

namespace mdtest {

class TempDir {
 public:
  // Creates a fresh directory named after `prefix`; throws std::runtime_error on failure.
  explicit TempDir(const std::string& prefix = "mdtest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / relative, as a path.
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path`, creating missing parent directories; throws on failure.
void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes);

// The whole content of `path`; an empty string when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);

}  // namespace mdtest
