// Runs of blocks: a source fetches consecutive blocks with one request, so over a link with a
// round trip no connection waits between two blocks; the task still completes, accounts and
// saves the blocks one by one; a source with nothing left takes over the far half of a slower
// source's run, and the cut never lets the slower one write past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "download/download_constants.h"
#include "download/download_task_queue.h"
#include "download/task_meta_file.h"
#include "platform/message_loop.h"
#include "platform/text.h"
#include "tests/download/engine_fixture.h"
#include "tests/support/deterministic_content.h"
#include "tests/support/link_emulator.h"
#include "tests/support/nginx_server.h"

namespace dltest {
namespace {

namespace fs = std::filesystem;
constexpr int64_t B = download::kHttpBlockSize;

const fs::path kMiniLink = fs::path(MD_TEST_BINARY_DIR) / "tools/mini_link/mini_link";

std::string ReadRange(const fs::path& path, int64_t offset, int64_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), size);
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

bool HasLineContaining(const DownloadLogRecord& record, const std::wstring& text) {
  return std::any_of(record.lines().begin(), record.lines().end(),
                     [&](const std::wstring& l) { return l.find(text) != std::wstring::npos; });
}

using BlockRunsTest = EngineTest;

// Three sources behind a link with a 300 ms round trip: each fetches its third of the file
// (four blocks) with a single request instead of one request, and one idle round trip, per block.
TEST_F(BlockRunsTest, EachSourceFetchesItsRunWithOneRequestOverALongLink) {
  mdtest::NginxServer::Options options;
  options.addresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  options.server_extra = "keepalive_timeout 0;";  // every answer closes its connection
  mdtest::NginxServer server(options);
  const int64_t size = 12 * B + 1000;
  server.MakeFile("far.bin", size, 4);
  server.Start();
  mdtest::LinkEmulator link({.program = kMiniLink,
                             .addresses = options.addresses,
                             .upstream_port = server.port(),
                             .rtt_ms = 300,
                             .rate = 8000000});
  DownloadRequest request =
      Request("http://127.0.0.1:" + std::to_string(link.port()) + "/far.bin", "far.bin", size);
  request.ip_list = L"127.0.0.2;127.0.0.3";
  const Result r = Run(request);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.et, 0);
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("far.bin"), size, 4), -1);

  std::multiset<std::string> addresses;
  for (const auto& e : server.AccessLog()) addresses.insert(e.server_address);
  EXPECT_EQ(addresses, (std::multiset<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
  platform::RunUntilForTesting([&link] { return link.Connections().size() >= 3; }, 10000);
  const auto connections = link.Connections();
  ASSERT_EQ(connections.size(), 3u);
  for (const auto& c : connections) EXPECT_EQ(c.requests, 1u) << c.address;
}

// While one request streams a run, every finished block is taken off the gaps and saved in
// the resume metadata: a kill loses at most the block in flight.
TEST_F(BlockRunsTest, BlocksOfARunAreSavedOneByOneWhileItStreams) {
  mdtest::NginxServer server;
  const int64_t size = 4 * B;
  server.MakeFile("steady.bin", size, 6);
  server.Start();
  mdtest::LinkEmulator link(
      {.program = kMiniLink, .upstream_port = server.port(), .rtt_ms = 0, .rate = 1500000});
  Result r;
  Add(Request("http://127.0.0.1:" + std::to_string(link.port()) + "/steady.bin", "steady.bin",
              size),
      &r);
  const std::wstring meta_path = WindowsPath("steady.bin") + L".kxdt.kxmt";
  std::set<int64_t> saved_gap_starts;
  platform::RunUntilForTesting(
      [&] {
        CTaskMetaFile meta;
        if (!r.done && meta.LoadFile(meta_path)) {
          const ProtoValue& gl = meta.value()[L"gl"];
          if (gl.kind() == ProtoValue::kArray && gl.size() > 0) {
            const ProtoValue& first = gl[size_t{0}][L"start"];
            if (first.kind() == ProtoValue::kInteger) saved_gap_starts.insert(first.integer());
          }
        }
        return r.done;
      },
      60000);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.et, 0);
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("steady.bin"), size, 6), -1);
  const auto log = server.AccessLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].range, "bytes=0-" + std::to_string(size - 1));
  // Saved after blocks 1, 2 and 3 (a save that is overtaken by the next may be skipped).
  ASSERT_FALSE(saved_gap_starts.empty());
  for (int64_t start : saved_gap_starts) {
    EXPECT_EQ(start % B, 0) << start;
    EXPECT_GT(start, 0);
    EXPECT_LT(start, size);
  }
}

// A fast source done with its run takes over the far half of a slow source's run. The two
// servers hold different bytes, so every block of the result shows who wrote it: each block
// is wholly one server's, the slow server's blocks are exactly the ones counted for it, and
// they are fewer than its first run. The cut is not a failure of the slow source.
TEST_F(BlockRunsTest, AFreeSourceTakesOverTheFarHalfOfASlowRun) {
  mdtest::NginxServer fast;
  const int64_t blocks = 16;
  const int64_t size = blocks * B;
  fast.MakeFile("split.bin", size, 1);
  fast.Start();
  mdtest::NginxServer::Options slow_options;
  slow_options.addresses = {"127.0.0.2"};
  slow_options.port = fast.port();
  slow_options.limit_rate = "2m";
  mdtest::NginxServer slow(slow_options);
  slow.MakeFile("split.bin", size, 2);
  slow.Start();
  DownloadRequest request = Request(fast.Url("/split.bin"), "split.bin", size);
  request.ip_list = L"127.0.0.2";
  Result r;
  Add(request, &r);
  CRefPtr<DownloadLogRecord> record = CDownloadTaskQueue::GetInstance()->records().back();
  platform::RunUntilForTesting([&r] { return r.done; }, 60000);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.et, 0);

  int64_t slow_blocks = 0;
  for (int64_t i = 0; i < blocks; ++i) {
    const std::string got = ReadRange(HostPath("split.bin"), i * B, B);
    const bool from_fast = got == mdtest::DeterministicBytes(i * B, B, 1);
    const bool from_slow = got == mdtest::DeterministicBytes(i * B, B, 2);
    EXPECT_TRUE(from_fast || from_slow) << "block " << i << " mixes both servers' bytes";
    if (from_slow) ++slow_blocks;
  }
  const auto& bytes = record->bytes_per_source();
  const int64_t counted_slow = bytes.count(L"127.0.0.2") ? bytes.at(L"127.0.0.2") : 0;
  EXPECT_EQ(counted_slow, slow_blocks * B);
  EXPECT_GT(slow_blocks, 0);
  EXPECT_LT(slow_blocks, blocks / 2);
  EXPECT_FALSE(HasLineContaining(*record, L"[源失败]"));
  EXPECT_FALSE(HasLineContaining(*record, L"[源重试]"));
  const auto slow_log = slow.AccessLog();
  ASSERT_EQ(slow_log.size(), 1u);  // one request for its first run, cut short
  EXPECT_EQ(slow_log[0].range,
            "bytes=" + std::to_string(size / 2) + "-" + std::to_string(size - 1));
}

}  // namespace
}  // namespace dltest
