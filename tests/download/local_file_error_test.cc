// Local file errors during a download: a full disk and a data file that cannot be opened end
// the task at once with the system's error, blame no source, keep the resume metadata, and the
// next run resumes once the cause is gone.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "download/download_constants.h"
#include "download/download_task_queue.h"
#include "platform/last_error.h"
#include "platform/message_loop.h"
#include "tests/download/engine_fixture.h"
#include "tests/support/deterministic_content.h"
#include "tests/support/link_emulator.h"
#include "tests/support/nginx_server.h"
#include "tests/support/wait_until.h"

namespace dltest {
namespace {

namespace fs = std::filesystem;
constexpr int64_t B = download::kHttpBlockSize;

// A small tmpfs mounted on a directory for the life of the object, so that a disk can really
// fill up. Mounting needs root; without it the test is skipped.
class SmallDisk {
 public:
  SmallDisk(const fs::path& dir, const std::string& size) : dir_(dir) {
    fs::create_directories(dir_);
    const std::string options = "size=" + size;
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_ && ::umount2(dir_.c_str(), MNT_DETACH) != 0) {
      ADD_FAILURE() << "cannot unmount " << dir_ << ": " << std::strerror(errno);
    }
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string error_;
};

void FillWith(const fs::path& path, int64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  const std::string chunk(1 << 16, 'x');
  for (int64_t left = bytes; left > 0; left -= static_cast<int64_t>(chunk.size())) {
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<int64_t>(left, chunk.size())));
  }
  ASSERT_TRUE(out.good()) << path;
}

uint64_t BodyBytes(const mdtest::NginxServer& server) {
  uint64_t total = 0;
  for (const auto& e : server.AccessLog()) total += e.body_bytes_sent;
  return total;
}

bool HasLineContaining(const DownloadLogRecord& record, const std::wstring& text) {
  return std::any_of(record.lines().begin(), record.lines().end(),
                     [&](const std::wstring& l) { return l.find(text) != std::wstring::npos; });
}

using LocalFileErrorTest = EngineTest;

TEST_F(LocalFileErrorTest, AFullDiskEndsWithTheSystemErrorAndTheNextRunResumes) {
  const fs::path dir = HostPath("small");
  SmallDisk disk(dir, "8m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
  // A source streams its whole run without a pause, so at loopback speed (or in one of
  // nginx's rate bursts) it would fill the small disk before the metadata of its last finished
  // block could be saved: a steadily paced link lets the saves of the first two blocks reach
  // the disk first.
  mdtest::NginxServer server;
  const int64_t size = 6 * B;
  server.MakeFile("pkg", size, 31);
  server.Start();
  mdtest::LinkEmulator link({.program = fs::path(MD_TEST_BINARY_DIR) / "tools/mini_link/mini_link",
                             .upstream_port = server.port(),
                             .rate = 1500000});
  // About 3 MiB stay free: the sole source finishes two blocks, then the disk is full.
  const fs::path filler = dir / "filler";
  FillWith(filler, 5 * 1024 * 1024);
  const DownloadRequest request =
      Request("http://127.0.0.1:" + std::to_string(link.port()) + "/pkg", "small\\pkg", size);

  Result r;
  Add(request, &r);
  // The record outlives the task, which takes it out of the queue when it ends.
  CRefPtr<DownloadLogRecord> record = CDownloadTaskQueue::GetInstance()->records().back();
  platform::RunUntilForTesting([&r] { return r.done; }, 60000);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.et, 1);
  EXPECT_EQ(r.ec, static_cast<int32_t>(platform::kErrorDiskFull));
  EXPECT_TRUE(HasLineContaining(*record, L"下载完成 code:112"));
  EXPECT_FALSE(HasLineContaining(*record, L"源失败")) << "no source is blamed";
  EXPECT_FALSE(fs::exists(dir / "pkg"));
  EXPECT_TRUE(fs::exists(dir / "pkg.kxdt.kxmt")) << "the resume metadata stays";

  fs::remove(filler);
  // nginx logs the first run's request only once the emulator has closed its side, which on a
  // loaded machine can be after the task ended: count it before the second run starts.
  ASSERT_TRUE(mdtest::WaitUntil([&server] { return !server.AccessLog().empty(); }));
  const uint64_t before = BodyBytes(server);
  const Result again = Run(request);
  ASSERT_TRUE(again.done);
  EXPECT_EQ(again.et, 0);
  EXPECT_EQ(again.ec, 0);
  EXPECT_EQ(mdtest::FirstMismatch(dir / "pkg", size, 31), -1);
  EXPECT_LE(BodyBytes(server) - before, static_cast<uint64_t>(size - 2 * B)) << "resumed";
}

// A data file that is there but cannot be opened (here a directory stands in its place, which
// Windows refuses with access denied, as it refuses a file held by another program) is not a
// data file that is gone: the metadata stays and the next run resumes.
TEST_F(LocalFileErrorTest, ADataFileThatCannotBeOpenedKeepsTheResumeMetadata) {
  mdtest::NginxServer::Options options;
  options.limit_rate = "1m";  // several blocks, the later ones starting after the swap
  mdtest::NginxServer server(options);
  const int64_t size = 5 * B;
  server.MakeFile("held.bin", size, 41);
  server.Start();
  const DownloadRequest request = Request(server.Url("/held.bin"), "held.bin", size);
  const fs::path data = HostPath("held.bin.kxdt");
  const fs::path aside = HostPath("held.bin.kxdt.aside");

  Result r;
  Add(request, &r);
  ASSERT_TRUE(
      platform::RunUntilForTesting([&r] { return r.last_completed >= B || r.done; }, 30000));
  ASSERT_FALSE(r.done) << r.et << " " << r.ec;
  fs::rename(data, aside);  // the transfer in flight keeps writing into it
  fs::create_directory(data);
  platform::RunUntilForTesting([&r] { return r.done; }, 60000);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.et, 1);
  EXPECT_EQ(r.ec, static_cast<int32_t>(platform::kErrorAccessDenied));
  EXPECT_TRUE(fs::exists(HostPath("held.bin.kxdt.kxmt"))) << "the resume metadata stays";

  fs::remove(data);
  fs::rename(aside, data);
  const uint64_t before = BodyBytes(server);
  const Result again = Run(request);
  ASSERT_TRUE(again.done);
  EXPECT_EQ(again.et, 0);
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("held.bin"), size, 41), -1);
  EXPECT_LT(BodyBytes(server) - before, static_cast<uint64_t>(size)) << "resumed";
}

}  // namespace
}  // namespace dltest
