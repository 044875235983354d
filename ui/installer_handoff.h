// From the package download to the running launcher: starting the download through the update
// module, checking the downloaded package's digest, stopping an older launcher and removing its
// files, running the package silently into the install directory, writing the promotion and
// preference files and the location records, starting the launcher and cleaning up.
//
// CInstallerHandoff is owned by the installer window (declared after the window's InstallState,
// which it references) and driven on the main thread. The digest check and the installation run
// on its worker thread, which talks to the window only through the window handle (window timers
// 11 and 16, message 1124, the final close), the two atomics of InstallState, the MD5 progress
// values, and main-thread tasks that raise the analytics events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/message_loop.h"
#include "ui/install_events.h"
#include "ui/install_state.h"

// Private window message: the downloaded package is missing or does not match its digest.
inline constexpr uint32_t kMsgPackageCorrupt = platform::kWmUser + 100;

// Window timers the hand-off sets or kills.
inline constexpr uintptr_t kTimerInstallProgress = 11;
inline constexpr uintptr_t kTimerRetry = 12;
inline constexpr uintptr_t kTimerDigestProgress = 16;
inline constexpr uint32_t kInstallProgressPeriodMs = 100;
inline constexpr uint32_t kDigestProgressPeriodMs = 100;

// The install progress counter's end: the launcher starts once it is reached.
inline constexpr int32_t kInstallProgressEnd = 450;

inline constexpr std::wstring_view kPackageFileName = L"kxinstaller.exe";
inline constexpr std::wstring_view kPreferenceFileName = L"preference.ini";
inline constexpr std::wstring_view kLogFolderName = L"MiniLog";

// The update module as the hand-off and the window drive it (CUpdateModule in the program).
// Main thread.
class IPackageUpdater {
 public:
  virtual ~IPackageUpdater() = default;
  // Creates the module's message window; 0 or a Windows error code.
  virtual uint32_t CreateMessageWindow() = 0;
  // Requests the remote configuration (which starts the package download).
  virtual void FetchConfig() = 0;
  // Stops the request and the download and destroys the message window.
  virtual void Stop() = 0;
  // Queues the same package download again.
  virtual void RequeueDownload() = 0;
  // Whether the module has a configuration URL to fetch.
  virtual bool HasConfigUrls() const = 0;
};

// Makes an update module for a download directory and a channel (0 release, 1 test edition,
// 2 second test channel) that reports to the window.
using PackageUpdaterFactory =
    std::function<std::unique_ptr<IPackageUpdater>(const std::wstring& download_dir, int channel)>;

// The update-module channel of the window's edition.
int UpdateChannel(const InstallState& state);

// True when the progress page shows the default picture (game id 0 or a test edition).
bool UsesDefaultAdvert(const InstallState& state);

// "<installer> /S "/unpack=<dir>" /launch=off", the program path quoted.
std::wstring InstallerCommandLine(std::wstring_view installer_path, std::wstring_view install_dir);

// "<launcher> -i "<game id>" -d", followed by " --tgid <promotion id>" for a promotion; the
// program path quoted so that a directory with blanks reaches the launcher as one argument.
std::wstring LauncherCommandLine(std::wstring_view launcher_path, int32_t game_id,
                                 std::wstring_view promotion_id);

// Deleting a package that failed its digest check is tried this many more times.
inline constexpr int kCorruptPackageDeleteRetries = 3;

// Ends every process (other than this one) running from the install directory and deletes the
// launcher's files there ("bin\", "patch\", the launcher, its update state, uninstaller,
// settings, "tg.id", "preference.ini", "GameSettings.ini"). A process that survives termination
// ends the search after a few attempts (logged). Refuses (logged, false) an install directory
// that is empty, malformed or a drive root, so that a damaged record never stops or deletes
// anything outside a launcher folder.
bool EndProcessAndDelFile(std::wstring_view install_dir);

// Makes way for the package when an installation was found at start-up in `existing_dir`
// (empty: none). Installing into that very directory stops its processes and deletes the older
// launcher's files there (EndProcessAndDelFile); installing anywhere else only stops the
// processes running from `existing_dir` and deletes nothing, neither there nor in
// `install_dir`, which may be a folder of the user's own. True when files were deleted.
bool ClearExistingInstallation(std::wstring_view existing_dir, std::wstring_view install_dir);

// Deletes the downloaded package after its digest check failed, with kCorruptPackageDeleteRetries
// retries (an antivirus or the package's own last reader may still hold it). True when it is
// gone; a failure is logged.
bool DeleteCorruptPackage(std::wstring_view package_path);

// The installation verdict: true when the launcher is in the install directory after the
// package ended. The package's exit status is not part of its contract and does not count.
bool LauncherInstalledIn(std::wstring_view install_dir);

// Writes "tg.id" (the promotion id as UTF-8, nothing else) into the install directory, creating
// it, when the promotion id names a promotion. True when written.
bool WritePromotionId(std::wstring_view install_dir, std::wstring_view promotion_id);

// Writes "preference.ini" in the install directory: "Config"/"StartupWithOS" ("1" or "0") when
// the layout has the start-with-Windows option, and "Config"/"FromGameClientID".
void WritePreferences(std::wstring_view install_dir, bool has_opt_auto, bool opt_auto_selected,
                      int32_t game_id);

// With log switch 1: closes the log file and deletes "<exe directory>\MiniLog\".
void ClearLogs(const InstallerRunOptions& options);

class CInstallerHandoff {
 public:
  // `state` and `window` belong to the installer window and outlive this object; `events` is
  // the analytics service.
  CInstallerHandoff(InstallState& state, platform::WindowHandle window,
                    PackageUpdaterFactory updater_factory,
                    std::shared_ptr<IInstallEventSink> events);
  // Waits for the worker: a worker still waiting for the progress bar stops waiting and does
  // not start the launcher.
  ~CInstallerHandoff();
  CInstallerHandoff(const CInstallerHandoff&) = delete;
  CInstallerHandoff& operator=(const CInstallerHandoff&) = delete;

  // Starts (or restarts) the package download: resets the progress values, replaces the update
  // module and has it fetch the configuration once the download directory exists. (The window
  // sets the progress page's picture itself, see UsesDefaultAdvert.)
  void StartDownload();

  // The current update module, or null.
  IPackageUpdater* updater() const { return updater_.get(); }
  // Stops and deletes the update module (window closing).
  void DeleteUpdater();

  // Called when the package download succeeded: records the package's path and size, starts
  // the worker (digest check, then the installation) and window timer 16. (The window switches
  // the bubble to its "安装中" look itself.)
  void CalcMd5();

  // Builds and sends the install-state event; sets the end tick. Main thread.
  void SendInstallStateEvent(bool success);

  // Whether the worker still runs.
  bool IsWorkerRunning() const;

 private:
  class Worker;

  InstallState& state_;
  platform::WindowHandle window_;
  PackageUpdaterFactory updater_factory_;
  std::shared_ptr<IInstallEventSink> events_;
  std::unique_ptr<IPackageUpdater> updater_;
  std::unique_ptr<Worker> worker_;
};
