// Fuzz target of the deployment file reader: any file gives a table (the built-in values for
// whatever is wrong) and readable problem lines, never an exception.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/scratch_dir.h"
#include "util/deployment.h"

namespace {
std::string g_file;  // the scratch file the input is written to
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = fuzz::MakeScratchDir("deployment");
  g_file = dir + "/deploy.json";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(g_file.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  std::vector<std::string> problems;
  const util::Deployment table = util::LoadDeployment(g_file, &problems);
  if (problems.empty() && table == util::BuiltInDeployment() && size == 0) std::abort();
  for (uint32_t port :
       {table.configuration_https_port, table.configuration_http_port, table.dns_port}) {
    if (port < 1 || port > 65535) std::abort();
  }
  return 0;
}
