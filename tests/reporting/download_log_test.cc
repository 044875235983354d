/*
 * Tests the download report records and the uploader that sends them. A DownloadLogRecord collects
 * timeline lines, network probe results and per-source byte and time counts. Load and Save move
 * these to and from a ProtoValue, BuildReport turns them into three report sections, and Complete
 * fills the record's info from its owner task and passes it on once a report is wanted. Once Init
 * has been given a URL, a version and a product, DownloadLog queues the completed records and
 * posts them as a signed multipart form. While one upload is in flight, later records wait for the
 * next post. The fixture pins the adapter reader so that the uploaded MAC is fixed, and it checks
 * each post's sign against OpenSSL's MD5.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nettool/host_identity.h"
#include "platform/message_loop.h"
#include "platform/text.h"
#include "reporting/download_log.h"
#include "reporting/download_log_record.h"
#include "tests/reporting/report_fixture.h"
#include "tests/support/post_receiver.h"
#include "util/size_format.h"

namespace reporttest {
namespace {

// A task stand-in that writes its statistics the way the download task does.
class FakeTask : public IDownloadLogOwner {
 public:
  // Counts its calls so that tests can prove Complete asks the owner only once. It also writes a
  // size and a status into the record's info, the way a real task's statistics would appear.
  void FillStatistics(ProtoValue& info) override {
    ++calls;
    info[L"size"] = int64_t{5242880};
    info[L"status"] = 1;
  }
  int calls = 0;
};

// Builds a record that already wants a report and has a file name, so that Complete on it goes
// straight to building and queueing. The task may be null, in which case no statistics are filled.
CRefPtr<DownloadLogRecord> NewRecord(const std::wstring& file_name,
                                     IDownloadLogOwner* task = nullptr) {
  CRefPtr<DownloadLogRecord> record(new DownloadLogRecord(task));
  record->info()[L"file_name"] = file_name;
  record->report_wanted = true;
  return record;
}

// Flattens a JSON array of strings so that a whole report section can be compared with a single
// EXPECT.
std::vector<std::string> Strings(const Json::Value& array) {
  std::vector<std::string> out;
  for (const Json::Value& v : array) out.push_back(v.asString());
  return out;
}

// Load takes only the entries whose JSON kind fits each collection and drops the rest without
// failing. Save then writes back exactly what was kept.
TEST(DownloadLogRecordTest, LoadKeepsWhatHasTheRightKindAndSaveWritesItBack) {
  ProtoValue meta(ProtoValue::kObject);
  ProtoValue& log = meta[L"log"];
  log[L"tl"].append(ProtoValue(L"[a] first"));
  // A number in the timeline array is not a string, so Load drops it.
  log[L"tl"].append(ProtoValue(5));
  log[L"tl"].append(ProtoValue(L"[b] second"));
  ProtoValue probe(ProtoValue::kObject);
  probe[L"time"] = 1700000000;
  probe[L"domain"] = L"cdn.example.test";
  probe[L"ping"] = L"p";
  probe[L"traceroot"] = L"t";
  probe[L"nslookup"] = L"n";
  log[L"nt"].append(probe);
  // A bare number in the probe array is dropped. An object whose members have the wrong kinds is
  // kept with default values, as the checks below show.
  log[L"nt"].append(ProtoValue(7));
  ProtoValue odd(ProtoValue::kObject);
  odd[L"time"] = L"not a time";
  odd[L"domain"] = 3;
  log[L"nt"].append(odd);
  log[L"ws"][L"src"] = 10;
  // A non-integer byte count is dropped for its source, while the integer count under the other
  // key survives.
  log[L"ws"][L"bad"] = L"ten";
  log[L"it"][L"src"] = 20;

  DownloadLogRecord record(nullptr);
  record.AddLine(L"kept before");
  // Load appends to what the record already holds, so the line added first stays at the front.
  record.Load(meta[L"log"]);
  EXPECT_EQ(record.lines(),
            (std::vector<std::wstring>{L"kept before", L"[a] first", L"[b] second"}));
  ASSERT_EQ(record.probes().size(), 2u);
  EXPECT_EQ(record.probes()[0].domain, L"cdn.example.test");
  EXPECT_EQ(record.probes()[0].traceroute, L"t");
  // The odd probe was kept, but its string time became 0 and its numeric domain became empty.
  EXPECT_EQ(record.probes()[1].time, 0);
  EXPECT_EQ(record.probes()[1].domain, L"");
  EXPECT_EQ(record.bytes_per_source(), (std::map<std::wstring, int64_t>{{L"src", 10}}));
  EXPECT_EQ(record.time_per_source(), (std::map<std::wstring, int64_t>{{L"src", 20}}));

  ProtoValue saved(ProtoValue::kObject);
  saved[L"log"] = record.Save();
  EXPECT_EQ(saved[L"log"][L"tl"].size(), 3u);
  // The kept probe saves back equal to its input, including the member name "traceroot" exactly as
  // it is spelled.
  EXPECT_EQ(saved[L"log"][L"nt"][size_t{0}], probe);
  EXPECT_EQ(saved[L"log"][L"ws"][L"src"].integer(), 10);
  EXPECT_EQ(saved[L"log"][L"it"][L"src"].integer(), 20);

  ProtoValue empty(ProtoValue::kObject);
  // A fresh record saves as an empty object, with no keys for its empty collections.
  empty[L"log"] = DownloadLogRecord(nullptr).Save();
  EXPECT_EQ(empty[L"log"], ProtoValue(ProtoValue::kObject)) << "empty collections are left out";
}

// BuildReport yields three sections in fixed order: source speeds, timeline lines and network
// analysis rebuilt from the loaded probes.
TEST(DownloadLogRecordTest, ReportHasSpeedsTimelineAndRestoredProbes) {
  util::ResetSizeFormatForTesting();  // the report's size texts are the first of the run
  ProtoValue meta(ProtoValue::kObject);
  for (const wchar_t* domain : {L"10.1.2.3", L"cdn.example.test"}) {
    ProtoValue probe(ProtoValue::kObject);
    probe[L"time"] = 1700000000;
    probe[L"domain"] = domain;
    probe[L"ping"] = L"P";
    probe[L"traceroot"] = L"T";
    probe[L"nslookup"] = L"N";
    meta[L"log"][L"nt"].append(probe);
  }
  DownloadLogRecord record(nullptr);
  record.Load(meta[L"log"]);
  record.AddLine(L"line one");
  // 5242880 bytes over 2000 ms gives 2621440 bytes per second, which prints as "2.50 MB" and "2秒"
  // below.
  record.AddSourceBytes(L"http://a.test/p", 5242880);
  record.AddSourceTime(L"http://a.test/p", 2000);
  record.AddSourceBytes(L"127.0.0.11", 100);  // no time entry: left out
  record.AddSourceBytes(L"127.0.0.12", 7);
  // A source whose time is 0 still appears. Its speed prints as 0 B rather than failing on the
  // division.
  record.AddSourceTime(L"127.0.0.12", 0);

  const ProtoValue report = record.BuildReport();
  ASSERT_EQ(report.size(), 3u);
  const ProtoValue& speeds = report[size_t{0}][L"下载源速度分析"];
  ASSERT_EQ(speeds.size(), 2u);
  EXPECT_EQ(speeds[size_t{0}].string(), L"源:127.0.0.12,下载速度0 B/秒，耗时0秒");
  EXPECT_EQ(speeds[size_t{1}].string(), L"源:http://a.test/p,下载速度2.50 MB/秒，耗时2秒");
  EXPECT_EQ(report[size_t{1}][L"下载日志"][size_t{0}].string(), L"line one");

  const ProtoValue& analysis = report[size_t{2}][L"网络分析"];
  // The Nslookup line appears only for the host name. The numeric address gets only a heading,
  // Ping and TraceRoute.
  ASSERT_EQ(analysis.size(), 7u) << "three lines for the address, four for the name";
  const std::wstring head = analysis[size_t{0}].string();
  ASSERT_EQ(head.front(), L'[');
  // Each heading is '[' followed by the 19-character local time and then ']' and the text, so the
  // time is characters 1 to 19 and the text starts at index 20.
  EXPECT_TRUE(LooksLikeLocalTime(platform::WideToUtf8(head.substr(1, 19))))
      << platform::WideToUtf8(head);
  EXPECT_EQ(head.substr(20), L"]对10.1.2.3网络分析：");
  EXPECT_EQ(analysis[size_t{1}].string(), L"Ping:P");
  EXPECT_EQ(analysis[size_t{2}].string(), L"TraceRoute:T");
  EXPECT_EQ(analysis[size_t{3}].string().substr(20), L"]对cdn.example.test网络分析：");
  EXPECT_EQ(analysis[size_t{6}].string(), L"Nslookup:N");
}

TEST(DownloadLogRecordTest, CompleteDoesNothingUntilTheReportIsWanted) {
  FakeTask task;
  CRefPtr<DownloadLogRecord> record(new DownloadLogRecord(&task));
  int released = 0;
  record->set_release_hook([&released](DownloadLogRecord*) { ++released; });
  // report_wanted is still false here, so Complete neither asks the task, nor builds the log, nor
  // calls the release hook.
  record->Complete();
  EXPECT_EQ(task.calls, 0);
  EXPECT_FALSE(record->info().hasKey(L"log"));
  EXPECT_EQ(released, 0);
  record->report_wanted = true;
  // Two Complete calls show that the task is queried only on the first one, while the release hook
  // runs on each call.
  record->Complete();
  record->Complete();
  EXPECT_EQ(task.calls, 1) << "the task is asked once, then forgotten";
  EXPECT_EQ(record->info()[L"size"].integer(), 5242880);
  EXPECT_EQ(record->info()[L"log"].size(), 3u);
  EXPECT_EQ(released, 2);
}

class DownloadLogTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    // Only the adapter reader is replaced, giving one up adapter with a fixed address, so every
    // uploaded record carries the MAC "02005e102030".
    nettool::SetHostIdentitySourcesForTesting(
        [] {
          nettool::AdapterInfo a;
          a.up = true;
          a.physical_address = std::string("\x02\x00\x5e\x10\x20\x30", 6);
          return std::vector<nettool::AdapterInfo>{a};
        },
        nullptr);
  }
  bool WaitUntilIdle() {
    // Pumps the message loop until the uploader is no longer busy, giving up after 20 seconds and
    // returning false in that case.
    return platform::RunUntilForTesting([] { return !DownloadLog::GetInstance()->busy(); }, 20000);
  }
  // The records of one upload, after checking its sign with OpenSSL's MD5.
  Json::Value CheckedRecords(const mdtest::ReceivedPost& post) {
    // A post must carry exactly the two form fields "data" and "sign". A missing field is read as
    // empty so that the checks below fail instead of throwing.
    EXPECT_EQ(post.fields.size(), 2u);
    const std::string data = post.fields.count("data") ? post.fields.at("data") : "";
    const std::string sign = post.fields.count("sign") ? post.fields.at("sign") : "";
    // The sign is the lowercase hex MD5 of the sign key followed by the data, computed here
    // independently with OpenSSL.
    EXPECT_EQ(sign, OpenSslMd5Hex(std::string(kDownloadLogSignKey) + data));
    std::string altered = data;
    // Flipping one bit in the middle of the data must change DownloadLog::Sign, which shows that
    // the sign covers the content.
    if (!altered.empty()) altered[altered.size() / 2] ^= 1;
    EXPECT_NE(DownloadLog::Sign(altered), sign);
    // The posted JSON text always ends in a newline.
    EXPECT_EQ(data.back(), '\n');
    return ParseJson(data);
  }
};

TEST_F(DownloadLogTest, InitNeedsUrlVersionAndProduct) {
  DownloadLog* log = DownloadLog::GetInstance();
  // Each of the three Init arguments must be non-empty, and a failed Init leaves the log unable to
  // queue.
  EXPECT_FALSE(log->Init(L"", L"1.0", L"p"));
  EXPECT_FALSE(log->Init(L"http://127.0.0.1:9/x", L"", L"p"));
  EXPECT_FALSE(log->Init(L"http://127.0.0.1:9/x", L"1.0", L""));
  log->Add(NewRecord(L"f")->info());
  EXPECT_TRUE(log->records().isNull()) << "without Init nothing is queued";
  EXPECT_FALSE(log->busy());
}

TEST_F(DownloadLogTest, UploadIsASignedFormWithTheEnrichedStyledRecord) {
  mdtest::PostReceiver receiver;
  DownloadLog* log = DownloadLog::GetInstance();
  ASSERT_TRUE(log->Init(platform::Utf8ToWide(receiver.Url("/api/qv/data/rece_download_data")),
                        L"2.1.784", L"mini_downloader"));
  FakeTask task;
  CRefPtr<DownloadLogRecord> record = NewRecord(L"kxinstaller.exe", &task);
  record->info()[L"mac"] = L"caller's";
  record->info()[L"id"] = 9;
  record->AddLine(L"[t] [任务状态] 开始下载");
  record->AddSourceBytes(L"src", 2048);
  record->AddSourceTime(L"src", 1000);
  bool released = false;
  record->set_release_hook([&released](DownloadLogRecord*) { released = true; });
  // With Init done and a report wanted, Complete builds the report, runs the release hook and
  // starts the upload at once, so the log is busy straight after.
  record->Complete();
  EXPECT_TRUE(released);
  EXPECT_TRUE(log->busy());

  const std::vector<mdtest::ReceivedPost> posts = receiver.WaitForPosts(1, 20000);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, "/api/qv/data/rece_download_data");
  EXPECT_NE(posts[0].headers.at("content-type").find("multipart/form-data"), std::string::npos);
  const std::string& data = posts[0].fields.at("data");
  // The data is styled JSON with three-space indents, so a member of the first record sits at six
  // spaces on its own line.
  EXPECT_EQ(data.rfind("[\n   {\n", 0), 0u) << "styled: indented, one member per line\n" << data;
  EXPECT_NE(data.find("\n      \"file_name\" : \"kxinstaller.exe\",\n"), std::string::npos) << data;
  const Json::Value records = CheckedRecords(posts[0]);
  ASSERT_EQ(records.size(), 1u);
  const Json::Value& r = records[0];
  EXPECT_EQ(r["file_name"].asString(), "kxinstaller.exe");
  EXPECT_EQ(r["size"].asInt64(), 5242880);
  EXPECT_EQ(r["upload_platform"].asString(), "PC");
  EXPECT_EQ(r["product_id"].asString(), "mini_downloader");
  EXPECT_EQ(r["version"].asString(), "2.1.784");
  EXPECT_EQ(r["mac"].asString(), "02005e102030") << "identity members overwrite the caller's";
  // The caller's id is replaced by 0 along with the other identity members.
  EXPECT_EQ(r["id"].asInt(), 0);
  EXPECT_EQ(r["login_ip"].asString(), nettool::GetLocalIp());
  EXPECT_FALSE(r["login_ip"].asString().empty());
  EXPECT_TRUE(LooksLikeLocalTime(r["ftime"].asString())) << r["ftime"].asString();
  const std::string os = r["os"].asString();
  ASSERT_GE(os.size(), 4u);
  EXPECT_TRUE(os.ends_with(" x64") || os.ends_with(" x32")) << os;
  EXPECT_TRUE(os.starts_with("Microsoft Windows")) << os;
  ASSERT_EQ(r["log"].size(), 3u);
  EXPECT_EQ(Strings(r["log"][0]["下载源速度分析"]),
            (std::vector<std::string>{"源:src,下载速度2.00 KB/秒，耗时1秒"}));
  EXPECT_EQ(Strings(r["log"][1]["下载日志"]),
            (std::vector<std::string>{"[t] [任务状态] 开始下载"}));
  // No probes were loaded, so the network analysis section is null or empty.
  EXPECT_TRUE(r["log"][2]["网络分析"].isNull() || r["log"][2]["网络分析"].empty());
  EXPECT_TRUE(WaitUntilIdle());
}

TEST_F(DownloadLogTest, RecordsFinishingDuringAnUploadGoOutTogetherWithTheNextOne) {
  mdtest::PostReceiver receiver;
  DownloadLog* log = DownloadLog::GetInstance();
  ASSERT_TRUE(log->Init(platform::Utf8ToWide(receiver.Url("/up")), L"1.0", L"p"));
  // The first completion starts an upload immediately.
  NewRecord(L"a")->Complete();
  ASSERT_TRUE(log->busy());
  NewRecord(L"b")->Complete();
  NewRecord(L"c")->Complete();
  // b and c are held in the queue while a's post is in flight instead of starting posts of their
  // own.
  EXPECT_EQ(log->records().size(), 2u) << "waiting while the first upload is in flight";
  ASSERT_TRUE(WaitUntilIdle());
  // Once the log is idle, d's completion sends the held records together with it in arrival order,
  // so the second post has b, c and d.
  NewRecord(L"d")->Complete();
  const std::vector<mdtest::ReceivedPost> posts = receiver.WaitForPosts(2, 20000);
  ASSERT_EQ(posts.size(), 2u);
  const Json::Value first = CheckedRecords(posts[0]);
  const Json::Value second = CheckedRecords(posts[1]);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["file_name"].asString(), "a");
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0]["file_name"].asString(), "b");
  EXPECT_EQ(second[1]["file_name"].asString(), "c");
  EXPECT_EQ(second[2]["file_name"].asString(), "d");
  EXPECT_TRUE(WaitUntilIdle());
}

TEST_F(DownloadLogTest, AFileCompleteBeforeAnyDownloadIsNeverUploaded) {
  mdtest::PostReceiver receiver;
  DownloadLog* log = DownloadLog::GetInstance();
  ASSERT_TRUE(log->Init(platform::Utf8ToWide(receiver.Url("/up")), L"1.0", L"p"));
  CRefPtr<DownloadLogRecord> done_before = NewRecord(L"already");
  done_before->already_complete = true;
  // A file that was already complete still gets its report built but is never queued, so nothing
  // becomes busy.
  done_before->Complete();
  EXPECT_TRUE(done_before->info().hasKey(L"log")) << "the report is still built";
  EXPECT_FALSE(log->busy());
  EXPECT_TRUE(log->records().empty());
  NewRecord(L"fresh")->Complete();
  const std::vector<mdtest::ReceivedPost> posts = receiver.WaitForPosts(1, 20000);
  ASSERT_EQ(posts.size(), 1u);
  const Json::Value records = CheckedRecords(posts[0]);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["file_name"].asString(), "fresh");
  EXPECT_TRUE(WaitUntilIdle());
}

TEST_F(DownloadLogTest, AnErrorAnswerIsOnlyLogged) {
  mdtest::PostReceiver receiver;
  // The receiver answers every post with status 503.
  receiver.SetResponse(503, "busy");
  DownloadLog* log = DownloadLog::GetInstance();
  ASSERT_TRUE(log->Init(platform::Utf8ToWide(receiver.Url("/up")), L"1.0", L"p"));
  NewRecord(L"a")->Complete();
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(receiver.Posts().size(), 1u);
  // A failed post discards its records rather than keeping them for another try.
  EXPECT_TRUE(log->records().empty()) << "the record is gone, not kept for a retry";
  // With nothing queued, Send returns false.
  EXPECT_FALSE(log->Send());
}

}  // namespace
}  // namespace reporttest
