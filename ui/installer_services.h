// The program's real services behind the hand-off's two seams: the update module
// (CUpdateModule) as the window's IPackageUpdater, and the analytics service (BigDataLog with
// the host's MAC address) as its IInstallEventSink. Main thread.
#pragma once

#include <memory>

#include "ui/install_events.h"
#include "ui/installer_handoff.h"

class CUpdateModule;
class IGameEventListener;

// An update module owned through the IPackageUpdater interface.
class UpdateModulePackageUpdater : public IPackageUpdater {
 public:
  explicit UpdateModulePackageUpdater(std::unique_ptr<CUpdateModule> module);
  ~UpdateModulePackageUpdater() override;

  uint32_t CreateMessageWindow() override;
  void FetchConfig() override;
  void Stop() override;
  void RequeueDownload() override;
  bool HasConfigUrls() const override;

  CUpdateModule* module() const { return module_.get(); }

 private:
  std::unique_ptr<CUpdateModule> module_;
};

// Makes update modules that report to `listener` (the installer window, which outlives them).
PackageUpdaterFactory MakeUpdateModuleFactory(IGameEventListener* listener);

// The process-wide analytics service as the hand-off's event sink. The service posts one
// document at a time and refuses a Send while a post is in flight; an event queued then would
// wait for a Send that never comes (the install-state event is the last one of a run), so this
// sink tries again every kSendRetryMs until the service is idle, at most kMaxSendRetries times.
class BigDataEventSink : public IInstallEventSink,
                         public std::enable_shared_from_this<BigDataEventSink> {
 public:
  static constexpr uint32_t kSendRetryMs = 200;
  static constexpr int kMaxSendRetries = 150;

  ~BigDataEventSink() override;
  bool AddInstallEvent(const ProtoValue& record) override;
  bool AddDownloadInstallEvent(const ProtoValue& record) override;
  bool Send() override;
  std::wstring MacAddress() override;

 private:
  void RetryLater();
  void StopRetrying();

  uintptr_t retry_timer_ = 0;  // thread timer, 0 when none
  int retries_ = 0;
};
