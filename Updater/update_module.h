// The update module: fetches the remote install configuration (an INI text naming the
// installer package), queues the package download in the download engine, and relays the
// configuration, progress and result to the installer window. Every outcome reaches the
// module as a message to its own message-only window, so its work always runs on the main
// thread. Created (one per download attempt) and owned by the installer window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_pair.h"
#include "core/proto_value.h"
#include "platform/message_loop.h"

class CHttpCommand;
class IGameEventListener;

// Messages of the module's window.
inline constexpr uint32_t kUmConfigDone = 2024;    // wparam et, lparam ec
inline constexpr uint32_t kUmProgress = 2025;      // values in the progress record
inline constexpr uint32_t kUmDownloadDone = 2026;  // wparam et, lparam ec
inline constexpr uint32_t kUmLastIgnored = 2031;

// Release channel of the configuration.
inline constexpr int32_t kChannelRelease = 0;
inline constexpr int32_t kChannelTest = 1;
inline constexpr int32_t kChannelSecondTest = 2;

inline constexpr const wchar_t* kLocalConfigFile = L"qvminiinstall.ini";
inline constexpr const wchar_t* kInstallerFileName = L"kxinstaller.exe";
inline constexpr const wchar_t* kFirstTempSuffix = L".tmp";
inline constexpr const wchar_t* kRetryTempSuffix = L".tmptmp";
inline constexpr const wchar_t* kInstallFailedText = L"安装失败";
inline constexpr size_t kUpdateUrlMaxUnits = 256;
inline constexpr size_t kConfigValueMaxUnits = 2048;

class CUpdateModule {
 public:
  // Builds the configuration URL list for `channel` (0 release, 1 test, 2 second test) or the
  // "UpdateURL" override of the local configuration file, and the request body. `listener`
  // is not owned and must outlive the module.
  CUpdateModule(std::wstring download_dir, int32_t channel, IGameEventListener* listener,
                uintptr_t context);
  ~CUpdateModule();
  CUpdateModule(const CUpdateModule&) = delete;
  CUpdateModule& operator=(const CUpdateModule&) = delete;

  // Creates the message window with the next class name. 0, or the Windows error code.
  uint32_t CreateMessageWindow();
  // Requests the remote configuration (host verification on, the configuration addresses
  // as address list). The outcome arrives as OnConfigReady on the listener.
  bool FetchConfig();
  // Stops the request and the download, forgets the response and destroys the window.
  void Stop();
  // Creates the download directory and queues the package download under the temporary name
  // with `suffix`. Nothing is queued or reported when the directory cannot be created. A
  // configuration without a package URL is not queued: the download ends at once as one
  // without sources, (3, 809).
  void StartPackageDownload(const std::wstring& suffix);
  // Queues the same package download again with the stored values; its progress and result
  // reach the listener as the first download's do.
  void RequeueDownload();

  // What the module read and derived (for the window and tests).
  const std::vector<std::wstring>& config_urls() const { return config_urls_; }
  const std::string& request_body() const { return request_body_; }
  const std::wstring& class_name() const { return class_name_; }
  platform::WindowHandle window() const { return window_; }
  const std::wstring& package_url() const { return url_; }
  const std::wstring& md5() const { return md5_; }
  const std::wstring& version() const { return version_; }
  const std::wstring& cdn_host() const { return cdn_host_; }
  int64_t cdn_min_speed() const { return cdn_min_speed_; }
  int64_t size() const { return size_; }
  const std::wstring& target_path() const { return target_path_; }
  const std::wstring& temp_name() const { return temp_name_; }
  bool downloading() const { return downloading_; }

  // The window's class counter (the next module uses one more).
  static uint32_t class_counter();
  // Test hook: the counter as at process start, so the next module's window uses 1 again.
  static void ResetClassCounterForTesting();
  // Test hook: replaces what ends running installer processes after a successful download
  // (by default every process named "kxinstaller.exe"); null restores the default.
  static void SetInstallerStopperForTesting(int (*stopper)(std::wstring_view file_name));

 private:
  intptr_t WindowProc(platform::WindowHandle window, uint32_t msg, uintptr_t wparam,
                      intptr_t lparam);
  void OnConfigDone(ErrorPair result);
  void OnProgress();
  void OnDownloadDone(ErrorPair result);
  void QueueDownload();
  // Writes the response as the UTF-16 local copy and reads the "Install" keys from it.
  // 0 on success, else the file error code.
  uint32_t ReadConfiguration();

  static void OnConfigResponse(void* context, const std::string& body, ErrorPair result);
  static void OnDownloadProgressCallback(uintptr_t context, int64_t total, int64_t completed,
                                         int32_t speed);
  static void OnDownloadResultCallback(uintptr_t context, ErrorPair result);
  static void PostOrLog(platform::WindowHandle window, uint32_t msg, uintptr_t wparam,
                        intptr_t lparam);

  IGameEventListener* listener_;
  uintptr_t context_;
  std::vector<std::wstring> config_urls_;
  std::unique_ptr<CHttpCommand> request_;
  std::string response_;
  ProtoValue progress_;
  std::wstring class_name_;
  platform::WindowHandle window_ = nullptr;
  std::wstring download_dir_;
  std::wstring url_;
  std::wstring ssl_url_;
  std::wstring murl_;
  int64_t size_ = 0;
  std::wstring md5_;
  std::wstring version_;
  std::wstring cdn_host_;
  int64_t cdn_min_speed_ = 0;
  std::wstring target_path_;
  std::wstring temp_name_;
  bool downloading_ = false;
  std::string request_body_;
};
