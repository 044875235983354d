/*
 * Exercises the deterministic content helpers and the NginxServer fixture. The first test covers
 * reproducible byte streams and the file checks built on them. The others configure real nginx
 * instances through Options, MakeFile, WriteFile and AddLocation, call Start, send requests with
 * curl and read AccessLog. They cover several listen addresses, ranges, connection reuse,
 * per-location rate limits, redirects, fixed answers and TLS from a throwaway CA. They also cover
 * stopping and restarting on the same port, and the error raised when nginx cannot bind. Each test
 * that adds files or locations does so before calling Start.
 */
#include "tests/support/nginx_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/deterministic_content.h"
#include "tests/support/loopback_port.h"
#include "tests/support/throwaway_ca.h"
#include "tests/support_selftest/selftest_util.h"

namespace mdtest {
namespace {

TEST(DeterministicContentTest, IsReproduciblePositionDependentAndChecked) {
  EXPECT_EQ(DeterministicBytes(0, 64, 7), DeterministicBytes(0, 64, 7));
  // A different seed must change the stream.
  EXPECT_NE(DeterministicBytes(0, 64, 7), DeterministicBytes(0, 64, 8));
  // Any slice equals the same range of the whole stream, across word boundaries.
  EXPECT_EQ(DeterministicBytes(13, 30, 7), DeterministicBytes(0, 64, 7).substr(13, 30));
  // Equal-sized blocks at different offsets differ, so a misplaced block is visible.
  EXPECT_NE(DeterministicBytes(0, 4096, 1), DeterministicBytes(4096, 4096, 1));

  // 3 * 1048576 + 5 is 3145733 bytes, which ends five bytes past a whole MiB, so the file's tail
  // is a short partial block.
  TempDir dir;
  WriteDeterministicFile(dir / "f", 3 * 1048576 + 5, 2);
  // FirstMismatch returns -1 on a full match, and otherwise returns the first offset that differs,
  // length included. Expecting 3145734 bytes fails at 3145733, where the file ends. Expecting
  // 3145732 fails at 3145732, the first extra byte.
  EXPECT_EQ(FirstMismatch(dir / "f", 3 * 1048576 + 5, 2), -1);
  EXPECT_EQ(FirstMismatch(dir / "f", 3 * 1048576 + 6, 2), 3 * 1048576 + 5);  // file too short
  EXPECT_EQ(FirstMismatch(dir / "f", 3 * 1048576 + 4, 2), 3 * 1048576 + 4);  // file too long
  // The MD5 of the file must equal the MD5 of the same stream built in memory.
  EXPECT_EQ(FileMd5Hex(dir / "f"), Md5Hex(DeterministicBytes(0, 3 * 1048576 + 5, 2)));
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(NginxServerTest, ServesFilesAndRangesOnSeveralAddressesAndLogsThem) {
  TempDir scratch;
  // nginx listens on three loopback addresses. Url's second argument picks which one a request
  // goes to, and the log records it as server_address.
  NginxServer server(NginxServer::Options{.addresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3"}});
  server.MakeFile("pkg/a.bin", 100000, 3);
  server.Start();

  const auto whole = RunCurl(scratch, {server.Url("/pkg/a.bin", "127.0.0.2")});
  ASSERT_EQ(whole.exit_code, 0) << whole.console;
  EXPECT_EQ(whole.body, DeterministicBytes(0, 100000, 3));

  const auto ranged = RunCurl(
      scratch, {"-w", "%{http_code}", "-r", "1000-1999", server.Url("/pkg/a.bin", "127.0.0.3")});
  ASSERT_EQ(ranged.exit_code, 0) << ranged.console;
  EXPECT_EQ(ranged.body, DeterministicBytes(1000, 1000, 3));

  // Two requests on one connection: same connection number, second request on it.
  const auto reused = RunCurl(scratch, {server.Url("/pkg/a.bin"), server.Url("/missing")});
  EXPECT_EQ(reused.exit_code, 0);

  const auto log = server.AccessLog();
  // Four entries in request order: the whole file, the range, and then the two requests of the
  // reused connection.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].server_address, "127.0.0.2");
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(log[0].body_bytes_sent, 100000u);
  EXPECT_EQ(log[1].server_address, "127.0.0.3");
  EXPECT_EQ(log[1].status, 206);
  EXPECT_EQ(log[1].range, "bytes=1000-1999");
  EXPECT_EQ(log[1].uri, "/pkg/a.bin");
  EXPECT_EQ(log[2].connection, log[3].connection);
  // connection_requests counts the requests served on that connection so far, so the 404 is the
  // second one.
  EXPECT_EQ(log[3].connection_requests, 2u);
  EXPECT_EQ(log[3].status, 404);
  EXPECT_EQ(log[3].server_port, server.port());
}

TEST(NginxServerTest, RateLimitsRedirectsAndFixedAnswersPerLocation) {
  TempDir scratch;
  NginxServer other;
  other.WriteFile("final.txt", "arrived");
  other.Start();

  NginxServer server;
  server.MakeFile("slow/big.bin", 250000);
  // match takes nginx location syntax: "/slow/" is a prefix and "= /x" is an exact path.
  // limit_rate throttles the response, and return_status with return_target gives a redirect or a
  // fixed answer.
  server.AddLocation({.match = "/slow/", .limit_rate = "100k"});
  server.AddLocation({.match = "= /hop1", .return_status = 302, .return_target = "/hop2"});
  // The second hop points at the other server's full URL, so following the chain crosses from one
  // server to the other.
  server.AddLocation(
      {.match = "= /hop2", .return_status = 302, .return_target = other.Url("/final.txt")});
  server.AddLocation({.match = "= /broken", .return_status = 503, .return_target = "down"});
  server.Start();

  const auto started = std::chrono::steady_clock::now();
  const auto slow = RunCurl(scratch, {server.Url("/slow/big.bin")});
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(slow.exit_code, 0) << slow.console;
  EXPECT_EQ(slow.body.size(), 250000u);
  // nginx sends the first second's worth at once, then 100 KiB/s: about 1.4 s in all.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));

  // -L makes curl follow /hop1, then /hop2, then the other server. The final body shows that both
  // redirects were honoured.
  const auto chain = RunCurl(scratch, {"-L", server.Url("/hop1")});
  ASSERT_EQ(chain.exit_code, 0) << chain.console;
  EXPECT_EQ(chain.body, "arrived");
  // This server logs the slow download first, then /hop1 as entry 1 with 302, then /hop2.
  ASSERT_GE(server.AccessLog().size(), 3u);
  EXPECT_EQ(server.AccessLog()[1].status, 302);

  // For a non-redirect status, nginx's return sends return_target as the body text.
  const auto broken = RunCurl(scratch, {"-w", "|%{http_code}", server.Url("/broken")});
  EXPECT_EQ(broken.body, "down");
  EXPECT_NE(broken.console.find("|503"), std::string::npos) << broken.console;
}

TEST(NginxServerTest, ServesTlsWithACertificateOfTheThrowawayCa) {
  TempDir scratch;
  ThrowawayCa ca;
  // With tls_ca set, the server speaks HTTPS using a certificate from that CA for the listed
  // names. The by-address request succeeding shows that the certificate also covers 127.0.0.1.
  NginxServer server(NginxServer::Options{.tls_ca = &ca, .tls_names = {"pkg.test"}});
  server.WriteFile("x.txt", "secret");
  server.Start();
  ASSERT_EQ(server.Url("/x.txt").rfind("https://127.0.0.1:", 0), 0u);

  const auto by_address =
      RunCurl(scratch, {"--cacert", ca.ca_pem().string(), server.Url("/x.txt")});
  ASSERT_EQ(by_address.exit_code, 0) << by_address.console;
  EXPECT_EQ(by_address.body, "secret");

  const std::string pinned = "pkg.test:" + std::to_string(server.port()) + ":127.0.0.1";
  const auto by_name =
      RunCurl(scratch, {"--cacert", ca.ca_pem().string(), "--resolve", pinned,
                        "https://pkg.test:" + std::to_string(server.port()) + "/x.txt"});
  EXPECT_EQ(by_name.exit_code, 0) << by_name.console;

  // Without the CA, or under a name the certificate does not carry, verification fails.
  EXPECT_EQ(RunCurl(scratch, {server.Url("/x.txt")}).exit_code, 60);
  // other.test is not in tls_names, so even with the right CA the check fails with the same exit
  // 60 as the missing-CA case.
  const std::string wrong = "other.test:" + std::to_string(server.port()) + ":127.0.0.1";
  EXPECT_EQ(RunCurl(scratch, {"--cacert", ca.ca_pem().string(), "--resolve", wrong,
                              "https://other.test:" + std::to_string(server.port()) + "/x.txt"})
                .exit_code,
            60);
}

TEST(NginxServerTest, StopsLeavingNoProcessAndRestartsOnTheSamePort) {
  TempDir scratch;
  NginxServer server;
  server.WriteFile("x", "1");
  server.Start();
  const uint16_t port = server.port();
  const int pid = server.pid();
  // Stop must end nginx, leave Running false and free the port, so a listener probe with no wait
  // fails.
  server.Stop();
  EXPECT_FALSE(server.Running());
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_FALSE(WaitForTcpListener("127.0.0.1", port, std::chrono::milliseconds(0)));
  EXPECT_EQ(RunCurl(scratch, {server.Url("/x")}).exit_code, 7);  // connection refused

  // Starting again reuses the port chosen the first time, so URLs handed out earlier still reach
  // the server.
  server.Start();
  EXPECT_EQ(server.port(), port);
  EXPECT_EQ(RunCurl(scratch, {server.Url("/x")}).body, "1");
}

TEST(NginxServerTest, ReportsTheErrorLogWhenItCannotStart) {
  // Hold the port nginx is told to use.
  const uint16_t port = PickFreePort({"127.0.0.1"});
  // A listening socket on the same loopback address and port makes nginx's own bind fail.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(fd, 1), 0);

  // Start must throw a runtime_error that carries nginx's error message. Reaching ADD_FAILURE
  // means nginx started anyway.
  NginxServer server(NginxServer::Options{.port = port});
  try {
    server.Start();
    ADD_FAILURE() << "nginx started on a port that is in use";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Address already in use"), std::string::npos) << e.what();
  }
  // A failed Start leaves the server not running. The port is released only after this check, so
  // nginx could not have taken it in between.
  EXPECT_FALSE(server.Running());
  close(fd);

  EXPECT_THROW(NginxServer(NginxServer::Options{.addresses = {"10.0.0.1"}}), std::invalid_argument);
}

}  // namespace
}  // namespace mdtest
