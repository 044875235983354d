#include <gtest/gtest.h>

#include <string>

#include "reporting/big_data_log.h"
#include "reporting/des.h"
#include "tests/reporting/report_fixture.h"

namespace reporttest {
namespace {

TEST(DesTest, KnownAnswerOfTheStandardsWorkedExample) {
  const std::string key("\x13\x34\x57\x79\x9B\xBC\xDF\xF1", 8);
  DesKeySchedule schedule(key);
  EXPECT_EQ(schedule.EncryptBlock(0x0123456789ABCDEFull), 0x85E813540F0AB405ull);
}

// Every length from empty to just past two blocks, with bytes above 0x7F: the cipher text is
// what OpenSSL makes of the padded text, and OpenSSL deciphers it back to the input.
TEST(DesTest, EcbWithPaddingAgreesWithOpenSsl) {
  const DesKeySchedule schedule(kBigDataDesKey);
  const std::string source = "\xE7\xBB\x9F\xE8\xAE\xA1\t2026-12-12 17:00:00\tqv\xFF\x80";
  for (size_t length = 0; length <= 17; ++length) {
    SCOPED_TRACE(length);
    const std::string plain = source.substr(0, length);
    const std::string cipher = schedule.EncryptEcbPkcs7(plain);
    ASSERT_EQ(cipher.size(), (length / 8 + 1) * 8);
    const size_t pad = 8 - length % 8;
    const std::string padded = plain + std::string(pad, static_cast<char>(pad));
    EXPECT_EQ(cipher, OpenSslDesEncryptBlocks(padded, kBigDataDesKey));
    EXPECT_EQ(OpenSslDesDecrypt(cipher, kBigDataDesKey), plain);
  }
}

TEST(DesTest, ParityBitsOfTheKeyDoNotMatter) {
  std::string flipped(kBigDataDesKey);
  for (char& c : flipped) c = static_cast<char>(c ^ 0x01);
  const std::string plain = "sixteen bytes!!!";
  EXPECT_EQ(DesKeySchedule(flipped).EncryptEcbPkcs7(plain),
            DesKeySchedule(kBigDataDesKey).EncryptEcbPkcs7(plain));
}

TEST(DesTest, HexIsUpperCaseTwoDigitsPerByte) {
  EXPECT_EQ(HexUpper(std::string("\x00\x0f\xab\xff", 4)), "000FABFF");
  EXPECT_EQ(HexUpper(""), "");
}

}  // namespace
}  // namespace reporttest
