/*
 * Tests the encrypted file log writer together with its reader, the console and trace loggers and
 * the naming of log files. A written file is checked three ways: by the local Decipher, which
 * follows only the record format; by the LogReader the support tool uses; and byte by byte for the
 * part of each record left plain. The fixture maps a temporary drive D, and most tests open a
 * private FileLogger on it. One test goes through the process-wide FileLogger and TraceLogger by
 * the LOG_WARN macro and closes and resets both before it ends. Tests that change the environment
 * or capture output restore them themselves.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logger/console_logger.h"
#include "logger/file_logger.h"
#include "logger/log.h"
#include "logger/log_path.h"
#include "logger/log_reader.h"
#include "logger/tea_cipher.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/world.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_world.h"

namespace {

// A decipher written from the file format alone, independent of the writer's code: records of a
// 4-byte little-endian length n and n bytes whose whole 8-byte blocks are TEA with 8 cycles
// under the key "HtRibPax30917528".
struct Record {
  uint32_t length = 0;
  std::string plain;  // deciphered UTF-16LE bytes
};

// Walks the records from the start of the file. It sets `complete` to false and stops when fewer
// than 4 bytes are left for a length, or when the body is shorter than its length. Bytes past the
// last whole block are copied unchanged: with n = 74, nine blocks (72 bytes) are deciphered and
// the last 2 bytes stay as written.
std::vector<Record> Decipher(const std::string& file, bool* complete) {
  static const uint32_t k[4] = {0x69527448u /*HtRi*/, 0x78615062u /*bPax*/, 0x31393033u /*3091*/,
                                0x38323537u /*7528*/};
  std::vector<Record> records;
  size_t pos = 0;
  *complete = true;
  while (pos < file.size()) {
    // The loop condition keeps pos below the size, so this subtraction cannot wrap.
    if (file.size() - pos < 4) {
      *complete = false;
      break;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(file.data() + pos);
    Record r;
    // The top byte is widened to uint32_t before the shift by 24, because an unsigned char
    // promotes to int and a value of 0x80 or more shifted that far would overflow it. The lower
    // three bytes fit in an int after their shifts.
    r.length = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    // Comparing the remaining bytes with the length, instead of adding the length to pos, avoids a
    // wrap when a damaged length is near 2^32.
    if (file.size() - pos - 4 < r.length) {
      *complete = false;
      break;
    }
    r.plain = file.substr(pos + 4, r.length);
    // Only whole blocks are visited: for a body of 6 bytes the condition fails at once and nothing
    // is deciphered.
    for (size_t b = 0; b + 8 <= r.plain.size(); b += 8) {
      auto* q = reinterpret_cast<unsigned char*>(&r.plain[b]);
      uint32_t y = q[0] | q[1] << 8 | q[2] << 16 | static_cast<uint32_t>(q[3]) << 24;
      uint32_t z = q[4] | q[5] << 8 | q[6] << 16 | static_cast<uint32_t>(q[7]) << 24;
      uint32_t sum = 0xF1BBCDC8u;
      for (int i = 0; i < 8; ++i) {
        z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
        y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        sum -= 0x9E3779B9u;
      }
      // Writes both halves back little-endian, matching how they were read.
      for (int i = 0; i < 4; ++i) {
        q[i] = static_cast<unsigned char>(y >> (8 * i));
        q[4 + i] = static_cast<unsigned char>(z >> (8 * i));
      }
    }
    records.push_back(r);
    pos += 4 + r.length;
  }
  return records;
}

class LogWriterTest : public testing::Test {
 protected:
  // D: maps to the host directory drive_, so the logger's D:\name is the host file drive_ / name.
  void SetUp() override { drive_ = world_.MakeDrive('d'); }

  // A private file logger writing to D:\<name>.
  std::unique_ptr<FileLogger> OpenLogger(const std::wstring& name) {
    auto logger = std::make_unique<FileLogger>();
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A failed open still returns a logger, and that logger drops every line.
    EXPECT_TRUE(logger->Open(L"D:\\" + name));
    return logger;
  }
  // Also requires the file to end exactly on a record boundary.
  std::vector<Record> Records(const std::string& name) {
    bool complete = false;
    auto records = Decipher(mdtest::ReadFileBytes(drive_ / name), &complete);
    EXPECT_TRUE(complete);
    return records;
  }

  mdtest::TempWorld world_;
  std::filesystem::path drive_;
};

// The first line is matched against the whole layout. The pid and tid captured by the regex are
// compared with the live values, and the record length must be twice the line length, since every
// character here lies in the BMP.
TEST_F(LogWriterTest, LineLayoutReadBackByAnIndependentDecipher) {
  auto logger = OpenLogger(L"a.qvelog");
  logger->LogAt(LOG_LEVEL_INFO, 42, L"src/x.cc", L"StartInstallExe begin %s %d", L"凯摩", -5);
  logger->Log(LOG_LEVEL_WARN, L"no location");
  // "100%" is passed as an argument, not as the format, so its % sign reaches the file as it is.
  logger->Log(LOG_LEVEL_ERRO, L"%s", L"100%");
  logger->Close();

  const auto records = Records("a.qvelog");
  ASSERT_EQ(records.size(), 3u);
  const std::wstring first = platform::Utf16leToWide(records[0].plain);
  const std::wregex layout(
      LR"(\[INFO\]\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[tick:\d+\]\[pid:(\d+)\]\[tid:(\d+)\])"
      LR"(\[src/x\.cc:42\]StartInstallExe begin 凯摩 -5\r\n)");
  std::wsmatch m;
  ASSERT_TRUE(std::regex_match(first, m, layout)) << platform::WideToUtf8(first);
  EXPECT_EQ(std::stoul(m[1].str()), platform::GetCurrentProcessId());
  EXPECT_EQ(std::stoul(m[2].str()), platform::GetCurrentThreadId());
  EXPECT_EQ(records[0].length, 2 * first.size());

  const std::wstring second = platform::Utf16leToWide(records[1].plain);
  // rfind with position 0 only matches at the start, so this is a prefix test.
  EXPECT_EQ(second.rfind(L"[WARN][", 0), 0u);
  // Log, unlike LogAt, carries no source location, so no "file.cc:" part appears.
  EXPECT_EQ(second.find(L".cc:"), std::wstring::npos);
  EXPECT_TRUE(second.ends_with(L"]no location\r\n"));
  EXPECT_EQ(platform::Utf16leToWide(records[2].plain).rfind(L"[ERRO][", 0), 0u);
  EXPECT_TRUE(platform::Utf16leToWide(records[2].plain).ends_with(L"]100%\r\n"));

  // The reader used by the support tool agrees.
  const std::string bytes = mdtest::ReadFileBytes(drive_ / "a.qvelog");
  LogReader reader(bytes);
  std::wstring line;
  ASSERT_TRUE(reader.Next(&line));
  EXPECT_EQ(line, first);
}

// Only whole 8-byte blocks are enciphered; the tail stays plain.
TEST_F(LogWriterTest, RecordBlocksAndPlainTail) {
  auto logger = OpenLogger(L"b.qvelog");
  // With flags 0 and no newline, each record body is exactly the message, so n is twice the
  // message length and the cases below can predict it.
  auto bare = std::make_unique<LogOptions>();
  bare->flags = 0;
  bare->newline = false;
  logger->SetOptions(std::move(bare));
  const struct {
    std::wstring message;
    size_t plain_tail;
  } cases[] = {
      {std::wstring(37, L'm'), 2},  // n = 74: 9 blocks and 2 plain bytes
      {std::wstring(40, L'm'), 0},  // n = 80: 10 blocks
      {L"abc", 6},                  // n = 6: all plain
      {L"", 0},                     // n = 0: a length and nothing else
  };
  // The message goes through %s instead of being used as the format, so the body is the message
  // alone.
  for (const auto& c : cases) logger->Log(7, L"%s", c.message);  // level 7: no tag
  logger->Close();

  const std::string raw = mdtest::ReadFileBytes(drive_ / "b.qvelog");
  size_t pos = 0;
  for (const auto& c : cases) {
    const std::string utf16 = platform::WideToUtf16le(c.message);
    // Checks the bounds before the memcpy and substr below read the length and body.
    ASSERT_LE(pos + 4 + utf16.size(), raw.size());
    uint32_t n = 0;
    // memcpy reads the length in host order, which matches the file's little-endian length on a
    // little-endian host.
    std::memcpy(&n, raw.data() + pos, 4);
    ASSERT_EQ(n, utf16.size());
    const std::string body = raw.substr(pos + 4, n);
    // For n = 74 and a plain tail of 2, the first 72 bytes are enciphered.
    const size_t enciphered = n - c.plain_tail;
    EXPECT_EQ(body.substr(enciphered), utf16.substr(enciphered));  // plain tail
    // Only the first block is compared for a change. The "abc" and empty cases have no whole
    // block, so there is nothing to compare.
    if (enciphered) {
      EXPECT_NE(body.substr(0, 8), utf16.substr(0, 8));
    }
    pos += 4 + n;
  }
  // Also proves that no bytes follow the last record.
  EXPECT_EQ(pos, raw.size());
}

// The expected values come from running the standard TEA encipher round inline for eight cycles.
// TeaEncipherBlock must produce the same two little-endian words, and TeaDecipherBlock must bring
// back the zero block.
TEST(TeaCipher, EightCyclesOfTheFixedKey) {
  // Computed by hand from the cipher's definition for the all-zero block.
  uint8_t block[8] = {};
  uint32_t y = 0, z = 0, sum = 0;
  const uint32_t k[4] = {0x69527448u, 0x78615062u, 0x31393033u, 0x38323537u};
  for (int i = 0; i < 8; ++i) {
    sum += 0x9E3779B9u;
    y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
  }
  // This final sum is the starting value the Decipher above counts down from.
  EXPECT_EQ(sum, 0xF1BBCDC8u);
  TeaEncipherBlock(block);
  uint32_t got_y, got_z;
  std::memcpy(&got_y, block, 4);
  std::memcpy(&got_z, block + 4, 4);
  EXPECT_EQ(got_y, y);
  EXPECT_EQ(got_z, z);
  TeaDecipherBlock(block);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 8), std::string(8, '\0'));
}

// Logging before any Open creates no file. Opens that fail, on a missing directory or an unmapped
// drive, leave the logger closed. After Close, lines are dropped again.
TEST_F(LogWriterTest, ClosedLoggerWritesNothingAndCreatesNoFile) {
  FileLogger logger;
  logger.LogAt(LOG_LEVEL_INFO, 1, L"f", L"dropped");
  EXPECT_TRUE(std::filesystem::is_empty(drive_));

  EXPECT_FALSE(logger.Open(L"D:\\no\\such\\dir\\x.qvelog"));
  EXPECT_FALSE(logger.Open(L"Q:\\unmapped.qvelog"));
  logger.Log(LOG_LEVEL_INFO, L"still dropped");

  ASSERT_TRUE(logger.Open(L"D:\\c.qvelog"));
  logger.Log(LOG_LEVEL_INFO, L"kept");
  logger.Close();
  logger.Log(LOG_LEVEL_INFO, L"after close");
  // Only "kept" was written between the open and the close.
  ASSERT_EQ(Records("c.qvelog").size(), 1u);

  // Reopening truncates.
  ASSERT_TRUE(logger.Open(L"D:\\c.qvelog"));
  logger.Close();
  EXPECT_EQ(std::filesystem::file_size(drive_ / "c.qvelog"), 0u);
}

// One LOG_WARN statement reaches two places. The file line carries the source location, while the
// trace line does not. 1 << 40 printed by %I64d is 1099511627776.
TEST_F(LogWriterTest, LogStatementWritesFileWithLocationAndTraceWithout) {
  std::vector<std::wstring> trace;
  TraceLogger::GetInstance()->SetSinkForTesting([&](const std::wstring& l) { trace.push_back(l); });
  ASSERT_TRUE(FileLogger::GetInstance()->Open(L"D:\\d.qvelog"));
  LOG_WARN(L"download %s at %I64d", L"pkg", int64_t{1} << 40);
  FileLogger::GetInstance()->Close();
  // The sink captures the local vector by reference, so it is cleared before the vector goes out
  // of scope at the end of the test.
  TraceLogger::GetInstance()->SetSinkForTesting({});

  const auto records = Records("d.qvelog");
  ASSERT_EQ(records.size(), 1u);
  const std::wstring file_line = platform::Utf16leToWide(records[0].plain);
  // The location reads relative to the repository, whichever machine built the test.
  EXPECT_NE(file_line.find(L"[tests/logger/log_writer_test.cc:"), std::wstring::npos) << file_line;
  EXPECT_TRUE(file_line.ends_with(L"]download pkg at 1099511627776\r\n"));
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].rfind(L"[WARN][", 0), 0u);
  EXPECT_EQ(trace[0].find(L".cc:"), std::wstring::npos);
  EXPECT_TRUE(trace[0].ends_with(L"]download pkg at 1099511627776\r\n"));
}

// Lines logged before SetEnabled(true) never reach stdout.
TEST(ConsoleLogger, OffByDefault) {
  ConsoleLogger console;
  testing::internal::CaptureStdout();
  console.Log(LOG_LEVEL_INFO, L"hidden");
  console.SetEnabled(true);
  console.Log(LOG_LEVEL_INFO, L"shown");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_NE(out.find("]shown\r\n"), std::string::npos);
}

// Two threads log 2000 numbered lines each. Every record must parse as one whole line, and each
// thread's numbers must come back in order, so a record mixed from both threads fails the regex or
// the count.
TEST_F(LogWriterTest, TwoThreadsLoggingAtOnceNeverInterleave) {
  auto logger = OpenLogger(L"t.qvelog");
  constexpr int kLines = 2000;
  auto worker = [&](wchar_t mark) {
    // Bodies differ in length: 'A' gives 50 characters and 'B' gives 50 + 13 = 63, the two lengths
    // the regex accepts.
    const std::wstring body(50 + (mark - L'A') * 13, mark);
    for (int i = 0; i < kLines; ++i) logger->Log(LOG_LEVEL_INFO, L"%d:%s", i, body);
  };
  std::thread a(worker, L'A');
  std::thread b(worker, L'B');
  a.join();
  b.join();
  logger->Close();

  const auto records = Records("t.qvelog");
  // Two threads times 2000 lines gives 4000 records.
  ASSERT_EQ(records.size(), 2u * kLines);
  int next[2] = {0, 0};
  const std::wregex shape(LR"(.*\](\d+):(A{50}|B{63})\r\n)");
  for (const auto& r : records) {
    const std::wstring line = platform::Utf16leToWide(r.plain);
    std::wsmatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << platform::WideToUtf8(line);
    const int who = m[2].str()[0] == L'A' ? 0 : 1;
    EXPECT_EQ(std::stoi(m[1].str()), next[who]++);  // each thread's lines in its own order
  }
}

// Without a debugger, trace lines go to standard error only when MINI_DOWNLOADER_TRACE=1.
TEST(TraceLogger, StandardErrorOnlyWhenAskedFor) {
  // The variable's prior state is saved here and put back after the loop, so later tests see the
  // environment unchanged.
  const char* saved = std::getenv("MINI_DOWNLOADER_TRACE");
  const std::string saved_value = saved ? saved : "";
  // The empty setting stands for an unset variable, so three states are covered: unset, "0" and
  // "1".
  for (const char* setting : {"", "0", "1"}) {
    if (*setting) {
      setenv("MINI_DOWNLOADER_TRACE", setting, 1);
    } else {
      unsetenv("MINI_DOWNLOADER_TRACE");
    }
    // A new logger is made after each change of the variable.
    TraceLogger trace;
    testing::internal::CaptureStderr();
    trace.Log(LOG_LEVEL_INFO, L"traced %d", 5);
    const std::string err = testing::internal::GetCapturedStderr();
    if (std::string(setting) == "1") {
      EXPECT_TRUE(err.ends_with("]traced 5\r\n")) << err;
    } else {
      // Both "0" and an unset variable must leave stderr empty.
      EXPECT_EQ(err, "") << setting;
    }
  }
  if (saved) {
    setenv("MINI_DOWNLOADER_TRACE", saved_value.c_str(), 1);
  } else {
    unsetenv("MINI_DOWNLOADER_TRACE");
  }
}

// With no options, lines are dropped. Once default options are set again, lines are written again,
// still ending in CRLF.
TEST_F(LogWriterTest, LoggerWithoutOptionsWritesNothing) {
  auto logger = OpenLogger(L"o.qvelog");
  logger->Log(LOG_LEVEL_INFO, L"one");
  logger->SetOptions(nullptr);
  logger->Log(LOG_LEVEL_INFO, L"dropped");
  logger->SetOptions(std::make_unique<LogOptions>());
  logger->Log(LOG_LEVEL_INFO, L"two");
  logger->Close();
  const auto records = Records("o.qvelog");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(platform::Utf16leToWide(records[1].plain).ends_with(L"]two\r\n"));
}

// The log directory is MiniLog under the given directory. The file name is mini_downloader
// followed by year, month and day, an underscore, and hour, minute and second, each padded to two
// digits. The third field of SystemTime does not appear in the name, and the fourth is the day.
TEST(LogPath, NamesTheRunByItsStartTime) {
  platform::SystemTime t{2017, 3, 4, 9, 14, 15, 2, 0};
  EXPECT_EQ(LogDirectoryFor(L"C:\\Games\\mini"), L"C:\\Games\\mini\\MiniLog");
  EXPECT_EQ(LogFilePath(L"C:\\Games\\mini\\MiniLog", t),
            L"C:\\Games\\mini\\MiniLog\\mini_downloader20170309_141502.qvelog");
}

// Two valid records are followed by three kinds of damaged tail: a length longer than the bytes
// after it, an odd length that cannot hold whole UTF-16 units, and only two of the four length
// bytes. In each case both lines are read, the third Next fails, and the error offset is where the
// damaged record starts.
TEST(LogReader, StopsAtADamagedRecordNamingItsOffset) {
  std::string bytes;
  auto add = [&](const std::wstring& line) {
    std::string utf16 = platform::WideToUtf16le(line);
    TeaEncipherWholeBlocks(reinterpret_cast<uint8_t*>(utf16.data()), utf16.size());
    const uint32_t n = static_cast<uint32_t>(utf16.size());
    // The length is appended in host order, which is the file's little-endian order on a
    // little-endian host.
    bytes.append(reinterpret_cast<const char*>(&n), 4);
    bytes += utf16;
  };
  add(L"first line\r\n");
  add(L"second\r\n");
  const size_t damaged_at = bytes.size();
  const struct {
    std::string tail;
    const char* why;
  } cases[] = {
      {std::string("\x10\x00\x00\x00"
                   "abc",
                   7),
       "cut off"},
      {std::string("\x03\x00\x00\x00"
                   "abc",
                   7),
       "odd"},
      {std::string("\x01\x00", 2), "length cut off"},
  };
  for (const auto& c : cases) {
    const std::string data = bytes + c.tail;
    LogReader reader(data);
    std::wstring line;
    ASSERT_TRUE(reader.Next(&line));
    EXPECT_EQ(line, L"first line\r\n");
    ASSERT_TRUE(reader.Next(&line));
    EXPECT_EQ(line, L"second\r\n");
    EXPECT_FALSE(reader.Next(&line));
    EXPECT_TRUE(reader.failed()) << c.why;
    EXPECT_EQ(reader.error_offset(), damaged_at) << c.why;
  }
  // The same records with nothing appended must read to the end without failing.
  LogReader whole(bytes);
  std::wstring line;
  while (whole.Next(&line)) {
  }
  EXPECT_FALSE(whole.failed());
}

}  // namespace
