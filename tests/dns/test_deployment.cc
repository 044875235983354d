/*
 * Keeps the variable's previous value; teardown restores or unsets it, then reloads the deployment
 * before resetting the network table, in the constructor's order.
 */
#include "tests/dns/test_deployment.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "http/network_table.h"
#include "util/deployment.h"

namespace dnstest {

TestDeployment::TestDeployment(const std::string& json) : dir_("deploy") {
  if (const char* old = std::getenv(util::kDeployFileEnv)) saved_ = old;
  const auto path = dir_.path() / "deploy.json";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // reload reads it.
  std::ofstream(path) << json;
  setenv(util::kDeployFileEnv, path.c_str(), 1);
  util::ReloadDeploymentForTesting();
  CNetworkTable::GetInstance()->ResetForTesting();
}

TestDeployment::~TestDeployment() {
  if (saved_) setenv(util::kDeployFileEnv, saved_->c_str(), 1);
  else unsetenv(util::kDeployFileEnv);
  util::ReloadDeploymentForTesting();
  CNetworkTable::GetInstance()->ResetForTesting();
}

}  // namespace dnstest
