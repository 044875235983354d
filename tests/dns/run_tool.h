// Runs one of the project's command-line tools from the build tree to completion and keeps its
// standard output and standard error apart. Test thread only.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace dnstest {

using ToolRun = mdtest::ToolRun;

// tool: the path below the build directory, e.g. "tools/mini_dns/mini_dns". Killed after
// timeout_s seconds.
ToolRun RunTool(const std::string& tool, const std::vector<std::string>& args, int timeout_s = 60);

}  // namespace dnstest
