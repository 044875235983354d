/*
 * Checks the INI profile calls against files placed as raw bytes on drive C of a temporary world.
 * Files are either UTF-16LE after an FF FE mark or UTF-8, with or without a mark and with CRLF or
 * LF line ends. Reads cover lookup that ignores case, cutting to a buffer size, fallback to
 * defaults, integer parsing and garbage input. Writes are checked byte for byte with Get: they
 * keep the file's encoding and every other line, and refused writes leave the file untouched and
 * set a specific last-error code.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_world.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The UTF-16LE byte order mark, placed in front of text from WideToUtf16le.
const std::string kBom16 = "\xFF\xFE";

class ProfileTest : public ::testing::Test {
 protected:
  fs::path Host(const std::string& rest) { return world_.root() / "drive_c" / rest; }
  void Put(const std::string& rest, std::string_view bytes) {
    mdtest::WriteFileBytes(Host(rest), bytes);
  }
  std::string Get(const std::string& rest) { return mdtest::ReadFileBytes(Host(rest)); }

  mdtest::TempWorld world_;
};

TEST_F(ProfileTest, ReadsBothEncodingsWithoutRegardToCase) {
  // The value is padded with spaces and wrapped in quotes, and the read strips both; the same key
  // under [Other] shows that lookup stays within its section.
  const std::wstring text =
      L"; launcher record\r\n[KelmoNet-Launcher]\r\n  InstallPath = "
      L"\"D:\\凯摩网络\\KelmoLauncher.exe\" \r\n"
      L"[Other]\r\nInstallPath=wrong\r\n";
  Put("u16.ini", kBom16 + WideToUtf16le(text));
  Put("u8.ini", WideToUtf8(text));
  // "U8.INI" finds the host file u8.ini, so the file path ignores case too.
  for (const wchar_t* file : {L"C:\\u16.ini", L"C:\\U8.INI"}) {
    EXPECT_EQ(GetPrivateProfileString(L"kelmonet-launcher", L"INSTALLPATH", L"", file, 260),
              L"D:\\凯摩网络\\KelmoLauncher.exe");
    EXPECT_EQ(GetPrivateProfileString(L"Other", L"installpath", L"", file, 260), L"wrong");
  }
  // Unix line ends and a UTF-8 byte order mark read the same.
  Put("lf.ini", "\xEF\xBB\xBF[Debug]\nLog=1\n");
  EXPECT_EQ(GetPrivateProfileInt(L"Debug", L"Log", 0, L"C:\\lf.ini"), 1);
}

TEST_F(ProfileTest, CutsValuesToTheBufferAndFallsBackToDefaults) {
  // The emoji in Wide lies outside the BMP and takes two UTF-16 units.
  Put("t.ini", "[S]\nK=abcdef\nEmpty=\nWide=a\U0001F600b\n");
  // units is the buffer size in UTF-16 units including the terminator, so at most units - 1 units
  // come back. Defaults are cut the same way and lose trailing spaces.
  const struct {
    const wchar_t* key;
    const wchar_t* def;
    size_t units;
    std::wstring expected;
  } cases[] = {
      {L"K", L"", 260, L"abcdef"},
      {L"K", L"", 4, L"abc"},  // max-1 characters, as a buffer with its terminator holds
      {L"K", L"", 1, L""},
      {L"K", L"", 0, L""},
      {L"Empty", L"dflt", 260, L""},  // a present, empty value is not the default
      {L"Missing", L"dflt  ", 260, L"dflt"},
      {L"Missing", L"default", 3, L"de"},
      {L"Wide", L"", 3, L"a"},  // the emoji needs two of the two units left
      {L"Wide", L"", 4, L"a\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetPrivateProfileString(L"S", c.key, c.def, L"C:\\t.ini", c.units), c.expected);
  }
  // A missing section, a missing file, an unmapped drive and a network path all give the default.
  EXPECT_EQ(GetPrivateProfileString(L"Nope", L"K", L"d", L"C:\\t.ini", 260), L"d");
  EXPECT_EQ(GetPrivateProfileString(L"S", L"K", L"d", L"C:\\missing.ini", 260), L"d");
  EXPECT_EQ(GetPrivateProfileString(L"S", L"K", L"d", L"Q:\\unmapped.ini", 260), L"d");
  EXPECT_EQ(GetPrivateProfileString(L"S", L"K", L"d", L"\\\\srv\\share\\x.ini", 260), L"d");
}

TEST_F(ProfileTest, ParsesIntegersLikeTheRunTimeLibrary) {
  // Parsing stops at the first non-digit, so 12abc gives 12, and a value with no digits gives 0,
  // not the default. An empty value gives the default, unlike the string read.
  Put("i.ini", "[S]\na=42\nb=-7\nc=12abc\nd=abc\ne=\nf=0x1F\ng=+3\n");
  const struct {
    const wchar_t* key;
    int expected;
  } cases[] = {{L"a", 42}, {L"b", -7}, {L"c", 12}, {L"d", 0},
               {L"e", 99}, {L"f", 31}, {L"g", 3},  {L"zz", 99}};
  for (const auto& c : cases)
    EXPECT_EQ(GetPrivateProfileInt(L"S", c.key, 99, L"C:\\i.ini"), c.expected) << c.expected;
}

TEST_F(ProfileTest, MalformedFilesAreReadWithoutHarm) {
  // Stray bytes, an unterminated header, lines without a key or '=', NUL bytes and a truncated
  // UTF-8 sequence must not stop the parse before [Good].
  std::string garbage = "\x01\x02\xFF\xFE\xFD[unterminated\nno equals sign\n=value without key\n";
  garbage += std::string("\0\0\0", 3) + "\n[Good]\nk=v\n\xC3\n";
  Put("bad.ini", garbage);
  EXPECT_EQ(GetPrivateProfileString(L"Good", L"k", L"", L"C:\\bad.ini", 64), L"v");
  // An unterminated header does not open a section.
  EXPECT_EQ(GetPrivateProfileString(L"unterminated", L"x", L"d", L"C:\\bad.ini", 64), L"d");
  // A stray last byte after UTF-16 text is ignored.
  Put("odd16.ini", kBom16 + WideToUtf16le(L"[A]\r\nk=v\r\n") + "\x41");  // odd length
  EXPECT_EQ(GetPrivateProfileString(L"A", L"k", L"", L"C:\\odd16.ini", 64), L"v");
}

TEST_F(ProfileTest, WritesKeepTheEncodingAndEveryOtherLine) {
  // A file started with only the UTF-16 byte order mark receives UTF-16 text.
  Put("rec.ini", kBom16);
  // The first write adds the section header, and the second appends its key under the same header,
  // in UTF-16 with CRLF.
  ASSERT_TRUE(WritePrivateProfileString(L"KelmoNet-Launcher", L"InstallPath", L"D:\\凯摩\\a.exe",
                                        L"C:\\rec.ini"));
  ASSERT_TRUE(WritePrivateProfileString(L"KelmoNet-Launcher", L"SouiInstallPath",
                                        L"D:\\凯摩\\a.exe", L"C:\\rec.ini"));
  std::string bytes = Get("rec.ini");
  ASSERT_EQ(bytes.substr(0, 2), kBom16);
  EXPECT_EQ(
      Utf16leToWide(bytes.substr(2)),
      L"[KelmoNet-Launcher]\r\nInstallPath=D:\\凯摩\\a.exe\r\nSouiInstallPath=D:\\凯摩\\a.exe\r\n");

  // Updates happen in place; comments, unknown lines and other sections survive.
  Put("cfg.ini", "; keep me\n[Config]\nStartupWithOS=1\nodd line\n\n[Other]\nx=1\n");
  // A key matched without regard to case is rewritten in place and keeps its stored spelling. A
  // new key goes after the section's last non-empty line, before the blank line.
  ASSERT_TRUE(WritePrivateProfileString(L"config", L"startupwithos", L"0", L"C:\\cfg.ini"));
  ASSERT_TRUE(WritePrivateProfileString(L"Config", L"FromGameClientID", L"1001", L"C:\\cfg.ini"));
  EXPECT_EQ(
      Get("cfg.ini"),
      "; keep me\n[Config]\nStartupWithOS=0\nodd line\nFromGameClientID=1001\n\n[Other]\nx=1\n");
  // A missing value deletes the key; a missing key as well deletes the whole section with its
  // header. The blank line before it stays.
  ASSERT_TRUE(WritePrivateProfileString(L"Config", L"StartupWithOS", std::nullopt, L"C:\\cfg.ini"));
  ASSERT_TRUE(WritePrivateProfileString(L"Other", std::nullopt, std::nullopt, L"C:\\cfg.ini"));
  EXPECT_EQ(Get("cfg.ini"), "; keep me\n[Config]\nodd line\nFromGameClientID=1001\n\n");

  // A missing file is created as UTF-8.
  ASSERT_TRUE(WritePrivateProfileString(L"Config", L"名字", L"值", L"C:\\new.ini"));
  // A new file gets CRLF line ends, while existing LF files keep LF.
  EXPECT_EQ(Get("new.ini"), "[Config]\r\n名字=值\r\n");
  EXPECT_EQ(GetPrivateProfileSectionNames(L"C:\\new.ini"), std::vector<std::wstring>{L"Config"});
  EXPECT_EQ(GetPrivateProfileKeys(L"config", L"C:\\new.ini"), std::vector<std::wstring>{L"名字"});
}

TEST_F(ProfileTest, RefusedWritesLeaveTheFileAlone) {
  Put("keep.ini", "[S]\nk=v\n");
  const struct {
    // Line breaks that could smuggle in a section, a ']' in a section, an '=' in a key, and an
    // empty section are each refused with kErrorInvalidParameter.
    std::wstring section, key, value;
  } cases[] = {
      {L"S", L"k", L"line\r\n[Injected]"},
      {L"S", L"k\nx", L"v"},
      {L"S]x", L"k", L"v"},
      {L"S", L"a=b", L"v"},
      {L"", L"k", L"v"},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, L"C:\\keep.ini"));
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  }
  EXPECT_EQ(Get("keep.ini"), "[S]\nk=v\n");

  ASSERT_TRUE(SetFileAttributes(L"C:\\keep.ini", kFileAttributeReadOnly));
  // A read-only file refuses the write with access denied and keeps its bytes.
  EXPECT_FALSE(WritePrivateProfileString(L"S", L"k", L"w", L"C:\\keep.ini"));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(Get("keep.ini"), "[S]\nk=v\n");

  // A missing directory gives path-not-found, and a network path gives bad-netpath.
  EXPECT_FALSE(WritePrivateProfileString(L"S", L"k", L"v", L"C:\\no\\dir\\x.ini"));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  EXPECT_FALSE(WritePrivateProfileString(L"S", L"k", L"v", L"\\\\srv\\share\\x.ini"));
  EXPECT_EQ(GetLastError(), kErrorBadNetpath);
}

}  // namespace
}  // namespace platform
