// Helpers shared by the fixture self-tests: the curl command line as an independent client, and
// checks that a process is gone.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace mdtest {

struct CurlResult {
  int exit_code = -1;
  std::string body;     // what curl wrote to its output file
  std::string console;  // curl's stdout (-w output) and stderr
};

// Runs `curl -sS <args> -o <file>` with a 30 s cap and returns its exit code and output.
CurlResult RunCurl(const TempDir& scratch, const std::vector<std::string>& args);

// True when no process with `pid` exists any more (zombies of other parents count as gone).
bool ProcessGone(pid_t pid);

}  // namespace mdtest
