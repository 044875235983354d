/*
 * Checks the test servers against independent clients. RawExchange reads the exact bytes that each
 * MisbehavingServer path mode writes, and how the connection ends. RunCurl drives the server the
 * way an ordinary HTTP client does, and Requests() shows what the server logged. The mode comes
 * from the target's path, and its parameters come from the query: size, cut, status, times, rate
 * and seed. Further tests check that destroying the server ends its process and that
 * SilentListener leaves connection attempts hanging.
 */
#include "tests/support/misbehaving_server.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/deterministic_content.h"
#include "tests/support/silent_listener.h"
#include "tests/support_selftest/raw_exchange.h"
#include "tests/support_selftest/selftest_util.h"

namespace mdtest {
namespace {

using End = RawReply::End;
// This is how long RawExchange waits without a new byte before it reports kTimedOut. Rows that
// leave the connection open end this way, so each of them costs at least this much time.
constexpr auto kQuiet = std::chrono::milliseconds(700);

// Builds a minimal GET and adds a Range header only when one is given. For example, Get("/x",
// "bytes=0-9") gives "GET /x HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n", and the final blank
// line ends the head.
std::string Get(const std::string& target, const std::string& range = "") {
  std::string r = "GET " + target + " HTTP/1.1\r\nHost: x\r\n";
  if (!range.empty()) r += "Range: " + range + "\r\n";
  return r + "\r\n";
}

// Returns everything after the first blank line. A reply that never finished its head yields an
// empty string, so it compares equal to an empty expected body.
std::string BodyOf(const std::string& reply) {
  const size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : reply.substr(at + 4);
}

TEST(MisbehavingServerTest, EachModePutsWhatItClaimsOnTheWire) {
  MisbehavingServer server;
  // Offset 0, length 1000, seed 0. The rows expect targets that carry no seed parameter to serve
  // exactly this stream.
  const std::string body1000 = DeterministicBytes(0, 1000, 0);
  // One row per mode: what to send, how the connection must end, and what the reply must contain.
  struct Case {
    std::string target, range;
    End end;
    std::string status_line_prefix;  // empty: not checked
    std::string body;                // checked when status_line_prefix is set
    std::string header_piece;        // a byte sequence the head must contain
  };
  // Worked rows: wrong-length answers a 100-byte range with Content-Length 200, which is the first
  // 100 real bytes and then 100 zero bytes. short-body sends 500 of 1000 bytes and closes.
  // stall-mid-body with cut=300 sends 300 bytes and then goes quiet.
  const Case cases[] = {
      {"/ok/a?size=1000", "bytes=10-19", End::kTimedOut, "HTTP/1.1 206", body1000.substr(10, 10),
       "Content-Range: bytes 10-19/1000\r\n"},
      {"/ok/a?size=1000", "bytes=2000-", End::kTimedOut, "HTTP/1.1 416", "", ""},
      {"/ignore-range/a?size=1000", "bytes=10-19", End::kTimedOut, "HTTP/1.1 200", body1000,
       "Content-Length: 1000\r\n"},
      {"/wrong-length/a?size=1000", "bytes=0-99", End::kTimedOut, "HTTP/1.1 206",
       body1000.substr(0, 100) + std::string(100, '\0'), "Content-Length: 200\r\n"},
      {"/stall-after-headers/a?size=1000", "", End::kTimedOut, "HTTP/1.1 200", "",
       "Content-Length: 1000\r\n"},
      {"/stall-mid-body/a?size=1000&cut=300", "", End::kTimedOut, "HTTP/1.1 200",
       body1000.substr(0, 300), ""},
      {"/short-body/a?size=1000", "", End::kClosed, "HTTP/1.1 200", body1000.substr(0, 500),
       "Content-Length: 1000\r\n"},
      {"/not-found/a", "", End::kTimedOut, "HTTP/1.1 404", "no such thing here",
       "Content-Length: 18\r\n"},
      {"/not-found-no-length/a", "", End::kClosed, "HTTP/1.1 404", "no such thing here", ""},
      {"/status/a?status=503", "", End::kTimedOut, "HTTP/1.1 503", "something went wrong", ""},
      {"/redirect/a?to=/ok/b", "", End::kTimedOut, "HTTP/1.1 302", "", "Location: /ok/b\r\n"},
      {"/garbage-status/a", "", End::kClosed, "SPLAT 12", "body", ""},
      {"/no-colon-header/a?size=10", "", End::kTimedOut, "HTTP/1.1 200", body1000.substr(0, 10),
       "\r\nThisHeaderHasNoColon\r\n"},
      {"/non-utf8-header/a?size=10", "", End::kTimedOut, "HTTP/1.1 200", body1000.substr(0, 10),
       "X-Bytes: \xff\xfe\xc3\x28"},
      {"/huge-header/a?size=10&cut=300000", "", End::kTimedOut, "HTTP/1.1 200",
       body1000.substr(0, 10), "X-Huge: " + std::string(300000, 'a') + "\r\n"},
      {"/close/a", "", End::kClosed, "", "", ""},
      {"/reset/a", "", End::kReset, "", "", ""},
  };
  // Each row opens a fresh connection. SCOPED_TRACE tags any failure with the row's target.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto reply = RawExchange("127.0.0.1", server.port(), Get(c.target, c.range), kQuiet);
    EXPECT_EQ(reply.end, c.end);
    // Only the close and reset rows leave the prefix empty, and they must put no byte at all on
    // the wire.
    if (c.status_line_prefix.empty()) {
      EXPECT_EQ(reply.bytes, "");
      continue;
    }
    // rfind from position 0 can only match at the start, so this is a prefix test. Only 200 bytes
    // are printed on failure because the huge-header reply exceeds 300000 bytes.
    EXPECT_EQ(reply.bytes.rfind(c.status_line_prefix, 0), 0u) << reply.bytes.substr(0, 200);
    EXPECT_EQ(BodyOf(reply.bytes), c.body);
    EXPECT_NE(reply.bytes.find(c.header_piece), std::string::npos);
  }

  // A reset after 500 body bytes. The bytes that arrived before the reset must still be returned
  // alongside kReset.
  const auto reset =
      RawExchange("127.0.0.1", server.port(), Get("/reset-mid-body/a?size=1000"), kQuiet);
  EXPECT_EQ(reset.end, End::kReset);
  EXPECT_EQ(BodyOf(reset.bytes), body1000.substr(0, 500));
}

TEST(MisbehavingServerTest, MisbehavesOnlyAsOftenAsAskedAndLogsRequests) {
  TempDir scratch;
  MisbehavingServer server;
  // times=1 limits the misbehaviour to the first request. size and seed fix the content, so the
  // second, ranged answer can be compared byte for byte.
  const std::string url = server.Url("/status/pkg?status=500&times=1&size=64&seed=4");
  const auto first = RunCurl(scratch, {"-w", "|%{http_code}", "-A", "agent/1", url});
  // This runs as a separate curl process, so it arrives on its own connection, which the last
  // check confirms.
  const auto second = RunCurl(scratch, {"-w", "|%{http_code}", "-r", "8-15", url});
  EXPECT_NE(first.console.find("|500"), std::string::npos);
  EXPECT_NE(second.console.find("|206"), std::string::npos);
  // The range 8-15 is inclusive: 8 bytes starting at offset 8 of the seed-4 stream.
  EXPECT_EQ(second.body, DeterministicBytes(8, 8, 4));

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/status/pkg?status=500&times=1&size=64&seed=4");
  EXPECT_EQ(requests[0].user_agent, "agent/1");
  EXPECT_TRUE(requests[0].misbehaved);
  EXPECT_EQ(requests[1].range, "bytes=8-15");
  EXPECT_FALSE(requests[1].misbehaved);
  EXPECT_NE(requests[0].connection, requests[1].connection);
}

TEST(MisbehavingServerTest, TricklesAtTheAskedRateAndKeepsConnectionsAlive) {
  TempDir scratch;
  MisbehavingServer server;
  const auto started = std::chrono::steady_clock::now();
  // The elapsed-time lower bound shows that the rate parameter really slowed delivery, while the
  // body check shows no byte was lost.
  const auto slow = RunCurl(scratch, {server.Url("/trickle/x?size=1500&rate=2000")});
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600));
  EXPECT_EQ(slow.body, DeterministicBytes(0, 1500, 0));

  // One curl process given two URLs on the same server reuses its connection, so requests 1 and 2
  // must share a connection number.
  RunCurl(scratch, {server.Url("/ok/a"), server.Url("/ok/b")});
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].connection, requests[2].connection);
}

TEST(MisbehavingServerTest, StopsLeavingNoProcess) {
  TempDir scratch;
  auto server = std::make_unique<MisbehavingServer>();
  // The pid and URL are read before the object that supplies them is destroyed.
  const int pid = server->pid();
  const std::string url = server->Url("/ok/a");
  // Destruction must end the server process and free the port, so curl then fails to connect with
  // exit 7.
  server.reset();
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_EQ(RunCurl(scratch, {url}).exit_code, 7);
}

TEST(SilentListenerTest, LeavesConnectionAttemptsUnanswered) {
  TempDir scratch;
  SilentListener silent;
  const auto started = std::chrono::steady_clock::now();
  // The 1 s connect timeout bounds the wait. Exit 28 after at least 900 ms shows the attempt hung
  // rather than being refused at once.
  const auto r = RunCurl(scratch, {"--connect-timeout", "1", silent.Url("/x")});
  EXPECT_EQ(r.exit_code, 28) << r.console;  // timed out, not refused (7)
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
}

}  // namespace
}  // namespace mdtest
