/*
 * Tests the analytics service, which turns each event record into one tab-separated line following
 * a column list, queues the lines as pending, and on Send posts them as one compact JSON array.
 * Each array element is an envelope holding an empty headers object and, as body, the uppercase
 * hex of that line enciphered with the shared DES key. Only one post can be in flight at a time:
 * events added meanwhile wait for the next Send or for Flush. The service is a shared instance, so
 * every test first fixes the host identity hook and then resets the instance and sets its URL.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "nettool/host_identity.h"
#include "platform/message_loop.h"
#include "platform/text.h"
#include "reporting/big_data_log.h"
#include "tests/reporting/report_fixture.h"
#include "tests/support/post_receiver.h"
#include "tests/support/silent_listener.h"

namespace reporttest {
namespace {

// Lowercase hex of the six adapter bytes set below; it is expected as the eighth field of an
// install line.
constexpr const char* kFixedMac = "0a1b2c3d4e5f";

// The analytics service takes the MAC once, when it is built; give it a known one and a
// service built after it.
BigDataLog* ServiceWithFixedMac(const std::string& url) {
  nettool::SetHostIdentitySourcesForTesting(
      [] {
        nettool::AdapterInfo a;
        a.up = true;
        a.physical_address = std::string("\x0a\x1b\x2c\x3d\x4e\x5f", 6);
        return std::vector<nettool::AdapterInfo>{a};
      },
      nullptr);
  // The instance is shared by every test; ResetForTesting clears what an earlier test left queued
  // or in flight before the new URL is set.
  BigDataLog* log = BigDataLog::GetInstance();
  log->ResetForTesting();
  // An empty URL makes the service refuse every event, as AnEmptyUrlQueuesAndPostsNothing shows.
  log->SetUrl(platform::Utf8ToWide(url));
  return log;
}

// The deciphered event lines of one posted document, checking the envelope on the way.
std::vector<std::string> DecipherDocument(const mdtest::ReceivedPost& post) {
  EXPECT_EQ(post.headers.at("content-type"), "application/json;charset=utf-8");
  EXPECT_FALSE(post.body.empty());
  if (post.body.empty()) return {};
  EXPECT_EQ(post.body.back(), '\n') << "the compact writer ends the document with a line feed";
  // No spaces anywhere in the body: the writer must be compact, not styled.
  EXPECT_EQ(post.body.find(' '), std::string::npos) << post.body;
  const Json::Value document = ParseJson(post.body);
  EXPECT_TRUE(document.isArray());
  std::vector<std::string> lines;
  for (const Json::Value& envelope : document) {
    EXPECT_EQ(envelope.getMemberNames(), (std::vector<std::string>{"body", "headers"}));
    EXPECT_TRUE(envelope["headers"].isObject() && envelope["headers"].empty());
    const std::string hex = envelope["body"].asString();
    // Only uppercase hex digits are accepted, so lowercase output would fail here.
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
    // The decipher step removes the padding, so each returned line is the exact text that
    // BuildEventLine produced.
    lines.push_back(OpenSslDesDecrypt(FromHex(hex), kBigDataDesKey));
  }
  return lines;
}

// Returns whether busy() cleared within 20 seconds; tests that end with a post in flight use it so
// the next test starts idle.
bool WaitUntilIdle(BigDataLog* log) {
  return platform::RunUntilForTesting([log] { return !log->busy(); }, 20000);
}

TEST(EventLineTest, FieldsFollowTheColumnsAndTheKindOfEachMember) {
  struct Case {
    const char* name;
    ProtoValue value;
    std::string field;
  };
  ProtoValue object(ProtoValue::kObject);
  object[L"edition_type"] = L"a";
  object[L"client_type"] = 1;
  ProtoValue mixed(ProtoValue::kObject);
  mixed[L"s"] = L"中文";
  mixed[L"r"] = 2.9;
  mixed[L"n"] = -2.9;
  mixed[L"arr"] = ProtoValue(ProtoValue::kArray);
  mixed[L"bin"] = ProtoValue::Binary("xy");
  mixed[L"obj"] = object;
  ProtoValue extreme(ProtoValue::kObject);
  // Out-of-range reals are clamped: 1e30 becomes the int64 maximum 9223372036854775807 and NaN
  // becomes 0. Within an object, 2.9 and -2.9 are cut towards zero, to 2 and -2.
  extreme[L"big"] = 1e30;
  extreme[L"nan"] = std::numeric_limits<double>::quiet_NaN();
  ProtoValue array(ProtoValue::kArray);
  array.append(1);
  const std::vector<Case> cases = {
      {"string as UTF-8", ProtoValue(L"凯摩 x"), "\xE5\x87\xAF\xE6\x91\xA9 x"},
      {"integer in decimal", ProtoValue(int64_t{-9000000000}), "-9000000000"},
      {"object members in key order", object, "client_type:1,edition_type:a"},
      {"reals cut towards zero, other kinds skipped", mixed, "n:-2,r:2,s:\xE4\xB8\xAD\xE6\x96\x87"},
      {"reals out of range stay in range", extreme, "big:9223372036854775807,nan:0"},
      {"empty object", ProtoValue(ProtoValue::kObject), ""},
      {"null", ProtoValue(), ""},
      {"real", ProtoValue(2.5), ""},
      {"array", array, ""},
      {"binary", ProtoValue::Binary("ab"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtoValue record(ProtoValue::kObject);
    record[L"first"] = L"A";
    record[L"middle"] = c.value;
    record[L"last"] = 9;
    // The column "absent" is not in the record and yields an empty field, hence the double tab
    // before 9.
    EXPECT_EQ(BigDataLog::BuildEventLine(record, {L"first", L"middle", L"absent", L"last"}),
              "A\t" + c.field + "\t\t9");
  }
}

TEST(EventLineTest, AFourteenthFieldIsEmptyWithoutStatsCol) {
  ProtoValue record(ProtoValue::kObject);
  record[L"event_id"] = L"qv_install";
  const std::vector<std::string> fields =
      SplitTabs(BigDataLog::BuildEventLine(record, kPlatformEventColumns));
  // With the platform column list, event_id lands in field 10 and stats_col in field 13, which is
  // empty here because the record has no stats_col; the download-install list has only 11 columns.
  ASSERT_EQ(fields.size(), 14u);
  EXPECT_EQ(fields[10], "qv_install");
  EXPECT_EQ(fields[13], "");
  EXPECT_EQ(SplitTabs(BigDataLog::BuildEventLine(record, kDownloadInstallColumns)).size(), 11u);
}

class BigDataLogTest : public ReportTest {};

TEST_F(BigDataLogTest, PostedEventsDecipherToTheirLinesFieldByField) {
  mdtest::PostReceiver receiver;
  BigDataLog* log = ServiceWithFixedMac(receiver.Url("/bigdata/collect"));

  ProtoValue install(ProtoValue::kObject);
  install[L"info_version"] = L"2.1.784";
  install[L"ftime"] = L"1999-01-01 00:00:00";
  install[L"stats_col"][L"edition_type"] = L"a";
  install[L"stats_col"][L"channel_type"] = L"x";
  install[L"stats_col"][L"channel_id"] = 7;
  // The service stamps its own local time over the caller's ftime, sets event_id, and merges
  // client_type:1 into stats_col, which is written as key:value pairs in key order.
  ASSERT_TRUE(log->AddInstallEvent(install));
  // Only a copy is filled in; the caller's object stays as it was.
  EXPECT_FALSE(install.hasKey(L"event_id")) << "the caller's record is not changed";

  ProtoValue platform_event(ProtoValue::kObject);
  platform_event[L"event_type"] = 7;
  platform_event[L"logname"] = L"caller's";
  platform_event[L"uid"] = 42;
  ASSERT_TRUE(log->AddPlatformEvent(platform_event));

  // Lines of 16 and 15 bytes: a whole block of padding, and one byte of it.
  ProtoValue sixteen(ProtoValue::kObject), fifteen(ProtoValue::kObject);
  sixteen[L"a"] = L"0123456789abcdef";
  fifteen[L"a"] = L"0123456789abcde";
  ASSERT_TRUE(log->AddEvent(sixteen, {L"a"}));
  ASSERT_TRUE(log->AddEvent(fifteen, {L"a"}));

  // Send moves every pending line into one post, so pending becomes null while busy stays true
  // until the post ends.
  ASSERT_TRUE(log->Send());
  EXPECT_TRUE(log->busy());
  EXPECT_TRUE(log->pending().isNull());
  const std::vector<mdtest::ReceivedPost> posts = receiver.WaitForPosts(1, 20000);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, "/bigdata/collect");
  const std::vector<std::string> lines = DecipherDocument(posts[0]);
  ASSERT_EQ(lines.size(), 4u);

  const std::vector<std::string> f = SplitTabs(lines[0]);
  ASSERT_EQ(f.size(), 14u) << lines[0];
  EXPECT_TRUE(LooksLikeLocalTime(f[0])) << f[0];
  EXPECT_NE(f[0], "1999-01-01 00:00:00");
  const std::vector<std::string> expected_rest = {
      "",
      "d_event_qiulan_5.2",
      "1",
      "2.1.784",
      "0",
      "3",
      kFixedMac,
      "5",
      "2",
      "qv_install",
      "1",
      "",
      "channel_id:7,channel_type:x,client_type:1,edition_type:a"};
  EXPECT_EQ(std::vector<std::string>(f.begin() + 1, f.end()), expected_rest);

  const std::vector<std::string> g = SplitTabs(lines[1]);
  ASSERT_EQ(g.size(), 14u) << lines[1];
  // Platform events always get the service's own logname and a uid of 0, while a caller-set
  // event_type is kept.
  EXPECT_EQ(g[2], "d_event_qiulan_5.2") << "logname is always overwritten";
  EXPECT_EQ(g[3], "7") << "a caller's event_type survives";
  EXPECT_EQ(g[5], "0") << "uid is always 0";
  EXPECT_EQ(g[13], "") << "no stats_col, empty last field";

  EXPECT_EQ(lines[2], "0123456789abcdef");
  EXPECT_EQ(lines[3], "0123456789abcde");
  const Json::Value document = ParseJson(posts[0].body);
  // DES pads to 8-byte blocks: 16 bytes take a full 8-byte pad, giving 24 bytes or 48 hex digits;
  // 15 bytes take 1 pad byte, giving 16 bytes or 32 hex digits.
  EXPECT_EQ(document[2]["body"].asString().size(), 48u);
  EXPECT_EQ(document[3]["body"].asString().size(), 32u);

  EXPECT_TRUE(WaitUntilIdle(log));
}

TEST_F(BigDataLogTest, EventsAddedDuringAPostGoOutTogetherWithTheNextSend) {
  mdtest::PostReceiver receiver;
  BigDataLog* log = ServiceWithFixedMac(receiver.Url("/c"));
  ProtoValue first(ProtoValue::kObject), second(ProtoValue::kObject), third(ProtoValue::kObject);
  first[L"a"] = L"first";
  second[L"a"] = L"second";
  third[L"a"] = L"third";
  ASSERT_TRUE(log->AddEvent(first, {L"a"}));
  ASSERT_TRUE(log->Send());
  ASSERT_TRUE(log->AddEvent(second, {L"a"}));
  ASSERT_TRUE(log->AddEvent(third, {L"a"}));
  // A second Send is refused while the first post runs, and the two new lines stay pending.
  EXPECT_FALSE(log->Send()) << "a post is in flight";
  ASSERT_TRUE(WaitUntilIdle(log));
  // Going idle sends nothing by itself; the queued lines wait for an explicit Send.
  EXPECT_EQ(log->pending().size(), 2u);
  ASSERT_TRUE(log->Send());
  const std::vector<mdtest::ReceivedPost> posts = receiver.WaitForPosts(2, 20000);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(DecipherDocument(posts[0]), (std::vector<std::string>{"first"}));
  EXPECT_EQ(DecipherDocument(posts[1]), (std::vector<std::string>{"second", "third"}));
  EXPECT_TRUE(WaitUntilIdle(log));
  EXPECT_FALSE(log->Send()) << "nothing is pending";
}

// The end of a run: what was queued behind a post in flight still goes out, and a receiver
// that never answers holds the end up only for the given time.
TEST_F(BigDataLogTest, FlushSendsWhatWaitsBehindAPostAndIsBounded) {
  mdtest::PostReceiver receiver;
  BigDataLog* log = ServiceWithFixedMac(receiver.Url("/c"));
  ProtoValue channel(ProtoValue::kObject), state(ProtoValue::kObject);
  channel[L"a"] = L"channel";
  state[L"a"] = L"install-state";
  ASSERT_TRUE(log->AddEvent(channel, {L"a"}));
  ASSERT_TRUE(log->Send());
  ASSERT_TRUE(log->AddEvent(state, {L"a"}));
  // Flush waits out the post in flight, then posts the queued line, and returns true only when
  // nothing is left to send.
  EXPECT_TRUE(log->Flush(20000));
  EXPECT_FALSE(log->busy());
  const std::vector<mdtest::ReceivedPost> posts = receiver.WaitForPosts(2, 1000);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(DecipherDocument(posts[1]), (std::vector<std::string>{"install-state"}));
  EXPECT_TRUE(log->Flush(0)) << "nothing left";

  mdtest::SilentListener silent;
  log->SetUrl(platform::Utf8ToWide(silent.Url("/c")));
  ASSERT_TRUE(log->AddEvent(state, {L"a"}));
  // The silent listener never answers, so Flush gives up after 300 ms and returns false with the
  // post still pending.
  EXPECT_FALSE(log->Flush(300));
  EXPECT_TRUE(log->busy()) << "the post is still waiting for its connection";
  log->Release();
}

TEST_F(BigDataLogTest, AnEmptyUrlQueuesAndPostsNothing) {
  BigDataLog* log = ServiceWithFixedMac("");
  ProtoValue record(ProtoValue::kObject);
  // With no URL, nothing is queued, and both add calls report failure.
  EXPECT_FALSE(log->AddInstallEvent(record));
  EXPECT_FALSE(log->AddEvent(record, kPlatformEventColumns));
  EXPECT_TRUE(log->pending().isNull());
  EXPECT_FALSE(log->Send());
  EXPECT_FALSE(log->busy());
}

TEST_F(BigDataLogTest, RecordsThatAreNotObjectsAreRefused) {
  BigDataLog* log = ServiceWithFixedMac("http://127.0.0.1:9/x");
  EXPECT_FALSE(log->AddEvent(ProtoValue(5), kPlatformEventColumns));
  EXPECT_FALSE(log->AddEvent(ProtoValue(L"text"), kPlatformEventColumns));
  EXPECT_TRUE(log->pending().isNull());
  // A null record is treated as an empty object and queued as one line; numbers and strings are
  // rejected.
  EXPECT_TRUE(log->AddEvent(ProtoValue(), kPlatformEventColumns)) << "null counts as empty";
  EXPECT_EQ(log->pending().size(), 1u);
}

// A receiver that answers errors, or is not there at all: the post ends, busy clears, and the
// events are gone (nothing is retried by the service).
TEST_F(BigDataLogTest, FailedPostsAreOnlyLoggedAndNotRepeated) {
  mdtest::PostReceiver receiver;
  receiver.SetResponse(500, "broken");
  BigDataLog* log = ServiceWithFixedMac(receiver.Url("/c"));
  ProtoValue record(ProtoValue::kObject);
  record[L"a"] = L"x";
  ASSERT_TRUE(log->AddEvent(record, {L"a"}));
  ASSERT_TRUE(log->Send());
  ASSERT_TRUE(WaitUntilIdle(log));
  // A 500 answer still ends the post and clears busy; the lines are dropped rather than requeued,
  // so the next Send has nothing to post.
  EXPECT_EQ(receiver.Posts().size(), 1u) << "an HTTP error is not retried";
  EXPECT_FALSE(log->Send());

  // Once the receiver is stopped, connections are refused; the post still ends, and its lines do
  // not return to pending.
  receiver.Stop();
  ASSERT_TRUE(log->AddEvent(record, {L"a"}));
  ASSERT_TRUE(log->Send());
  EXPECT_TRUE(log->busy());
  ASSERT_TRUE(WaitUntilIdle(log)) << "a refused connection ends the post";
  EXPECT_TRUE(log->pending().isNull());
}

}  // namespace
}  // namespace reporttest
