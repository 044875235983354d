// Installation analytics events. See install_events.h.
#include "ui/install_events.h"

#include "logger/log.h"
#include "platform/file.h"
#include "ui/channel_codes.h"
#include "util/os_info.h"
#include "util/path_util.h"
#include "util/text_util.h"

namespace {

constexpr std::wstring_view kPromotionFile = L"tg.id";
constexpr std::wstring_view kUpdateStateFile = L"qlupdate.ini";
// Length of the "Version=" prefix of the update state's second line.
constexpr size_t kVersionPrefixLength = 8;
// The two files hold a line or two; more than this is not read.
constexpr uint32_t kMaxSmallFileBytes = 64 * 1024;

constexpr int64_t kChannelTypeGame = 1;
constexpr int64_t kChannelTypePromotion = 2;

std::wstring InDir(std::wstring_view dir, std::wstring_view name) {
  return util::FormatString(L"%s\\%s", std::wstring(dir), std::wstring(name));
}

// The start of a small text file, or nothing when it cannot be opened.
std::optional<std::string> ReadSmallFile(const std::wstring& path) {
  // Opened for reading while letting others read and write, so a file another process holds open
  // for writing can still be read.
  platform::FileHandle file = platform::CreateFile(
      path, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
      platform::CreationDisposition::OpenExisting);
  if (!file.IsValid()) return std::nullopt;
  std::string bytes(kMaxSmallFileBytes, '\0');
  uint32_t total = 0;
  // Reads until 64 KiB, a failed read or a zero-byte read (end of file); the buffer is then cut to
  // the bytes received, so a larger file is truncated.
  while (total < kMaxSmallFileBytes) {
    uint32_t read = 0;
    if (!platform::ReadFile(file, bytes.data() + total, kMaxSmallFileBytes - total, &read) ||
        read == 0)
      break;
    total += read;
  }
  bytes.resize(total);
  return bytes;
}

// Line `index` (0-based) of the text without its line end, or nothing when the text is shorter.
std::optional<std::string> Line(const std::string& text, size_t index) {
  // Skips `index` line ends; e.g. "a\r\nb" with index 1 finds '\n' at 2, starts at 3 and yields
  // "b". An index past the last '\n' gives nothing, as does a line that would start at the very
  // end, after a trailing newline.
  size_t begin = 0;
  for (size_t i = 0; i < index; ++i) {
    const size_t end = text.find('\n', begin);
    if (end == std::string::npos) return std::nullopt;
    begin = end + 1;
  }
  // Index 0 is exempt, so an empty text still has one empty first line.
  if (begin >= text.size() && index > 0) return std::nullopt;
  // When no '\n' follows, find returns npos and substr clamps the count to the rest of the text.
  std::string line = text.substr(begin, text.find('\n', begin) - begin);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

bool HasPromotion(std::wstring_view promotion_id) {
  return !promotion_id.empty() && promotion_id != L"0";
}

ProtoValue BuildChannelEvent(const ChannelEventFacts& facts) {
  const bool promoted = HasPromotion(facts.promotion_id);
  ProtoValue record(ProtoValue::kObject);
  ProtoValue& stats = record[L"stats_col"];
  stats = ProtoValue(ProtoValue::kObject);
  stats[L"edition_type"] = facts.remote_version;
  // A promotion makes the channel the promotion id with type 2; otherwise the channel is the
  // decimal game id with type 1.
  stats[L"channel_type"] = promoted ? kChannelTypePromotion : kChannelTypeGame;
  stats[L"channel_id"] = promoted ? facts.promotion_id : util::IntToString(facts.game_id);
  std::wstring version(kProductVersion);
  // E.g. game 101 gives "1.0.2|mini_downloader|GameId:101"; game 0 leaves kProductVersion as it
  // is.
  if (facts.game_id != 0) version = util::FormatString(L"%s|GameId:%d", version, facts.game_id);
  record[L"info_version"] = version;
  return record;
}

ProtoValue BuildInstallStateEvent(const InstallStateFacts& facts, std::wstring_view mac) {
  ProtoValue record(ProtoValue::kObject);
  record[L"logname"] = std::wstring(kInstallStateLogName);
  // "2" when the install directory holds "tg.id", else "1".
  record[L"title"] = util::PathExists(InDir(facts.install_dir, kPromotionFile)) ? L"2" : L"1";
  record[L"mac"] = std::wstring(mac);
  record[L"package_id"] = ReadPackageId(facts.install_dir);
  record[L"gate"] = ChannelCodeForGame(facts.game_id);
  record[L"os"] = util::FormatString(L"%s MajorVersion %d MinorVersion %d", util::OsName(),
                                     util::OsMajorVersion(), util::OsMinorVersion());
  const std::wstring version = ReadInstalledVersion(facts.install_dir);
  record[L"version"] = version.empty() ? std::wstring(L"0") : version;
  record[L"count_dimension"] =
      util::FormatString(L"installqv_state:%s", facts.success ? L"1" : L"0");
  if (facts.success) {
    // Unsigned subtraction wraps, so a tick counter that passed 2^32 between start and end still
    // gives the elapsed count: start 4294967000, end 296 gives 592.
    record[L"count_value"] = util::FormatString(
        L"installqv_time:%d", static_cast<int32_t>(facts.end_tick - facts.start_tick));
  }
  return record;
}

void SendChannelEvent(IInstallEventSink& sink, const ChannelEventFacts& facts) {
  // Queued before Send, since Send posts only what is already queued; the return values are
  // ignored.
  sink.AddInstallEvent(BuildChannelEvent(facts));
  sink.Send();
}

void SendInstallStateEvent(IInstallEventSink& sink, const InstallStateFacts& facts) {
  sink.AddDownloadInstallEvent(BuildInstallStateEvent(facts, sink.MacAddress()));
  sink.Send();
}

std::wstring ReadPackageId(std::wstring_view install_dir) {
  const auto bytes = ReadSmallFile(InDir(install_dir, kPromotionFile));
  if (!bytes) {
    LOG_INFO(L"打开tg.id文件失败");
    return std::wstring(kUnknownPackageId);
  }
  // Line with index 0 always has a value, so the dereference holds; an empty file gives an empty
  // id.
  return util::AnsiToWide(*Line(*bytes, 0));
}

std::wstring ReadInstalledVersion(std::wstring_view install_dir) {
  const auto bytes = ReadSmallFile(InDir(install_dir, kUpdateStateFile));
  if (!bytes) {
    LOG_INFO(L"打开qlupdate.ini文件失败");
    return {};
  }
  const auto line = Line(*bytes, 1);
  // The first 8 characters are dropped by count, not compared with "Version="; e.g.
  // "Version=2.3.1" gives "2.3.1", and a missing or shorter second line gives empty.
  if (!line || line->size() < kVersionPrefixLength) return {};
  return util::AnsiToWide(line->substr(kVersionPrefixLength));
}
