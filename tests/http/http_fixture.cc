/*
 * Provides the HTTP test fixture and a request subclass that records every callback into public
 * fields so tests can assert the order and contents of a transfer. A RecordingRequest is queued on
 * its pair's scheduler by Submit; Start builds the transfer and its buffer streams; the header,
 * data and Done callbacks log events and fold the outcome through the error record. HttpTest opens
 * a log file, starts main-thread tasks and creates the pair in SetUp, tears them down in reverse,
 * and pumps the message loop until a request reports Done. HeaderQuirksPeer starts a local Python
 * server and waits until its port accepts connections.
 */
#include "tests/http/http_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "logger/file_logger.h"
#include "logger/log_reader.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/text.h"
#include "tests/support/loopback_port.h"
#include "tests/support/wait_until.h"
#include "thread/main_thread_task.h"

namespace httptest {

RecordingRequest::RecordingRequest(CHttpPair* pair, std::string url)
    : CHttpBase(pair->scheduler(), pair->engine()), home_(pair->scheduler()) {
  mutable_options().url = platform::Utf8ToWide(url);
}

void RecordingRequest::Submit() {
  // Method and body size are fixed before the request is queued, since the scheduler may start it
  // from there.
  if (!post_body.empty()) {
    mutable_options().method = kHttpMethodPost;
    mutable_options().body_size = post_body.size();
  }
  home_->Add(this);
}

ErrorPair RecordingRequest::Start() {
  // A running request returns an empty pair instead of creating a second transfer.
  if (running()) return {};
  SetTransfer(engine()->CreateTransfer(home_));
  // Keeping the transfer pointer lets tests inspect it after Done has stopped the request.
  last_transfer = curl_http();
  auto output = std::make_unique<OBufferStream>();
  // The prefill sits in the output buffer before any data arrives, so resume tests can see
  // received bytes appended after it.
  if (!prefill.empty()) output->Write(prefill.data(), prefill.size());
  curl_http()->SetOutputStream(std::move(output));
  if (!post_body.empty())
    curl_http()->SetInputStream(
        std::make_unique<IBufferStream>(post_body.data(), post_body.size(), true));
  curl_http()->set_progress(progress);
  curl_http()->set_resume(resume);
  return CHttpBase::Start();
}

void RecordingRequest::Done(ErrorPair result_in) {
  events.push_back("done");
  ++done_count;
  // raw keeps the outcome as passed in, while result goes through the error record below.
  raw = result_in;
  if (curl_http()) {
    primary_ip = curl_http()->primary_ip();
    // The body and peer address are captured before Stop runs at the end of this method.
    if (auto* out = dynamic_cast<OBufferStream*>(curl_http()->output_stream()))
      body.assign(out->view());
  }
  result = result_in;
  // Routing a curl error through the record lets an earlier HTTP status outrank it: a 404 followed
  // by curl 23 ends as {http, 404}.
  if (result_in.et == kEtCurl) {
    SetErrorCode(kEtCurl, result_in.ec);
    result = GetError();
  }
  // Clearing the record and stopping leave the request ready to be submitted again.
  ClearError();
  Stop();
}

void RecordingRequest::OnHttpCode(int32_t status, const ProtoValue& headers) {
  CHttpBase::OnHttpCode(status, headers);
  events.push_back("headers " + std::to_string(status));
  statuses.push_back(status);
  header_objects.push_back(headers);
  // Recording the status as an HTTP error is what lets Done prefer it over a later curl code.
  SetErrorCode(kEtHttp, status);
  TouchAt(platform::GetTickCount());
}

void RecordingRequest::OnDataReceived(uint64_t bytes) {
  bytes_reported += bytes;
  ++byte_events;
  TouchAt(platform::GetTickCount());
}

void RecordingRequest::Touch() {
  events.push_back("added");
  CHttpBase::Touch();
}

void RecordingRequest::OnTransferRemoved() { events.push_back("removed"); }

// The logger opens first so the pair's creation is logged; TearDown releases the pair before the
// task system shuts down and closes the log last.
void HttpTest::SetUp() {
  dir_ = std::make_unique<mdtest::TempDir>("http_test");
  ASSERT_TRUE(FileLogger::GetInstance()->OpenHostPath((dir_->path() / "run.log").string()));
  InitMainThreadTasks();
  pair_ = CHttpPair::Create();
  ASSERT_NE(pair_, nullptr);
}

void HttpTest::TearDown() {
  pair_.reset();
  ShutdownMainThreadTasks();
  FileLogger::GetInstance()->Close();
}

bool HttpTest::PumpUntil(const std::function<bool()>& cond, uint32_t max_ms) {
  return platform::RunUntilForTesting(cond, max_ms);
}

void HttpTest::RunToDone(RecordingRequest& request, uint32_t max_ms) {
  request.Submit();
  // An assertion failure here only leaves this helper, so callers continue unless they check for
  // fatal failures.
  ASSERT_TRUE(PumpUntil([&] { return request.done_count > 0; }, max_ms))
      << "no outcome for " << platform::WideToUtf8(request.options().url);
}

std::vector<std::wstring> HttpTest::LogLinesWith(std::wstring_view text) {
  // The log is read back from disk in full, and every line containing the text is kept, in file
  // order.
  const std::string bytes = mdtest::ReadFileBytes(dir_->path() / "run.log");
  LogReader reader(bytes);
  std::vector<std::wstring> lines;
  std::wstring line;
  while (reader.Next(&line))
    if (line.find(text) != std::wstring::npos) lines.push_back(line);
  return lines;
}

HeaderQuirksPeer::HeaderQuirksPeer() : dir_("header_quirks") {
  // Without MD_SOURCE_DIR the script path is relative to the current directory; -u keeps the port
  // line from sitting in Python's output buffer.
  const char* source = std::getenv("MD_SOURCE_DIR");
  const std::string script =
      std::string(source ? source : ".") + "/tests/http/header_quirks_server.py";
  const auto out = dir_.path() / "out.txt";
  process_ = std::make_unique<mdtest::ChildProcess>(
      std::vector<std::string>{"python3", "-u", script}, out);
  // The script writes its port once it listens.
  mdtest::WaitUntil([&] {
    std::ifstream in(out);
    unsigned port = 0;
    if (!(in >> port) || port == 0) return false;
    port_ = static_cast<uint16_t>(port);
    return true;
  });
  // If no port was parsed, or nothing listens on it within five seconds, construction throws.
  if (port_ == 0 || !mdtest::WaitForTcpListener("127.0.0.1", port_, std::chrono::seconds(5)))
    throw std::runtime_error("header quirks peer did not start");
}

std::string HeaderQuirksPeer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace httptest
