// Shared pieces of the HTTP client tests: a real engine and scheduler pair on the main-thread
// task queue, a request that records every event it gets, the scripted misbehaving peer, and
// the log file read back line by line.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/buffer_stream.h"
#include "http/http_base.h"
#include "http/http_pair.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace httptest {

// A request that keeps what the scheduler tells it. Its body arrives in a memory stream.
class RecordingRequest : public CHttpBase {
 public:
  RecordingRequest(CHttpPair* pair, std::string url);

  // Registers with the pair's scheduler (as the retry logic does).
  void Submit();

  ErrorPair Start() override;
  void Done(ErrorPair result) override;
  void OnHttpCode(int32_t status, const ProtoValue& headers) override;
  void OnDataReceived(uint64_t bytes) override;
  void Touch() override;
  void OnTransferRemoved() override;

  // Set before Submit.
  bool progress = false;
  bool resume = false;
  std::string prefill;    // bytes already in the output stream
  std::string post_body;  // POST body (method POST when not empty)

  // What arrived.
  std::vector<std::string> events;  // "added", "headers 302", "removed", "done"
  std::vector<int32_t> statuses;
  std::vector<ProtoValue> header_objects;
  uint64_t bytes_reported = 0;
  int byte_events = 0;
  int done_count = 0;
  ErrorPair raw;     // the pair Done was called with
  ErrorPair result;  // after the error record was applied
  std::string body;
  std::string primary_ip;
  CRefPtr<CCurlHttp> last_transfer;  // the transfer of the latest attempt

 private:
  CHttpMgr* home_;
};

// A fresh pair per test, the task queue initialised, and a log file opened for the test.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Pumps the main loop until cond holds or max_ms passed.
  bool PumpUntil(const std::function<bool()>& cond, uint32_t max_ms = 10000);
  // Runs the request to its first Done.
  void RunToDone(RecordingRequest& request, uint32_t max_ms = 10000);
  // The lines written to the log so far that contain text.
  std::vector<std::wstring> LogLinesWith(std::wstring_view text);

  std::unique_ptr<mdtest::TempDir> dir_;
  std::unique_ptr<CHttpPair> pair_;
};

// A peer for the header quirks the shared misbehaving server does not script
// (tests/http/header_quirks_server.py) on 127.0.0.1.
class HeaderQuirksPeer {
 public:
  HeaderQuirksPeer();
  std::string Url(const std::string& path) const;

 private:
  mdtest::TempDir dir_;
  std::unique_ptr<mdtest::ChildProcess> process_;
  uint16_t port_ = 0;
};

}  // namespace httptest
