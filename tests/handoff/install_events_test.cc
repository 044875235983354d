// The files the install-state event reads, the command lines and the channel codes.
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/temp_world.h"
#include "ui/channel_codes.h"
#include "ui/install_events.h"
#include "ui/installer_handoff.h"
#include "util/text_util.h"

namespace {

// Each case rebuilds the same directory, which the readers reach as C:\inst through the world's
// drive_c folder, then checks the two readers and the failure event built from what they read.
TEST(InstallEventFiles, PackageIdAndInstalledVersionAsRead) {
  mdtest::TempWorld world(mdtest::TempWorld::Options{.map_z_to_host_root = false});
  struct Case {
    // A null pointer here means the file is not written at all, which the readers must tell apart
    // from a file that exists but is empty.
    const char* tg_id;     // null: no file
    const char* qlupdate;  // null: no file
    std::wstring package_id;
    std::wstring version;
  };
  // An absent tg.id gives "00000000" but an empty one gives an empty id; only the first line of
  // tg.id counts, with its CRLF dropped; a Setting section without a Version key gives an empty
  // version; the narrow UTF-8 id comes back as the same wide text.
  const Case cases[] = {
      {nullptr, nullptr, L"00000000", L""},
      {"778899", "[Setting]\nVersion=2.1.800\n", L"778899", L"2.1.800"},
      {"778899\r\nsecond\r\n", "[Setting]\r\nVersion=3.0.1\r\n", L"778899", L"3.0.1"},
      {"", "[Setting]\n", L"", L""},
      {"推广", "[Setting]\nVer\n", L"推广", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tg_id ? c.tg_id : "(none)");
    const auto dir = world.root() / "drive_c" / "inst";
    // Clearing the directory first keeps a file from the previous case from being read in this
    // one.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (c.tg_id) mdtest::WriteFileBytes(dir / "tg.id", c.tg_id);
    if (c.qlupdate) mdtest::WriteFileBytes(dir / "qlupdate.ini", c.qlupdate);
    EXPECT_EQ(ReadPackageId(L"C:\\inst"), c.package_id);
    EXPECT_EQ(ReadInstalledVersion(L"C:\\inst"), c.version);

    // The title reports whether tg.id existed, even when empty: "2" if so, "1" if not; an empty
    // version is sent as "0", and a failed install carries only the state dimension, no time
    // value.
    const ProtoValue failed = BuildInstallStateEvent({L"C:\\inst", 301, 10, 30, false}, L"m");
    EXPECT_EQ(failed[L"title"].string(), c.tg_id ? L"2" : L"1");
    EXPECT_EQ(failed[L"version"].string(), c.version.empty() ? L"0" : c.version);
    EXPECT_EQ(failed[L"gate"].string(), L"KXSLG");
    EXPECT_EQ(failed[L"count_dimension"].string(), L"installqv_state:0");
    EXPECT_FALSE(failed.hasKey(L"count_value"));
  }
  // The elapsed time is 0x100 minus 0xFFFFFF00 in 32-bit unsigned arithmetic, which wraps to
  // 0x200, so 512.
  const ProtoValue done =
      BuildInstallStateEvent({L"C:\\inst", 460, 0xFFFFFF00u, 0x100u, true}, L"m");
  EXPECT_EQ(done[L"count_value"].string(), L"installqv_time:512");  // across the tick wrap
}

TEST(InstallEventRecords, ChannelEventWithoutGameIdOrPromotion) {
  // A zero game id, channel "0" and no promotion still produce a full record with channel type 1.
  const ProtoValue record = BuildChannelEvent({L"0", 0, L""});
  EXPECT_EQ(record[L"info_version"].string(), L"1.0.2|mini_downloader");
  EXPECT_EQ(record[L"stats_col"][L"channel_id"].string(), L"0");
  EXPECT_EQ(record[L"stats_col"][L"channel_type"].integer(), 1);
}

TEST(ChannelCodes, LookupByExactGameId) {
  // Unlisted ids, including zero, negatives and 460, fall back to "0"; because every listed code
  // is at least two characters, no row can be confused with that fallback, and a duplicated game
  // id would fail the loop below.
  EXPECT_EQ(ChannelCodeTable().size(), 28u);
  EXPECT_EQ(ChannelCodeForGame(460), L"0");
  EXPECT_EQ(ChannelCodeForGame(0), L"0");
  EXPECT_EQ(ChannelCodeForGame(-301), L"0");
  for (const ChannelCodeRow& row : ChannelCodeTable()) {
    EXPECT_EQ(ChannelCodeForGame(row.game_id), row.code);
    const std::wstring code = row.code;
    EXPECT_TRUE(code.size() >= 2 && code.size() <= 7) << row.game_id;
  }
}

TEST(HandoffCommandLines, ProgramPathsAreQuotedAndPromotionAppended) {
  // The whole /unpack switch is quoted together so a target folder with spaces stays one argument;
  // the launcher's --tgid is added only when the promotion is neither empty nor "0".
  EXPECT_EQ(InstallerCommandLine(L"D:\\dl\\kxinstaller.exe", L"E:\\My Games\\凯摩岚途"),
            L"\"D:\\dl\\kxinstaller.exe\" /S \"/unpack=E:\\My Games\\凯摩岚途\" /launch=off");
  EXPECT_EQ(LauncherCommandLine(L"E:\\x\\KelmoLauncher.exe", 460, L"0"),
            L"\"E:\\x\\KelmoLauncher.exe\" -i \"460\" -d");
  EXPECT_EQ(LauncherCommandLine(L"E:\\x\\KelmoLauncher.exe", 7, L"abc"),
            L"\"E:\\x\\KelmoLauncher.exe\" -i \"7\" -d --tgid abc");
  EXPECT_EQ(LauncherCommandLine(L"E:\\x\\KelmoLauncher.exe", 7, L""),
            L"\"E:\\x\\KelmoLauncher.exe\" -i \"7\" -d");
}

}  // namespace
