/*
 * Runs real downloads against a local nginx server and checks the report that the download log
 * then uploads to a post receiver. SetUp starts the download module and points DownloadLog at the
 * receiver, and TearDown cancels every remaining task before shutting the module down. Each
 * request carries a pointer to an Outcome that OnComplete fills in, and the tests pump the message
 * loop until it is done. UploadedRecord waits for exactly one post, checks its MD5 sign and
 * returns its single record. Timeline and IndicesContaining pull the timeline section out of that
 * record and locate lines in it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/download_module.h"
#include "download/download_task.h"
#include "download/download_task_queue.h"
#include "platform/message_loop.h"
#include "platform/text.h"
#include "reporting/download_log.h"
#include "tests/reporting/report_fixture.h"
#include "tests/support/nginx_server.h"
#include "tests/support/post_receiver.h"

namespace reporttest {
namespace {

constexpr int64_t kBlock = 1310720;

struct Outcome {
  bool done = false;
  // Both codes start at -1, so a completion that never arrived cannot be mistaken for a result of
  // 0.
  int32_t et = -1;
  int32_t ec = -1;
};

void OnComplete(uintptr_t user, ErrorPair result) {
  // The request's user value is the address of the caller's Outcome, so it is cast back here.
  auto* outcome = reinterpret_cast<Outcome*>(user);
  outcome->done = true;
  outcome->et = result.et;
  outcome->ec = result.ec;
}

// The download engine reporting to a receiver through the real download log.
class DownloadReportTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    // The download target D:\pkg.bin needs drive D to exist in the test world.
    world_.MakeDrive('d');
    ASSERT_TRUE(InitDownloadModule());
    // Init must succeed before any download finishes, or the completed records would not be queued
    // for upload.
    ASSERT_TRUE(DownloadLog::GetInstance()->Init(platform::Utf8ToWide(receiver_.Url("/log")),
                                                 L"2.1.784", L"mini_downloader"));
  }
  void TearDown() override {
    CDownloadTaskQueue* queue = CDownloadTaskQueue::GetInstance();
    // The loop ends only because each CancelDownloadFile removes the front task from the queue.
    while (!queue->tasks().empty()) {
      CDownloadTask* task = queue->tasks().front().get();
      CancelDownloadFile(task->url(), task->FullName());
    }
    queue->ClearForTesting();
    UninitDownloadModule();
    ReportTest::TearDown();
  }

  DownloadRequest Request(const std::string& url, int64_t size, Outcome* outcome) {
    DownloadRequest r;
    r.url = platform::Utf8ToWide(url);
    r.full_name = L"D:\\pkg.bin";
    r.size = size;
    r.hash = L"0123456789abcdef0123456789abcdef";
    // The members of this JSON text reach the uploaded record, so "game" shows up there.
    r.log_info = "{\"game\":\"QV_mini_downloader\",\"type\":2}\n";
    r.user = reinterpret_cast<uintptr_t>(outcome);
    r.completion = &OnComplete;
    return r;
  }

  // The single record of the single upload, its sign checked.
  Json::Value UploadedRecord() {
    const std::vector<mdtest::ReceivedPost> posts = receiver_.WaitForPosts(1, 20000);
    EXPECT_EQ(posts.size(), 1u);
    // If no post arrived, a null value is returned so that the caller's checks fail instead of
    // reading past the end.
    if (posts.empty()) return Json::Value();
    const std::string& data = posts[0].fields.at("data");
    EXPECT_EQ(posts[0].fields.at("sign"), OpenSslMd5Hex(std::string(kDownloadLogSignKey) + data));
    const Json::Value records = ParseJson(data);
    EXPECT_EQ(records.size(), 1u);
    return records[0];
  }

  mdtest::PostReceiver receiver_;
};

// The timeline is the second of the record's three log sections.
std::vector<std::string> Timeline(const Json::Value& record) {
  std::vector<std::string> lines;
  for (const Json::Value& line : record["log"][1]["下载日志"]) lines.push_back(line.asString());
  return lines;
}

std::vector<size_t> IndicesContaining(const std::vector<std::string>& lines,
                                      const std::string& text) {
  std::vector<size_t> found;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) found.push_back(i);
  }
  return found;
}

TEST_F(DownloadReportTest, AFinishedDownloadUploadsItsReport) {
  mdtest::NginxServer server;
  // The file is a little larger than one kBlock, so its last part is shorter than a full block.
  const int64_t size = kBlock + 4321;
  server.MakeFile("pkg.bin", size, 3);
  server.Start();
  Outcome outcome;
  AddDownloadFile(Request(server.Url("/pkg.bin"), size, &outcome));
  ASSERT_TRUE(platform::RunUntilForTesting([&] { return outcome.done; }, 60000));
  EXPECT_EQ(outcome.et, 0);

  const Json::Value record = UploadedRecord();
  EXPECT_EQ(record["file_name"].asString(), "pkg.bin");
  EXPECT_EQ(record["game"].asString(), "QV_mini_downloader");
  EXPECT_EQ(record["size"].asInt64(), size);
  // The downloaded size must equal the full file size.
  EXPECT_EQ(record["download_size"].asInt64(), size);  // counted from the last saved gaps
  EXPECT_EQ(record["upload_platform"].asString(), "PC");
  ASSERT_EQ(record["log"].size(), 3u);
  const Json::Value& speeds = record["log"][0]["下载源速度分析"];
  ASSERT_GE(speeds.size(), 1u);
  EXPECT_EQ(speeds[0].asString().rfind("源:", 0), 0u) << speeds[0].asString();
  const std::vector<std::string> lines = Timeline(record);
  // A clean run writes exactly one start line and exactly one completion line with code 0.
  EXPECT_EQ(IndicesContaining(lines, "开始下载").size(), 1u);
  EXPECT_EQ(IndicesContaining(lines, "下载完成 code:0").size(), 1u);
  // The task queue must hold no report records once the upload has taken the record.
  EXPECT_TRUE(CDownloadTaskQueue::GetInstance()->records().empty()) << "the queue let go";
}

TEST_F(DownloadReportTest, AResumedDownloadReportsTheEarlierRunFirst) {
  mdtest::NginxServer::Options options;
  options.addresses = {"127.0.0.1", "127.0.0.2"};
  // The rate limit makes the first run too slow to finish within the 1200 ms pumped below, so the
  // cancel catches it in the middle.
  options.limit_rate = "256k";
  mdtest::NginxServer server(options);
  const int64_t size = kBlock + 100;
  server.MakeFile("pkg.bin", size, 4);
  server.Start();

  Outcome first;
  DownloadRequest request = Request(server.Url("/pkg.bin"), size, &first);
  // Restricting the request to the second address makes the download use that address.
  request.ip_list = L"127.0.0.2";
  AddDownloadFile(request);
  platform::RunPendingForTesting(1200);
  ASSERT_FALSE(first.done);
  CancelDownloadFile(request.url, request.full_name);
  // A cancelled download sends no report.
  EXPECT_TRUE(receiver_.Posts().empty()) << "a cancelled download reports nothing";

  Outcome second;
  // The same request is reused with a new Outcome, so the second run resumes the same file at the
  // same path.
  request.user = reinterpret_cast<uintptr_t>(&second);
  AddDownloadFile(request);
  ASSERT_TRUE(platform::RunUntilForTesting([&] { return second.done; }, 60000));
  EXPECT_EQ(second.et, 0);

  const std::vector<std::string> lines = Timeline(UploadedRecord());
  const std::vector<size_t> starts = IndicesContaining(lines, "开始下载");
  const std::vector<size_t> pauses = IndicesContaining(lines, "暂停下载");
  // The cancel adds one line between the two runs' start lines, and the earlier run's lines are
  // carried into the record that is finally uploaded.
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_EQ(starts[0], 0u) << "the earlier run's lines come first";
  EXPECT_LT(starts[0], pauses[0]);
  EXPECT_LT(pauses[0], starts[1]);
}

}  // namespace
}  // namespace reporttest
