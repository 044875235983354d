// The application object: the settings more than one part of the installer reads (command-line
// options, the log switch, the download-log address, the version identity) and the start and
// stop of the process-wide services (log file, main-thread task queue, the two transfer engines
// with their schedulers, the download log, the start-up spare-address lookup).
// One per process (Instance), created on first use; main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "ui/install_state.h"

class CCommandLine;
class CMainDlg;

// The local configuration file beside the executable and its keys.
inline constexpr const wchar_t* kAppConfigFileName = L"qvminiinstall.ini";
inline constexpr const wchar_t* kAppConfigSection = L"Debug";
inline constexpr const wchar_t* kAppConfigLogKey = L"Log";
inline constexpr const wchar_t* kAppConfigLogDefault = L"1";
inline constexpr const wchar_t* kAppConfigAnalyticsKey = L"BigServerUrl";
inline constexpr size_t kAppConfigValueMaxUnits = 260;

// The single-instance mutex and the notice a second instance shows.
inline constexpr const wchar_t* kSingleInstanceMutexName = L"kxqv_install_20170309";
inline constexpr const wchar_t* kSecondInstanceCaption = L"提示信息";
inline constexpr const wchar_t* kSecondInstanceText = L"您已经运行了一个岚途安装程序。";

// How long the end of the run waits for analytics events still queued or in flight.
inline constexpr uint32_t kFinalAnalyticsFlushMs = 3000;

// The version identity handed to the download log.
inline constexpr const wchar_t* kAppProductVersion = L"1.0.2|mini_downloader";
inline constexpr const wchar_t* kAppProductName = L"mini_downloader";

// The thread timer that drives both request schedulers.
inline constexpr uintptr_t kSchedulerTimerId = 100;
inline constexpr uint32_t kSchedulerTimerMs = 500;

// The product version and name strings for a game id (the id is appended when non-zero).
std::wstring ProductVersionFor(int32_t game_id);
std::wstring ProductNameFor(int32_t game_id);

class CMainApp {
 public:
  // The one application object, built with the defaults on the first call.
  static CMainApp* Instance();

  // Copies the options the command line carries (id, hide, run, path, qv, in that order).
  void ApplyCommandLine(const CCommandLine& command_line);

  // Reads the local configuration, opens the log file when "Log" is non-zero and starts the
  // process-wide services; `window` is the installer window the services report to. Returns
  // true.
  bool Init(CMainDlg* window);
  // Stops what Init started, in reverse: gives queued analytics events (the install-state
  // event is sent just before the window closes) up to kFinalAnalyticsFlushMs to go out, drops
  // the analytics and download-log requests, stops the engines (joined) and schedulers, the
  // scheduler timer, then the main-thread task queue (queued tasks are dropped unrun). Returns
  // true.
  bool Uninit();

  // The full Windows path of this run's log file, "<exe dir>\MiniLog\mini_downloader<stamp>
  // .qvelog"; the stamp is the local time of the first call and the name never changes after.
  std::wstring LogFileName();
  // "<exe dir>\qvminiinstall.ini".
  static std::wstring ConfigFilePath();

  // The start-up lookup's answer (main thread): logged, and a single region-key answer
  // replaces the spare download addresses.
  static void OnSpareDNSResult(int32_t code, void* requester, const std::string& domain,
                               const std::string& addresses);

  // The settings as the installer window takes them.
  InstallerRunOptions RunOptions() const;

  CMainDlg* main_window() const { return main_window_; }
  int32_t game_id_override() const { return game_id_override_; }
  bool hide() const { return hide_; }
  bool side_by_side() const { return side_by_side_; }
  bool run_launcher() const { return run_launcher_; }
  const std::wstring& download_log_url() const { return download_log_url_; }
  const std::wstring& install_path_argument() const { return install_path_argument_; }
  int32_t log_switch() const { return log_switch_; }
  // The identity built by Init (empty before).
  const std::wstring& product_version() const { return product_version_; }
  const std::wstring& product_name() const { return product_name_; }
  bool services_started() const { return services_started_; }

  // Test only: the local time the log file name is stamped with (empty: the real clock), and
  // forgetting the computed name so the next call builds it again.
  void SetLocalTimeSourceForTesting(std::function<platform::SystemTime()> source);
  void ResetLogFileNameForTesting() { log_file_name_.clear(); }
  // Test only: back to the defaults of a fresh object (services must be stopped).
  void ResetForTesting();

 private:
  CMainApp();

  CMainDlg* main_window_ = nullptr;
  int32_t game_id_override_ = 0;
  bool hide_ = false;
  bool side_by_side_ = false;
  bool run_launcher_ = true;
  std::wstring download_log_url_;
  std::wstring install_path_argument_;
  int32_t log_switch_ = 0;

  std::wstring log_file_name_;
  std::wstring product_version_;
  std::wstring product_name_;
  bool services_started_ = false;
  uint32_t scheduler_tick_ = 0;
  std::function<platform::SystemTime()> local_time_source_;
};
