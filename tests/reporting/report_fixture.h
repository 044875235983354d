// What the report tests share: a throwaway world, the general HTTP pair with the schedulers'
// 500 ms timer on this thread's loop (it drives the download engine's scheduler too once a
// test starts the engine), OpenSSL's DES and MD5 as independent checks, and JSON
// parsing of what a receiver got.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "tests/support/temp_world.h"

namespace reporttest {

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  mdtest::TempWorld world_;
  uintptr_t scheduler_timer_ = 0;
  uint32_t scheduler_tick_ = 0;
};

// Bytes of a hex text (either case); fails the test on odd length or bad digits.
std::string FromHex(std::string_view hex);
// OpenSSL's DES-ECB deciphering of `cipher` with `key`, PKCS #7 padding checked and removed.
// Fails the test (and returns "") when the padding is not valid.
std::string OpenSslDesDecrypt(const std::string& cipher, std::string_view key);
// OpenSSL's DES-ECB enciphering of whole 8-byte blocks, no padding added.
std::string OpenSslDesEncryptBlocks(const std::string& plain, std::string_view key);
// OpenSSL's MD5 of bytes as lower-case hex.
std::string OpenSslMd5Hex(std::string_view bytes);
// Strict JSON parse; fails the test when the text does not parse.
Json::Value ParseJson(const std::string& text);
// The pieces of `line` between tab characters (n tabs give n + 1 pieces).
std::vector<std::string> SplitTabs(const std::string& line);
// "YYYY-MM-DD hh:mm:ss".
bool LooksLikeLocalTime(const std::string& text);

}  // namespace reporttest
