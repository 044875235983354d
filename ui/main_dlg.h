// The installer window: decides at start between a silent install, starting an up-to-date
// launcher and the setup page; runs the setup page (agreement, custom install directory,
// install button), the progress page with its bar and bubble, the error, corrupt-package and
// exit boxes, and the timers of the run. It owns the update module of the current download
// attempt and the version-check request, and hears the module through IGameEventListener.
// Created by the process entry, which destroys it after the message loop; main thread only
// (the hand-off worker only posts to it, sets its timers and touches the two atomics of its
// InstallState).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Updater/game_event_listener.h"
#include "core/error_pair.h"
#include "toolkit/window_impl_base.h"
#include "ui/install_state.h"
#include "ui/installer_handoff.h"

class CControlUI;
class CEditUI;
class COptionUI;
class CProgressUI;
class CTabLayoutUI;
class CMsgBoxDlg;
class CHttpCommand;

// Timers of the window besides the hand-off's (11 install progress, 16 digest progress) and
// the retry timer 12. 1 is the progress bar's own control timer.
inline constexpr uintptr_t kProgressControlTimer = 1;
inline constexpr uint32_t kProgressControlTimerMs = 20;
inline constexpr uint32_t kTimerRetryMs = 5000;
inline constexpr uintptr_t kTimerVersionCheck = 19;
inline constexpr uint32_t kTimerVersionCheckMs = 3000;

// Posted to itself to show the connection error box once the reporting call has returned
// (the hand-off's worker posts kMsgPackageCorrupt, 1124).
inline constexpr uint32_t kMsgShowConnectionError = platform::kWmUser + 101;

// Installs older than this are offered the installer at once, without asking the server.
inline constexpr const wchar_t* kMinCurrentVersion = L"2.1.784";
// The window gets this much shorter on the progress page when it carries a game id.
inline constexpr int32_t kProgressPageGameIdTrim = 36;

class CMainDlg : public WindowImplBase, public IGameEventListener {
 public:
  // Reads the game id and the promotion id from the resources.
  CMainDlg();
  ~CMainDlg() override;

  // The run's settings from the application object, taken before Create.
  void SetRunOptions(const InstallerRunOptions& options, int32_t game_id_override);

  // --- the toolkit window ---
  std::wstring GetWindowClassName() const override { return L"InstallPackages"; }
  std::wstring GetSkinFolder() const override { return L"no use"; }
  std::wstring GetSkinFile() const override { return L"InstallPackages.xml"; }
  void InitWindow() override;
  intptr_t HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam, bool& handled) override;
  void Notify(TNotifyUI& msg) override;
  // Ends the message loop (quit code 0).
  void OnFinalMessage() override;

  // --- what the update module reports ---
  void OnDownloadProgress(int64_t total, int64_t completed, int32_t speed,
                          int32_t reserved) override;
  void OnDownloadFinished(ErrorPair result, const std::wstring& message) override;
  void RestartDownload(int32_t state) override;
  void OnConfigReady(ErrorPair result, const std::wstring& version,
                     const std::wstring& md5) override;

  // Starts or restarts the package download with a fresh update module.
  void StartDownload();
  // Redraws the bar and the bubble from the current values.
  void RefreshProgress();

  int32_t game_id() const { return state_.game_id; }
  InstallState& state() { return state_; }
  const InstallState& state() const { return state_; }
  int64_t total_bytes() const { return total_; }
  int64_t completed_bytes() const { return completed_; }
  IPackageUpdater* update_module() const { return handoff_ ? handoff_->updater() : nullptr; }
  CInstallerHandoff* handoff() const { return handoff_.get(); }
  bool exit_box_open() const { return exit_box_ != nullptr; }
  bool error_box_open() const { return error_box_ != nullptr; }
  bool version_check_pending() const { return version_request_ != nullptr; }
  int32_t silent_retry_ticks() const { return silent_retry_ticks_; }
  // Download and configuration errors reported so far.
  int32_t download_error_count() const { return download_error_count_; }

 private:
  void FindControls();
  void DecideStart();
  void StartVersionCheck();
  static void OnVersionChecked(void* user, const std::string& body, ErrorPair result);
  void CancelVersionCheck();
  // Starts the installed launcher; false when it could not be started.
  bool StartExistingLauncher();
  std::wstring InstalledVersion() const;

  void OnInstallClick();
  void ToggleOptionsPanel();
  void OnSelectFolder();
  void OnInstallDirTyped();
  void OnCloseClick();
  // Grows (positive) or shrinks the window, keeping left, top and width.
  void ResizeBy(int32_t delta);

  void HandleDownloadError(ErrorPair error);
  void ShowConnectionErrorBox(ErrorPair error);
  void OnRetryTimer();
  void OnInstallCounterTimer();
  void OnPackageCorrupt();
  void CalcMd5();
  void SendInstallStateEvent(bool success);
  void DeleteUpdateModule();

  CTabLayoutUI* tb_main_ = nullptr;
  CControlUI* about_free_ = nullptr;
  CEditUI* edit_input_ = nullptr;
  CControlUI* btn_select_ = nullptr;
  CControlUI* lb_tip_ = nullptr;
  COptionUI* opt_agree_ = nullptr;
  CControlUI* btn_agreement_ = nullptr;
  CControlUI* btn_free_ = nullptr;
  CControlUI* hlayout_install_ = nullptr;
  CControlUI* btn_install_ = nullptr;
  CControlUI* change_ad_ = nullptr;
  CControlUI* lb_tip1_ = nullptr;
  CControlUI* lb_tip2_ = nullptr;
  CProgressUI* progress_ = nullptr;
  CControlUI* btn_close_ = nullptr;
  // Looked up as well; this layout has none of them.
  CControlUI* lb_download_ = nullptr;
  CControlUI* vlt_bk_ = nullptr;
  CControlUI* btn_agreement1_ = nullptr;
  COptionUI* opt_auto_ = nullptr;

  InstallState state_;
  int32_t game_id_override_ = 0;

  int64_t total_ = 0;
  int64_t completed_ = 0;
  int32_t speed_ = 0;

  CMsgBoxDlg* exit_box_ = nullptr;   // open exit confirmation (owns itself)
  CMsgBoxDlg* error_box_ = nullptr;  // open connection error box (owns itself)
  bool error_box_allowed_ = true;
  int32_t silent_retry_ticks_ = 0;
  int32_t download_error_count_ = 0;

  std::unique_ptr<CHttpCommand> version_request_;
  // The download, digest check and installation; owns the update module. Made once the
  // window exists (it needs the window handle); declared after state_, which it references.
  std::unique_ptr<CInstallerHandoff> handoff_;
};
