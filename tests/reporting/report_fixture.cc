/*
 * Supplies the shared fixture and helpers for the reporting tests. ReportTest::SetUp starts
 * main-thread tasks and the general HTTP service and runs a 500 ms timer that drives the HTTP
 * schedulers. TearDown resets the process-wide services, including the identity readers, the
 * big-data log and the download log, before stopping the timer and the HTTP service and restoring
 * the time scale. The DES, MD5, JSON, hex and tab helpers compute their expected values
 * independently, using OpenSSL, jsoncpp and std::regex.
 */
#include "tests/reporting/report_fixture.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <regex>

#include <json/reader.h>

#include "download/download_module.h"
#include "http/http_mgr.h"
#include "http/http_pair.h"
#include "nettool/host_identity.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "reporting/big_data_log.h"
#include "reporting/download_log.h"
#include "thread/main_thread_task.h"
#include "util/size_format.h"

namespace reporttest {

void ReportTest::SetUp() {
  // A report's size texts are the first of the run, whatever ran before.
  util::ResetSizeFormatForTesting();
  InitMainThreadTasks();
  ASSERT_TRUE(InitGeneralHttp());
  // Each tick passes a counter that keeps increasing, so the schedulers of both HTTP managers are
  // driven while a test pumps the loop.
  scheduler_timer_ = platform::SetTimer(nullptr, 0, 500, [this](uintptr_t) {
    HttpSchedulersOnTimer(scheduler_tick_++, DownloadHttpMgr(), GeneralHttpMgr());
  });
}

void ReportTest::TearDown() {
  // The services are process-wide: the next test starts from fresh ones on the host's identity.
  nettool::SetHostIdentitySourcesForTesting(nullptr, nullptr);
  BigDataLog::GetInstance()->ResetForTesting();
  // The download log is released before the HTTP service goes down, and the timer is killed before
  // UninitGeneralHttp, so no tick reaches a stopped manager.
  DownloadLog::GetInstance()->Release();
  platform::KillTimer(nullptr, scheduler_timer_);
  UninitGeneralHttp();
  ShutdownMainThreadTasks();
  platform::SetTimeScaleForTesting(1.0);
}

std::string FromHex(std::string_view hex) {
  // An odd final digit is flagged and then ignored by the loop, so "abc" yields a single byte.
  EXPECT_EQ(hex.size() % 2, 0u) << hex;
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const std::string pair(hex.substr(i, 2));
    char* end = nullptr;
    const long value = std::strtol(pair.c_str(), &end, 16);
    // strtol must consume both characters. For example, "4g" stops after one character and is
    // reported as bad hex.
    EXPECT_EQ(end, pair.c_str() + 2) << "bad hex " << pair;
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

namespace {

void Schedule(std::string_view key, DES_key_schedule* schedule) {
  DES_cblock block;
  std::memset(block, 0, sizeof(block));
  // Keys shorter than eight bytes are zero-filled and longer ones are cut to eight. The unchecked
  // setup accepts any parity bits.
  std::memcpy(block, key.data(), std::min<size_t>(key.size(), sizeof(block)));
  DES_set_key_unchecked(&block, schedule);
}

std::string EcbBlocks(const std::string& in, std::string_view key, int direction) {
  DES_key_schedule schedule;
  Schedule(key, &schedule);
  std::string out(in.size(), '\0');
  // A trailing partial block is not enciphered and stays zero in the output.
  for (size_t i = 0; i + 8 <= in.size(); i += 8) {
    DES_cblock from, to;
    std::memcpy(from, in.data() + i, 8);
    DES_ecb_encrypt(&from, &to, &schedule, direction);
    std::memcpy(out.data() + i, to, 8);
  }
  return out;
}

}  // namespace

std::string OpenSslDesDecrypt(const std::string& cipher, std::string_view key) {
  EXPECT_TRUE(!cipher.empty() && cipher.size() % 8 == 0) << "cipher length " << cipher.size();
  if (cipher.empty() || cipher.size() % 8 != 0) return "";
  std::string plain = EcbBlocks(cipher, key, DES_DECRYPT);
  // The last byte gives the pad length. A 3-byte text, for example, has 5 pad bytes of value 5 and
  // comes back as its 3 bytes.
  const auto pad = static_cast<uint8_t>(plain.back());
  EXPECT_TRUE(pad >= 1 && pad <= 8) << "padding byte " << int(pad);
  // A pad byte outside 1 to 8 is reported and yields an empty string.
  if (pad < 1 || pad > 8) return "";
  for (size_t i = plain.size() - pad; i < plain.size(); ++i) {
    EXPECT_EQ(static_cast<uint8_t>(plain[i]), pad) << "padding byte at " << i;
  }
  plain.resize(plain.size() - pad);
  return plain;
}

std::string OpenSslDesEncryptBlocks(const std::string& plain, std::string_view key) {
  return EcbBlocks(plain, key, DES_ENCRYPT);
}

std::string OpenSslMd5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high nibble comes first and the digits are lowercase, so MD5's 16 bytes give 32
    // characters.
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 15]);
  }
  return hex;
}

Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  // Strict mode rejects comments and other non-standard JSON. On failure the test fails and the
  // partially read value is still returned.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors))
      << errors << "\n"
      << text;
  return value;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  // The result always has at least one piece: "" gives {""} and "a\t\tb" gives {"a", "", "b"}.
  std::vector<std::string> pieces(1);
  for (const char c : line) {
    if (c == '\t') {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(c);
    }
  }
  return pieces;
}

bool LooksLikeLocalTime(const std::string& text) {
  static const std::regex kPattern(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  // Only the digit layout of the whole string is checked, not whether the date and time values are
  // in range.
  return std::regex_match(text, kPattern);
}

}  // namespace reporttest
