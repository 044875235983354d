/*
 * Tests the MD5 class against known digests, including runs of 'a' on either side of the padding
 * boundaries, and checks that feeding data in 7-byte pieces gives the same result. It also checks
 * the complaints printed to standard error when update, finalize and hex_digest are called out of
 * order. The file fixture hashes from an open FILE* and checks the global progress counters
 * g_md5FileTotalSize and g_md5FilePercent, which it resets after every test.
 */
#include "core/md5.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

TEST(Md5, Rfc1321Suite) {
  const struct {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    // The constructor taking a pointer and a length finalizes at once, so hex_digest is readable
    // without calling finalize.
    EXPECT_EQ(MD5(c.input, std::strlen(c.input)).hex_digest(), c.digest) << c.input;
  }
}

// Padding crosses into a second block from 56 bytes on. Digests of that many 'a's.
TEST(Md5, PaddingBoundaries) {
  const struct {
    size_t length;
    const char* digest;
  } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
      {57, "652b906d60af96844ebd21b674f35e93"}, {63, "b06521f39153d618550606be297466d5"},
      {64, "014842d480b571495a4a0363793f7367"}, {65, "c743a45e0d2e6a95cb859adae0248435"},
  };
  for (const auto& c : cases) {
    const std::string input(c.length, 'a');
    EXPECT_EQ(MD5(input.data(), input.size()).hex_digest(), c.digest) << c.length;
    // Fed in uneven pieces the result is the same.
    MD5 pieces;
    for (size_t i = 0; i < input.size(); i += 7) {
      // The last piece is shorter when the length is not a multiple of 7; for example, 55 is seven
      // pieces of 7 and one of 6.
      pieces.update(input.data() + i, std::min<size_t>(7, input.size() - i));
    }
    // finalize is required here, because hex_digest on an unfinalized object returns an empty
    // string.
    pieces.finalize();
    EXPECT_EQ(pieces.hex_digest(), c.digest) << c.length;
  }
}

TEST(Md5, MisuseComplainsOnStandardError) {
  MD5 md5;
  testing::internal::CaptureStderr();
  // Before finalize, the string form of hex_digest returns empty, and the buffer form returns
  // false without writing.
  EXPECT_EQ(md5.hex_digest(), "");
  wchar_t wide[33] = L"untouched";
  EXPECT_FALSE(md5.hex_digest(wide, 33));
  EXPECT_STREQ(wide, L"untouched");
  md5.update("abc", 3);
  md5.finalize();
  // After the first finalize, further updates and finalizes are only reported, so the digest stays
  // that of "abc".
  md5.update("more", 4);
  md5.finalize();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n"
            "MD5::update:  Can't update a finalized digest!\n"
            "MD5::finalize:  Already finalized this digest!\n");
  EXPECT_EQ(md5.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
  ASSERT_TRUE(md5.hex_digest(wide, 33));
  EXPECT_STREQ(wide, L"900150983cd24fb0d6963f7d28e17f72");
  // The buffer form needs 32 digits plus a terminator, so 32 wide chars is refused.
  EXPECT_FALSE(md5.hex_digest(wide, 32));
}

class Md5FileTest : public testing::Test {
 protected:
  // Writes size bytes of the pattern i*7 (wrapping in a char), keeps the same bytes in content_
  // for the expected digest, and returns the file opened for binary reading.
  FILE* MakeFile(size_t size) {
    const auto path = dir_.path() / "data.bin";
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7));
    out.close();
    content_.clear();
    for (size_t i = 0; i < size; ++i) content_.push_back(static_cast<char>(i * 7));
    return std::fopen(path.c_str(), "rb");
  }
  // The counters are globals shared by every file hash, so each test starts from zero.
  void TearDown() override {
    g_md5FileTotalSize = 0;
    g_md5FilePercent = 0;
  }
  mdtest::TempDir dir_;
  std::string content_;
};

TEST_F(Md5FileTest, DigestsFileAndReportsProgress) {
  FILE* f = MakeFile(10000);
  g_md5FileTotalSize = 10000;
  g_md5FilePercent = 0;
  // The FILE* constructor reads the whole file. It raises the percentage to 100 once the bytes
  // read reach the recorded total.
  MD5 md5(f);
  EXPECT_EQ(md5.hex_digest(), Md5Hex(content_));
  EXPECT_EQ(g_md5FilePercent.load(), 100);
}

TEST_F(Md5FileTest, ProgressIsCappedAndOffWithoutTotal) {
  g_md5FileTotalSize = 2048;  // the file is larger than recorded
  MD5 capped(MakeFile(5000));
  // 5000 bytes against a total of 2048 would pass 100 percent, so the value is held at 100.
  EXPECT_EQ(g_md5FilePercent.load(), 100);

  g_md5FileTotalSize = 4096;
  MD5 partial(MakeFile(1024));
  // 1024 of 4096 bytes is 25 percent.
  EXPECT_EQ(g_md5FilePercent.load(), 25);

  g_md5FileTotalSize = 0;
  g_md5FilePercent = 37;
  MD5 untracked(MakeFile(5000));
  // With a total of 0 the percentage keeps its old value of 37, while the digest is still
  // computed.
  EXPECT_EQ(g_md5FilePercent.load(), 37);
  EXPECT_EQ(untracked.hex_digest(), Md5Hex(content_));
}

}  // namespace
