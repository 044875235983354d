// Resume metadata: what a saved file lets a later run skip, what it must never let through
// (metadata of another file, damaged metadata, a data file of the wrong size), and resuming
// across SIGKILL of the mini_fetch process.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "core/error_pair.h"
#include "core/proto_value_codec.h"
#include "download/download_constants.h"
#include "download/download_task.h"
#include "download/download_task_queue.h"
#include "download/task_meta_file.h"
#include "platform/last_error.h"
#include "platform/message_loop.h"
#include "platform/text.h"
#include "tests/download/engine_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/deterministic_content.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"

namespace dltest {
namespace {

namespace fs = std::filesystem;
constexpr int64_t B = download::kHttpBlockSize;

ProtoValue Meta(int64_t size, const std::wstring& hash,
                std::vector<std::pair<int64_t, int64_t>> gl) {
  ProtoValue v(ProtoValue::kObject);
  v[L"fs"] = size;
  v[L"fh"] = hash;
  v[L"ps"] = 0;
  v[L"ct"] = 1000;
  v[L"ft"] = 0;
  for (auto [s, e] : gl) {
    ProtoValue r(ProtoValue::kObject);
    r[L"start"] = s;
    r[L"end"] = e;
    v[L"gl"].append(std::move(r));
  }
  return v;
}

std::string Encode(const ProtoValue& v) {
  std::string bytes;
  EXPECT_TRUE(EncodeProtoValue(v, bytes));
  return bytes;
}

// The mini_fetch built beside this test: build/tests/download/download_test ->
// build/tools/mini_fetch/mini_fetch.
std::string MiniFetchPath() {
  if (const char* dir = std::getenv("MD_BINARY_DIR"); dir != nullptr && *dir != '\0') {
    return std::string(dir) + "/tools/mini_fetch/mini_fetch";
  }
  return (fs::read_symlink("/proc/self/exe").parent_path() / "../../tools/mini_fetch/mini_fetch")
      .lexically_normal()
      .string();
}

uint64_t BodyBytes(const mdtest::NginxServer& server) {
  uint64_t total = 0;
  for (const auto& e : server.AccessLog()) total += e.body_bytes_sent;
  return total;
}

using ResumeTest = EngineTest;

// Each case leaves a data file and metadata behind, then downloads: metadata that does not
// belong to this exact request must lead to a fresh, correct download; matching metadata to
// a resume that fetches only the saved gaps. Every reason for refusing a stored value is in
// task_meta_test.cc; here are the ones that need the files and the task.
TEST_F(ResumeTest, SavedMetadataIsUsedOnlyWhenItDescribesThisRequest) {
  mdtest::NginxServer server;
  const int64_t size = 2 * B + 3;
  server.MakeFile("pkg", size, 11);
  server.Start();
  const std::string good_first_block = mdtest::DeterministicBytes(0, B, 11);
  const std::string zeros(static_cast<size_t>(size), '\0');
  struct Case {
    std::string name;
    std::string data;  // content of the .kxdt; "-" = no data file
    std::function<std::string(const std::wstring& hash)> meta;
    std::string mbk;   // content of a leftover .kxmt.mbk, empty = none
    uint64_t fetched;  // body bytes the server sends
  };
  const std::string valid_data =
      good_first_block + std::string(static_cast<size_t>(size - B), '\0');
  const std::vector<Case> cases = {
      {"other-size", zeros, [&](const std::wstring& h) { return Encode(Meta(size + 1, h, {})); },
       "", size},
      {"garbage", zeros,
       [&](const std::wstring&) { return std::string("\x06\xff\xff\xff\xff\x0f junk", 12); }, "",
       size},
      {"truncated", zeros,
       [&](const std::wstring& h) {
         std::string e = Encode(Meta(size, h, {{B, size - 1}}));
         return e.substr(0, e.size() - 9);
       },
       "", size},
      {"empty-file", zeros, [&](const std::wstring&) { return std::string(); }, "", size},
      {"data-file-short", zeros.substr(1),
       [&](const std::wstring& h) { return Encode(Meta(size, h, {})); }, "", size},
      {"data-file-gone", "-",
       [&](const std::wstring& h) {
         return Encode(Meta(size, h, {{B, size - 1}}));
       },
       "", size},
      {"trailing-bytes", valid_data,
       [&](const std::wstring& h) {
         return Encode(Meta(size, h, {{B, size - 1}})) + '\0';
       },
       "", size},
      {"matching", valid_data,
       [&](const std::wstring& h) {
         return Encode(Meta(size, h, {{B, size - 1}}));
       },
       "", size - B},
      {"crash-before-move", valid_data,
       [&](const std::wstring& h) {
         return Encode(Meta(size, h, {{B, size - 1}}));
       },
       std::string(4096, '\x07'), size - B},
  };
  for (const Case& c : cases) {
    const std::string name = "r-" + c.name;
    DownloadRequest request = Request(server.Url("/pkg"), name, size);
    const fs::path data = HostPath(name + ".kxdt");
    if (c.data != "-") mdtest::WriteFileBytes(data, c.data);
    mdtest::WriteFileBytes(HostPath(name + ".kxdt.kxmt"), c.meta(request.hash));
    if (!c.mbk.empty()) mdtest::WriteFileBytes(HostPath(name + ".kxdt.kxmt.mbk"), c.mbk);
    const uint64_t before = BodyBytes(server);
    const Result r = Run(request);
    ASSERT_TRUE(r.done) << c.name;
    EXPECT_EQ(r.et, 0) << c.name;
    EXPECT_EQ(mdtest::FirstMismatch(HostPath(name), size, 11), -1) << c.name;
    EXPECT_EQ(BodyBytes(server) - before, c.fetched) << c.name;
    EXPECT_FALSE(fs::exists(data)) << c.name;
    EXPECT_FALSE(fs::exists(HostPath(name + ".kxdt.kxmt"))) << c.name;
    EXPECT_FALSE(fs::exists(HostPath(name + ".kxdt.kxmt.mbk"))) << c.name;
  }
}

// Metadata torn at any length (a crash of the disk's cache, a copy cut short) never loads:
// decoding what is left could drop gap ranges and make bytes never fetched count as present.
TEST_F(ResumeTest, MetadataCutAtAnyLengthIsNeverUsed) {
  const int64_t size = 4 * B;
  const DownloadRequest request = Request("http://127.0.0.1:1/pkg", "torn.bin", size);
  mdtest::WriteFileBytes(HostPath("torn.bin.kxdt"), std::string(static_cast<size_t>(size), '\0'));
  ProtoValue meta =
      Meta(size, request.hash, {{B, 2 * B - 1}, {3 * B, 3 * B + 100}, {3 * B + 500, size - 1}});
  {
    CDownloadTask writer(request, {});  // the log part as the engine writes it
    writer.log_record()->AddLine(
        L"[2026-01-01 00:00:00] [任务状态] 开始下载:http://127.0.0.1:1/pkg");
    writer.log_record()->AddSourceBytes(L"127.0.0.1", B);
    meta[L"log"] = writer.log_record()->Save();
  }
  const std::string whole = Encode(meta);
  std::vector<size_t> loaded_cuts;
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    mdtest::WriteFileBytes(HostPath("torn.bin.kxdt.kxmt"), whole.substr(0, cut));
    CDownloadTask task(request, {});
    if (task.LoadTaskMeta()) loaded_cuts.push_back(cut);
  }
  EXPECT_TRUE(loaded_cuts.empty()) << loaded_cuts.size() << " of " << whole.size() - 1
                                   << " cut lengths loaded, the first at " << loaded_cuts.front();

  mdtest::WriteFileBytes(HostPath("torn.bin.kxdt.kxmt"), whole);
  CDownloadTask task(request, {});
  ASSERT_TRUE(task.LoadTaskMeta());
  std::vector<std::pair<int64_t, int64_t>> gaps;
  for (const CGapList::Range& r : task.gaps().Ranges()) gaps.emplace_back(r.start, r.end);
  const std::vector<std::pair<int64_t, int64_t>> saved = {
      {B, 2 * B - 1}, {3 * B, 3 * B + 100}, {3 * B + 500, size - 1}};
  EXPECT_EQ(gaps, saved);
}

TEST_F(ResumeTest, CompleteMetadataWithItsDataFileRenamesWithoutRequests) {
  mdtest::NginxServer server;
  server.Start();
  const int64_t size = B + 1;
  DownloadRequest request = Request(server.Url("/none"), "whole", size);
  mdtest::WriteDeterministicFile(HostPath("whole.kxdt"), size, 4);
  mdtest::WriteFileBytes(HostPath("whole.kxdt.kxmt"), Encode(Meta(size, request.hash, {})));
  Result r;
  Add(request, &r);
  EXPECT_TRUE(r.done);
  EXPECT_EQ(r.et, 0);
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("whole"), size, 4), -1);
  EXPECT_TRUE(server.AccessLog().empty());
}

// Cancelling saves the gaps minus what the unfinished block already wrote; adding the request
// again asks only for the rest.
TEST_F(ResumeTest, CancelSavesWrittenPartsOfUnfinishedBlocksAndReAddContinues) {
  mdtest::MisbehavingServer server;
  const int64_t size = B + 500;
  const std::string url = server.Url("/stall-mid-body/f?times=1&size=" + std::to_string(size));
  DownloadRequest request = Request(url, "cancel.bin", size);
  Result first;
  Add(request, &first);
  ASSERT_TRUE(platform::RunUntilForTesting([&] { return first.last_completed > 0; }, 20000));
  CancelDownloadFile(request.url, request.full_name);
  EXPECT_FALSE(first.done);

  ProtoValue saved;
  ASSERT_TRUE(DecodeProtoValue(saved, mdtest::ReadFileBytes(HostPath("cancel.bin.kxdt.kxmt"))));
  const ProtoValue& gl = saved[L"gl"];
  ASSERT_EQ(gl.size(), 1u);
  const int64_t written = gl[size_t{0}][L"start"].integer();
  EXPECT_GT(written, 0);         // the first block's written head is not missing
  EXPECT_LE(written, size / 2);  // and nothing past what the server sent (half) is claimed
  EXPECT_EQ(gl[size_t{0}][L"end"].integer(), size - 1);

  const Result second = Run(request);
  ASSERT_TRUE(second.done);
  EXPECT_EQ(second.et, 0);
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("cancel.bin"), size), -1);
  const auto requests = server.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(written) + "-" + std::to_string(size - 1));
}

// mini_fetch killed with SIGKILL several times in the middle continues each time from its
// resume files; the result matches byte for byte, and only the blocks in flight at each kill
// are fetched again.
TEST(MiniFetchTest, ResumesAcrossSigkillWithoutAWrongByte) {
  mdtest::TempWorld world;
  const fs::path dir = world.MakeDrive('d');
  mdtest::NginxServer::Options options;
  options.addresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  // Slow enough that the whole download takes well over the three runs killed mid-way: a run
  // streams its blocks without losing what completed, so little comes again after each kill.
  options.limit_rate = "512k";
  mdtest::NginxServer server(options);
  const int64_t size = 12 * B + 999;
  server.MakeFile("big.pkg", size, 21);
  server.Start();
  const std::string tool = MiniFetchPath();
  const fs::path out = dir / "big.pkg";
  const std::string md5 = mdtest::FileMd5Hex(server.doc_root() / "big.pkg");
  const std::vector<std::string> argv = {tool,
                                         "--url",
                                         server.Url("/big.pkg"),
                                         "--size",
                                         std::to_string(size),
                                         "--out",
                                         out.string(),
                                         "--md5",
                                         md5,
                                         "--ip-list",
                                         "127.0.0.2;127.0.0.3"};
  const fs::path log = dir / "fetch.log";
  constexpr int kKills = 3;
  for (int i = 0; i < kKills; ++i) {
    mdtest::ChildProcess fetch(argv, log);
    // A run killed part-way, wherever it got to: the time is the point, not a condition.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(fetch.Running()) << mdtest::ReadFileBytes(log);
    fetch.Stop(SIGKILL);
    ASSERT_TRUE(fs::exists(dir / "big.pkg.kxdt"));
  }
  EXPECT_FALSE(fs::exists(out));
  ASSERT_EQ(mdtest::RunAndWait(argv, log, std::chrono::seconds(120)), 0)
      << mdtest::ReadFileBytes(log);
  EXPECT_EQ(mdtest::FirstMismatch(out, size, 21), -1);
  // Without a terminal, progress is one plain line a second.
  EXPECT_NE(mdtest::ReadFileBytes(log).find("% "), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "big.pkg.kxdt.kxmt"));
  const uint64_t sent = BodyBytes(server);
  const uint64_t twice = sent - static_cast<uint64_t>(size);
  std::cout << "bytes sent " << sent << " for a file of " << size << ": " << twice
            << " bytes downloaded twice over " << kKills << " kills" << std::endl;
  // At most the three blocks in flight at each kill come again.
  EXPECT_LE(twice, static_cast<uint64_t>(kKills * download::kMaxPeers * B));
}

TEST(MiniFetchTest, ExitStatusReportsDigestMismatchAndFailures) {
  mdtest::TempWorld world;
  const fs::path dir = world.MakeDrive('d');
  mdtest::NginxServer server;
  server.MakeFile("f.bin", 3000, 2);
  server.Start();
  const std::string tool = MiniFetchPath();
  const fs::path log = dir / "fetch.log";
  const std::string good = mdtest::FileMd5Hex(server.doc_root() / "f.bin");
  struct Case {
    std::string path, md5, size;
    int exit_code;
    std::string message;
    bool out_stays;  // a file that failed its digest is removed
  };
  const std::vector<Case> cases = {
      {"/f.bin", good, "3000", 0, "complete", true},
      {"/f.bin", std::string(32, '0'), "3000", 2, "digest mismatch", false},
      {"/missing", "", "3000", 1, "error pair (3, 809)", false},
      {"/f.bin", "", "x", 64, "usage", false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    fs::remove(log);
    const fs::path out = dir / ("o" + std::to_string(i));
    std::vector<std::string> argv = {tool,   "--url", server.Url(c.path), "--size",
                                     c.size, "--out", out.string()};
    if (!c.md5.empty()) argv.insert(argv.end(), {"--md5", c.md5});
    EXPECT_EQ(mdtest::RunAndWait(argv, log, std::chrono::seconds(60)), c.exit_code) << c.path;
    const std::string output = mdtest::ReadFileBytes(log);
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_EQ(fs::exists(out), c.out_stays) << c.path;
  }
}

}  // namespace
}  // namespace dltest

namespace dltest {
namespace {

using ResumeMetaFileTest = EngineTest;

ProtoValue Numbered(int64_t n) {
  ProtoValue v(ProtoValue::kObject);
  v[L"n"] = n;
  return v;
}

int64_t SavedNumber(const fs::path& path) {
  ProtoValue v;
  if (!DecodeProtoValue(v, mdtest::ReadFileBytes(path))) return -1;
  return v[L"n"].integer();
}

// Saves handed to the writer thread land in order (the file ends with the last one), and a
// synchronous save, a delete or a load is never overtaken by an older background save.
TEST_F(ResumeMetaFileTest, BackgroundSavesNeverOvertakeLaterWork) {
  const fs::path host = HostPath("meta.kxmt");
  const int kSaves = 200;
  {
    CTaskMetaFile meta;
    meta.set_path(WindowsPath("meta.kxmt"));
    for (int i = 1; i <= kSaves; ++i) {
      meta.value() = Numbered(i);
      ASSERT_TRUE(meta.SaveInBackground());
    }
    meta.Flush();
    EXPECT_EQ(SavedNumber(host), kSaves);
    EXPECT_FALSE(fs::exists(host.string() + ".mbk"));

    for (int i = 1; i <= kSaves; ++i) {
      meta.value() = Numbered(1000 + i);
      ASSERT_TRUE(meta.SaveInBackground());
    }
    meta.value() = Numbered(5000);
    ASSERT_TRUE(meta.Save());
    EXPECT_EQ(SavedNumber(host), 5000);

    for (int i = 1; i <= kSaves; ++i) {
      meta.value() = Numbered(2000 + i);
      ASSERT_TRUE(meta.SaveInBackground());
    }
    ASSERT_TRUE(meta.LoadFile(WindowsPath("meta.kxmt")));  // sees the last save, not an older one
    EXPECT_EQ(meta.value()[L"n"].integer(), 2000 + kSaves);

    for (int i = 1; i <= kSaves; ++i) {
      meta.value() = Numbered(3000 + i);
      ASSERT_TRUE(meta.SaveInBackground());
    }
    EXPECT_TRUE(meta.Delete());
    EXPECT_FALSE(fs::exists(host));
    EXPECT_TRUE(meta.Delete());  // a missing file counts as deleted

    meta.value() = ProtoValue(ProtoValue::kObject);
    EXPECT_FALSE(meta.SaveInBackground());  // an empty value is never written
  }
  EXPECT_FALSE(fs::exists(host));  // nothing written after the delete, even at destruction

  {
    CTaskMetaFile meta;
    meta.set_path(WindowsPath("meta.kxmt"));
    meta.value() = Numbered(7);
    ASSERT_TRUE(meta.SaveInBackground());
  }
  EXPECT_EQ(SavedNumber(host), 7);  // destruction writes what was still pending
}

// A metadata file that will not open is remembered as the system error of the open, both for
// a load and for a save (where the temporary file is what opens).
TEST_F(ResumeMetaFileTest, AFailedOpenIsRememberedAsItsSystemError) {
  CTaskMetaFile meta;
  EXPECT_EQ(meta.last_error(), ErrorPair{});
  EXPECT_FALSE(meta.LoadFile(WindowsPath("absent.kxmt")));
  EXPECT_EQ(meta.last_error(),
            (ErrorPair{kEtSys, static_cast<int32_t>(platform::kErrorFileNotFound)}));

  meta.set_path(WindowsPath("no such folder\\meta.kxmt"));
  meta.value() = Numbered(1);
  EXPECT_FALSE(meta.Save());
  EXPECT_EQ(meta.last_error(),
            (ErrorPair{kEtSys, static_cast<int32_t>(platform::kErrorPathNotFound)}));
}

}  // namespace
}  // namespace dltest
