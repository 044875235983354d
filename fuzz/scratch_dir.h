// A scratch directory for a fuzz target that works on files: made once under $TMPDIR (else
// /tmp) at start-up, removed when the process exits normally. Fuzz target main thread.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// Creates <tmp>/md_fuzz_<name>_XXXXXX and returns its path; aborts when that fails.
inline std::string MakeScratchDir(const std::string& name) {
  static std::string made;  // the one directory removed at exit
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/md_fuzz_" + name + "_XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  made = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  return made;
}

}  // namespace fuzz
