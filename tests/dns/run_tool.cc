/*
 * Runs a tool from the build tree: the path is prefixed with MD_BINARY_DIR, or "." when unset,
 * then the path, arguments and time-out go to mdtest::RunTool.
 */
#include "tests/dns/run_tool.h"

#include <chrono>
#include <cstdlib>

namespace dnstest {

ToolRun RunTool(const std::string& tool, const std::vector<std::string>& args, int timeout_s) {
  const char* build = std::getenv("MD_BINARY_DIR");
  std::vector<std::string> argv{std::string(build ? build : ".") + "/" + tool};
  argv.insert(argv.end(), args.begin(), args.end());
  return mdtest::RunTool(argv, std::chrono::seconds(timeout_s));
}

}  // namespace dnstest
