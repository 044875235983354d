// A download engine running on this thread's main loop inside a throwaway world, with the
// schedulers' 500 ms timer, and helpers to run one request to its end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "download/download_module.h"
#include "tests/support/temp_world.h"

namespace dltest {

struct Result {
  bool done = false;
  int32_t et = 0;
  int32_t ec = 0;
  int progress_calls = 0;
  int64_t last_total = 0;
  int64_t last_completed = 0;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Host directory for downloads (drive D:) and the Windows name of a file in it.
  std::filesystem::path HostPath(const std::string& name) const { return downloads_ / name; }
  std::wstring WindowsPath(const std::string& name) const;

  // A request for url into name, with size and a hash derived from them.
  DownloadRequest Request(const std::string& url, const std::string& name, int64_t size) const;
  // Adds request and runs the loop until its completion callback or timeout_ms (real time).
  Result Run(DownloadRequest request, uint32_t timeout_ms = 60000);
  // Adds request without waiting; result fills in when it ends.
  void Add(DownloadRequest request, Result* result);

  mdtest::TempWorld world_;
  std::filesystem::path downloads_;
  uintptr_t scheduler_timer_ = 0;
  uint32_t scheduler_tick_ = 0;
};

}  // namespace dltest
