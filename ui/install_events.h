// The two analytics events of an installation: the channel event when the package installer
// starts and the install-state event on success and on each failure, with the reads of the
// install directory they carry ("tg.id", "qlupdate.ini"). Records are built and handed to the
// analytics service on the main thread; the file reads are free functions for any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/proto_value.h"

// The analytics service as the installer reports to it (BigDataLog in the program; tests put a
// recorder or the real service in its place). Main thread.
class IInstallEventSink {
 public:
  virtual ~IInstallEventSink() = default;
  // Queues a platform install event (the service adds the event id and client fields).
  virtual bool AddInstallEvent(const ProtoValue& record) = 0;
  // Queues an event against the download-install column table.
  virtual bool AddDownloadInstallEvent(const ProtoValue& record) = 0;
  // Posts what is queued.
  virtual bool Send() = 0;
  // The host's MAC address text for the "mac" field.
  virtual std::wstring MacAddress() = 0;
};

inline constexpr std::wstring_view kProductVersion = L"1.0.2|mini_downloader";
inline constexpr std::wstring_view kInstallStateLogName = L"c_downInstall_qiulan_5.2";
// "package_id" when "tg.id" cannot be read.
inline constexpr std::wstring_view kUnknownPackageId = L"00000000";

// True for a promotion id that names a promotion ("0" and an empty text name none).
bool HasPromotion(std::wstring_view promotion_id);

// What the channel event says.
struct ChannelEventFacts {
  std::wstring promotion_id;
  int32_t game_id = 0;
  std::wstring remote_version;
};

// The channel event record: "stats_col" with the edition, the channel type and id, and
// "info_version".
ProtoValue BuildChannelEvent(const ChannelEventFacts& facts);

// What the install-state event says.
struct InstallStateFacts {
  std::wstring install_dir;
  int32_t game_id = 0;
  uint32_t start_tick = 0;
  uint32_t end_tick = 0;
  bool success = false;
};

// The install-state event record (download-install columns), reading "tg.id" and
// "qlupdate.ini" in the install directory now.
ProtoValue BuildInstallStateEvent(const InstallStateFacts& facts, std::wstring_view mac);

// Builds, queues and sends the events through `sink`. Main thread.
void SendChannelEvent(IInstallEventSink& sink, const ChannelEventFacts& facts);
void SendInstallStateEvent(IInstallEventSink& sink, const InstallStateFacts& facts);

// The first line of "tg.id" in the install directory (without its line end);
// kUnknownPackageId when the file cannot be opened (logged at INFO).
std::wstring ReadPackageId(std::wstring_view install_dir);

// The installed launcher's version: the second line of "qlupdate.ini" in the install directory
// without its first 8 characters ("Version="); empty when the file cannot be opened (logged at
// INFO) or the line is shorter.
std::wstring ReadInstalledVersion(std::wstring_view install_dir);
