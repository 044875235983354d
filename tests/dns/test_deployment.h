// Points the process-wide deployment table at a test's own DNS servers for the lifetime of the
// object: writes a deployment file, names it in MINI_DOWNLOADER_DEPLOY and reloads the table
// (and the network table built from it); restores both afterwards. Main thread, while no worker
// reads the table.
#pragma once

#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace dnstest {

class TestDeployment {
 public:
  // json: the deployment file's object, e.g. R"({"dns_port": 5353})".
  explicit TestDeployment(const std::string& json);
  ~TestDeployment();
  TestDeployment(const TestDeployment&) = delete;
  TestDeployment& operator=(const TestDeployment&) = delete;

 private:
  mdtest::TempDir dir_;
  std::optional<std::string> saved_;
};

}  // namespace dnstest
