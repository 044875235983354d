// Real services of the hand-off. See installer_services.h.
#include "ui/installer_services.h"

#include <utility>

#include "Updater/update_module.h"
#include "nettool/host_identity.h"
#include "platform/message_loop.h"
#include "reporting/big_data_log.h"

UpdateModulePackageUpdater::UpdateModulePackageUpdater(std::unique_ptr<CUpdateModule> module)
    : module_(std::move(module)) {}

UpdateModulePackageUpdater::~UpdateModulePackageUpdater() = default;

uint32_t UpdateModulePackageUpdater::CreateMessageWindow() {
  return module_->CreateMessageWindow();
}

void UpdateModulePackageUpdater::FetchConfig() { module_->FetchConfig(); }

void UpdateModulePackageUpdater::Stop() { module_->Stop(); }

void UpdateModulePackageUpdater::RequeueDownload() { module_->RequeueDownload(); }

bool UpdateModulePackageUpdater::HasConfigUrls() const { return !module_->config_urls().empty(); }

// Each call builds a fresh CUpdateModule for the given directory and channel, all reporting to the
// same captured listener, which must outlive every module made.
PackageUpdaterFactory MakeUpdateModuleFactory(IGameEventListener* listener) {
  return [listener](const std::wstring& download_dir,
                    int channel) -> std::unique_ptr<IPackageUpdater> {
    return std::make_unique<UpdateModulePackageUpdater>(
        std::make_unique<CUpdateModule>(download_dir, channel, listener, 0));
  };
}

bool BigDataEventSink::AddInstallEvent(const ProtoValue& record) {
  return BigDataLog::GetInstance()->AddInstallEvent(record);
}

bool BigDataEventSink::AddDownloadInstallEvent(const ProtoValue& record) {
  return BigDataLog::GetInstance()->AddEvent(record, kDownloadInstallColumns);
}

BigDataEventSink::~BigDataEventSink() { StopRetrying(); }

// True only when the service sends now; a failure schedules retries only while the service is busy
// with events still pending.
bool BigDataEventSink::Send() {
  BigDataLog* service = BigDataLog::GetInstance();
  if (service->Send()) return true;
  if (service->busy() && !service->pending().empty()) RetryLater();
  return false;
}

// At most one retry timer runs at a time. The callback holds a weak pointer, so a tick after the
// sink is gone does nothing.
void BigDataEventSink::RetryLater() {
  if (retry_timer_ != 0) return;
  retries_ = 0;
  std::weak_ptr<BigDataEventSink> weak = weak_from_this();
  retry_timer_ = platform::SetTimer(nullptr, 0, kSendRetryMs, [weak](uintptr_t) {
    const auto self = weak.lock();
    if (!self) return;
    BigDataLog* service = BigDataLog::GetInstance();
    // The timer ends once nothing is pending, or on the tick that pushes retries_ past
    // kMaxSendRetries, so waiting on a busy service is bounded.
    if (service->pending().empty() || ++self->retries_ > kMaxSendRetries) {
      self->StopRetrying();
      return;
    }
    if (service->busy()) return;
    // The timer is cleared before Send, so a failing Send can start a fresh round through
    // RetryLater instead of hitting its early return.
    self->StopRetrying();
    self->Send();
  });
}

void BigDataEventSink::StopRetrying() {
  if (retry_timer_ == 0) return;
  platform::KillTimer(nullptr, retry_timer_);
  retry_timer_ = 0;
}

std::wstring BigDataEventSink::MacAddress() { return nettool::GetMacAddress(); }
