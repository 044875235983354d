/*
 * Runs the installer window: at start it chooses between a silent install, a version check that
 * may hand over to the installed launcher, and the setup page, then drives the hand-off's
 * download, digest check and install from clicks and timers. Update-module reports arrive through
 * the IGameEventListener overrides and fill total_ and completed_, which RefreshProgress turns
 * into a bar frame through ComputeProgress. Each error goes through HandleDownloadError, which
 * arms the retry timer and posts a message, so the connection error box opens only after the
 * module's call has returned. handoff_ exists only from InitWindow on, so each hand-off call
 * checks it first.
 */
#include "ui/main_dlg.h"

#include "Updater/version.h"
#include "core/md5.h"
#include "http/http_command.h"
#include "logger/log.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/message_loop.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/resources.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "toolkit/container_ui.h"
#include "toolkit/edit_ui.h"
#include "toolkit/label_ui.h"
#include "toolkit/progress_ui.h"
#include "ui/install_location.h"
#include "ui/installer_services.h"
#include "ui/main_dlg_progress.h"
#include "ui/message_box.h"
#include "util/deployment.h"
#include "util/text_util.h"

namespace {

// Game ids of the resources below zero mark test editions.
constexpr int32_t kTestEditionId = -1;
constexpr int32_t kSecondTestChannelId = -2;

// Version-check answers of the configuration server, by edition.
constexpr const wchar_t* kVersionPathRelease = L"/kxminiinstall.txt";
constexpr const wchar_t* kVersionPathTest = L"/test/kxinstall_public.txt";
constexpr const wchar_t* kVersionPathSecondTest = L"/test/kxinstall_public_test.txt";

// The launcher's update state in the install directory.
constexpr const wchar_t* kInstalledVersionFile = L"qlupdate.ini";
constexpr const wchar_t* kInstalledVersionSection = L"Setting";
constexpr const wchar_t* kInstalledVersionKey = L"Version";
constexpr size_t kProfileValueUnits = 260;

constexpr const wchar_t* kPromptCaption = L"提示信息";
constexpr const wchar_t* kAgreementText = L"请点击阅读 软件许可协议 并勾选同意。";
constexpr const wchar_t* kExitCaption = L"退出安装";
constexpr const wchar_t* kExitText = L"是否退出安装？";
constexpr const wchar_t* kConnectionErrorText = L"连接超时，请检查网络是否正常";
constexpr const wchar_t* kRetryText = L"重试";
constexpr const wchar_t* kCorruptText = L"文件已损坏，请重新下载！";
constexpr const wchar_t* kRedownloadText = L"重新下载";
constexpr const wchar_t* kQuitInstallText = L"退出安装";
constexpr const wchar_t* kNoDirectoryText = L"没有合适的安装目录";

constexpr const wchar_t* kInstallingText = L"安装中";
constexpr int kInstallingFont = 4;
constexpr const wchar_t* kDefaultAdvertImage = L"file='ad00.png'";

constexpr const wchar_t* kArrowUpImage = L"file='icon_up.png' dest='0,0,15,15'";
constexpr const wchar_t* kArrowDownImage = L"file='icon_down.png' dest='0,0,15,15'";
constexpr int kBubbleFont = 3;

// The update module reports these RestartDownload states.
constexpr int32_t kRestartStateIdle = 0;
constexpr int32_t kRestartStateFailed = 4;

// A box with OK and Cancel that the caller keeps a pointer to while it runs, so it can be
// closed from outside.
CMsgBoxDlg* CreateConfirmBox(WindowImplBase* owner, std::wstring_view caption,
                             std::wstring_view text) {
  auto* box = new CMsgBoxDlg(std::wstring(text), std::wstring(caption), L"");
  if (!box->Create(owner, caption)) {
    box->OnFinalMessage();  // deletes it
    return nullptr;
  }
  box->CenterWindow();
  box->ShowWindow(true, true);
  if (CControlUI* close = box->FindControl(L"btn_close")) close->SetVisible(true);
  if (CControlUI* cell = box->FindControl(L"hlt_btn_0")) cell->SetVisible(true);
  return box;
}

}  // namespace

// Ids -1 and -2 are test editions with game id 0, and -2 also picks the second test channel. Any
// other negative id is a test edition whose game id is its magnitude, so -7 gives game id 7. Zero
// or positive ids are used as they are.
CMainDlg::CMainDlg() {
  const int32_t id = util::StringToInt(platform::LoadResourceString(platform::kStringGameId));
  if (id == kTestEditionId) {
    state_.test_edition = true;
    state_.game_id = 0;
  } else if (id == kSecondTestChannelId) {
    state_.test_edition = true;
    state_.second_test_channel = true;
    state_.game_id = 0;
  } else if (id < 0) {
    state_.test_edition = true;
    state_.game_id = -id;
  } else {
    state_.game_id = id;
  }
  state_.promotion_id = platform::LoadResourceString(platform::kStringPromotionId);
}

CMainDlg::~CMainDlg() {
  // The pending request is stopped and released first, so a late OnVersionChecked finds
  // version_request_ empty and returns.
  CancelVersionCheck();
  handoff_.reset();  // stops the update module and waits for the worker
}

void CMainDlg::SetRunOptions(const InstallerRunOptions& options, int32_t game_id_override) {
  // The override is only applied in DecideStart, and only when it is non-zero, where it replaces
  // the id read from the resources.
  state_.options = options;
  game_id_override_ = game_id_override;
}

// ---------------------------------------------------------------------------------------------
// Initialisation

void CMainDlg::InitWindow() {
  // There is no system menu here whose Close item would need disabling: the window closes
  // only through its own logic (the close button asks first).
  handoff_ = std::make_unique<CInstallerHandoff>(state_, GetHWND(), MakeUpdateModuleFactory(this),
                                                 std::make_shared<BigDataEventSink>());
  // FindControls must run before DecideStart, which uses opt_auto_, opt_agree_ and btn_free_.
  FindControls();
  if (lb_tip1_) lb_tip1_->SetVisible(false);
  if (lb_tip2_) lb_tip2_->SetVisible(false);
  if (opt_auto_) opt_auto_->Selected(true);
  if (progress_) {
    // This control timer reaches Notify as a "timer" message from progress_, which redraws the bar
    // every kProgressControlTimerMs.
    GetPaintManager().SetTimer(progress_, kProgressControlTimer, kProgressControlTimerMs);
  }
  // DecideStart comes last because it may start the download at once, which needs both handoff_
  // and the controls found above.
  DecideStart();
}

void CMainDlg::FindControls() {
  tb_main_ = dynamic_cast<CTabLayoutUI*>(FindControl(L"tb_main"));
  about_free_ = FindControl(L"about_free");
  edit_input_ = dynamic_cast<CEditUI*>(FindControl(L"edit_input"));
  btn_select_ = FindControl(L"btn_select");
  lb_tip_ = FindControl(L"lb_tip");
  opt_agree_ = dynamic_cast<COptionUI*>(FindControl(L"opt_agree"));
  btn_agreement_ = FindControl(L"btn_agreement");
  btn_free_ = FindControl(L"btn_free");
  hlayout_install_ = FindControl(L"hlayout_install");
  btn_install_ = FindControl(L"btn_install");
  change_ad_ = FindControl(L"change_ad");
  lb_tip1_ = FindControl(L"lb_tip1");
  lb_tip2_ = FindControl(L"lb_tip2");
  progress_ = dynamic_cast<CProgressUI*>(FindControl(L"pro_InstallProgress"));
  btn_close_ = FindControl(L"btn_close");
  lb_download_ = FindControl(L"lb_download");
  vlt_bk_ = FindControl(L"vlt_bk");
  btn_agreement1_ = FindControl(L"btn_agreement1");
  opt_auto_ = dynamic_cast<COptionUI*>(FindControl(L"opt_auto"));
  // These two values are copied into state_ so the hand-off can read them; Notify keeps
  // opt_auto_selected up to date on each click.
  state_.has_opt_auto = opt_auto_ != nullptr;
  state_.opt_auto_selected = opt_auto_ && opt_auto_->IsSelected();
}

void CMainDlg::DecideStart() {
  // In a silent run the download and install directories are the same. An empty directory reports
  // a failed install and closes the window with 1 before any download starts.
  if (game_id_override_ != 0) state_.game_id = game_id_override_;
  state_.existing_install = CheckExistingInstall(state_);

  if (state_.options.silent) {
    if (opt_auto_) opt_auto_->Selected(false);
    state_.opt_auto_selected = false;
    state_.install_dir = SilentInstallDirectory(state_.options);
    state_.download_dir = state_.install_dir;
    if (state_.install_dir.empty()) {
      SendInstallStateEvent(false);
      LOG_INFO(L"%s", kNoDirectoryText);
      Close(1);
      return;
    }
    StartDownload();
    return;
  }

  // Without an existing install the setup page shows at once, and the window stays hidden until
  // one of the branches below decides.
  if (!state_.existing_install) {
    ShowWindow(true);
    return;
  }

  if (state_.options.side_by_side) {
    if (opt_agree_) opt_agree_->Selected(true);
    SideBySidePath(state_);
    // The simulated click goes through Notify to ToggleOptionsPanel, just as a user click would,
    // which fills the edit box with the chosen path.
    if (btn_free_) GetPaintManager().SendNotify(btn_free_, L"click");
    ShowWindow(true);
    return;
  }

  Version installed;
  Version minimum;
  // The setup page shows at once only when both versions parse and VersionLess(minimum, installed)
  // holds. An unreadable, missing or not-newer installed version goes to the server check instead.
  if (ParseVersion(InstalledVersion(), installed) && ParseVersion(kMinCurrentVersion, minimum) &&
      VersionLess(minimum, installed)) {
    ShowWindow(true);
    return;
  }
  StartVersionCheck();
}

std::wstring CMainDlg::InstalledVersion() const {
  // An empty default is returned when the file or the key is missing, and ParseVersion then
  // rejects it.
  return platform::GetPrivateProfileString(kInstalledVersionSection, kInstalledVersionKey, L"",
                                           state_.install_dir + L"\\" + kInstalledVersionFile,
                                           kProfileValueUnits);
}

void CMainDlg::StartVersionCheck() {
  // The second test channel wins over the plain test edition, and release builds use the release
  // path.
  const wchar_t* path = state_.second_test_channel ? kVersionPathSecondTest
                        : state_.test_edition      ? kVersionPathTest
                                                   : kVersionPathRelease;
  const std::wstring url = util::GetDeployment().ConfigurationUrl(true, path);
  // The timer puts a limit on the wait: if it fires first, HandleMessage gives up on the check and
  // shows the setup page.
  platform::SetTimer(GetHWND(), kTimerVersionCheck, kTimerVersionCheckMs);
  version_request_ = std::make_unique<CHttpCommand>();
  if (!version_request_->Get(url, L"", L"", &CMainDlg::OnVersionChecked, this)) {
    // Nothing will answer: treat it as a failed check at once.
    platform::KillTimer(GetHWND(), kTimerVersionCheck);
    CancelVersionCheck();
    ShowWindow(true);
  }
}

void CMainDlg::CancelVersionCheck() {
  if (!version_request_) return;
  version_request_->Stop();
  version_request_.reset();
}

void CMainDlg::OnVersionChecked(void* user, const std::string& body, ErrorPair result) {
  auto* self = static_cast<CMainDlg*>(user);
  // An answer that was already given up on (time-out) must not start the launcher later.
  if (!self->version_request_) return;
  // Both the timer and the request are cleared before acting, so the time-out cannot also fire for
  // an answer that has already been handled.
  platform::KillTimer(self->GetHWND(), kTimerVersionCheck);
  self->CancelVersionCheck();
  if (!result.ok()) {
    self->ShowWindow(true);
    return;
  }
  const std::wstring remote_text = ParseRemoteVersion(body);
  // Only a remote version below the installed one keeps the setup page. A missing Version line, an
  // unparseable one or one that is not below leads to starting the installed launcher.
  if (!remote_text.empty()) {
    Version installed;
    Version remote;
    if (ParseVersion(self->InstalledVersion(), installed) && ParseVersion(remote_text, remote) &&
        VersionLess(remote, installed)) {
      self->ShowWindow(true);
      return;
    }
  }
  // If the launcher starts, the installer closes with 1; if it fails to start, the user gets the
  // setup page instead.
  if (self->StartExistingLauncher()) {
    self->Close(1);
  } else {
    self->ShowWindow(true);
  }
}

bool CMainDlg::StartExistingLauncher() {
  const std::wstring command =
      LauncherCommandLine(state_.existing_launcher_path, state_.game_id, state_.promotion_id);
  // Success means only that a process was created; an empty working directory is passed.
  return platform::CreateProcess(state_.existing_launcher_path, command, L"").has_value();
}

// ---------------------------------------------------------------------------------------------
// Messages and notifications

intptr_t CMainDlg::HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam, bool& handled) {
  // Anything not matched below leaves handled false, so the toolkit's default handling still runs.
  handled = false;
  switch (msg) {
    case platform::kWmTimer:
      switch (wparam) {
        case kTimerInstallProgress:
          handled = true;
          OnInstallCounterTimer();
          return 0;
        case kTimerRetry:
          handled = true;
          OnRetryTimer();
          return 0;
        case kTimerDigestProgress:
          handled = true;
          RefreshProgress();
          return 0;
        // A time-out is treated like a failed check: the request is dropped and the setup page
        // shown.
        case kTimerVersionCheck:
          handled = true;
          platform::KillTimer(GetHWND(), kTimerVersionCheck);
          LOG_ERRO(L"get version overtime");
          CancelVersionCheck();
          ShowWindow(true);
          return 0;
        default: return 0;
      }
    case kMsgPackageCorrupt:
      handled = true;
      OnPackageCorrupt();
      return 0;
    case kMsgShowConnectionError:
      handled = true;
      // wparam and lparam carry the error type and code that HandleDownloadError posted.
      ShowConnectionErrorBox(ErrorPair{static_cast<int32_t>(wparam), static_cast<int32_t>(lparam)});
      return 0;
    case platform::kWmClose:
      // exit_box_ is set only while OnCloseClick's modal loop runs, so a close request at that
      // time ends the box rather than this window.
      if (exit_box_) {
        exit_box_->Close(1);  // its result 1 then closes this window
        handled = true;
        return 0;
      }
      // The update module is dropped before the toolkit destroys the window; handled is left false
      // so that destruction goes ahead.
      DeleteUpdateModule();
      return 0;  // the toolkit destroys the window
    default: return 0;
  }
}

void CMainDlg::Notify(TNotifyUI& msg) {
  CControlUI* sender = msg.sender;
  if (msg.type == L"timer" && sender && sender == progress_) {
    RefreshProgress();
  } else if (msg.type == L"click" && sender) {
    // Close and install clicks return early and never reach WindowImplBase::Notify. Every other
    // message is passed on below.
    if (sender == btn_close_) {
      OnCloseClick();
      return;
    }
    if (sender == btn_install_) {
      OnInstallClick();
      return;
    }
    if (sender == btn_free_) {
      ToggleOptionsPanel();
    } else if (sender == btn_select_) {
      OnSelectFolder();
    } else if (sender == btn_agreement_) {
      platform::ShellOpen(util::GetDeployment().user_agreement_url);
    } else if (btn_agreement1_ && sender == btn_agreement1_) {
      platform::ShellOpen(L"");
    } else if (opt_auto_ && sender == opt_auto_) {
      state_.opt_auto_selected = opt_auto_->IsSelected();
    }
  } else if (msg.type == L"textchanged" && sender && sender == edit_input_) {
    OnInstallDirTyped();
  }
  WindowImplBase::Notify(msg);
}

void CMainDlg::OnFinalMessage() {
  WindowImplBase::OnFinalMessage();
  // Posting quit ends the message loop so the process entry can destroy the window.
  platform::PostQuitMessage(0);
}

void CMainDlg::OnCloseClick() {
  // The guard keeps a second click from stacking another box while the first is open.
  if (exit_box_) return;
  exit_box_ = CreateConfirmBox(this, kExitCaption, kExitText);
  if (!exit_box_) return;
  // ShowModal runs a nested loop, and during it a close request reaches HandleMessage, which
  // closes the box instead.
  const int result = exit_box_->ShowModal();  // the box is gone afterwards
  exit_box_ = nullptr;
  if (result == kMsgBoxOk) Close(1);
}

// ---------------------------------------------------------------------------------------------
// Setup page

void CMainDlg::ResizeBy(int32_t delta) {
  const UiRect rc = GetWindowRect();
  SetWindowPos(rc.left, rc.top, rc.width(), rc.height() + delta);
  ShowWindow(true);
}

void CMainDlg::ToggleOptionsPanel() {
  if (!about_free_) return;
  // The panel's fixed height is added to or taken from the window, so opening and closing keep the
  // window matched to its contents.
  const int32_t panel_height = about_free_->GetFixedHeight();
  if (!about_free_->IsVisible()) {
    ResizeBy(panel_height);
    about_free_->SetVisible(true);
    // Opening the panel overwrites the edit box, with ChooseInstallPath's result or the edition's
    // default path.
    std::wstring dir = ChooseInstallPath(state_);
    if (dir.empty()) dir = DefaultInstallPath(state_.test_edition);
    if (edit_input_) edit_input_->SetText(dir);
    if (btn_free_) btn_free_->SetBkImage(kArrowUpImage);
  } else {
    ResizeBy(-panel_height);
    about_free_->SetVisible(false);
    if (btn_free_) btn_free_->SetBkImage(kArrowDownImage);
  }
}

void CMainDlg::OnSelectFolder() {
  if (BrowseInstallPath(this, state_) && edit_input_) edit_input_->SetText(state_.install_dir);
}

void CMainDlg::OnInstallDirTyped() {
  // Only reached from Notify with edit_input_ as sender, so it is non-null here. install_dir
  // follows every keystroke, valid or not, and the verdict only sets the tip's text and colour.
  state_.install_dir = edit_input_->GetText();
  const InstallPathVerdict verdict = ValidateInstallPath(state_.install_dir);
  if (!lb_tip_) return;
  lb_tip_->SetText(verdict.text);
  lb_tip_->SetTextColor(verdict.color);
}

void CMainDlg::OnInstallClick() {
  // The agreement is required only when the skin has the option.
  if (opt_agree_ && !opt_agree_->IsSelected()) {
    ShowMessageBox(this, kPromptCaption, kAgreementText, L"", L"", L"", false);
    return;
  }
  const std::wstring dir = ChooseInstallPath(state_);
  // With no usable directory, install does not start: the default path is shown and the options
  // panel opened, and the user must click again.
  if (dir.empty()) {
    const std::wstring fallback = DefaultInstallPath(state_.test_edition);
    if (edit_input_) edit_input_->SetText(fallback);
    if (about_free_ && !about_free_->IsVisible() && btn_free_) {
      GetPaintManager().SendNotify(btn_free_, L"click");
    }
    return;
  }
  state_.install_dir = dir;
  // A download directory that was already set, for example by a silent run, is kept.
  if (state_.download_dir.empty()) state_.download_dir = state_.install_dir;

  // Example: with a game id, a visible panel 100 high and an install row 50 high, the window
  // shrinks by 36 + 100 + 50 = 186.
  int32_t shrink = 0;
  if (state_.game_id != 0) shrink += kProgressPageGameIdTrim;
  if (about_free_ && about_free_->IsVisible()) shrink += about_free_->GetFixedHeight();
  if (hlayout_install_ && hlayout_install_->IsVisible())
    shrink += hlayout_install_->GetFixedHeight();
  ResizeBy(-shrink);

  // Tab 1 is the progress page.
  if (tb_main_) tb_main_->SelectItem(1);
  if (opt_auto_ && opt_auto_->IsSelected()) RegisterStartWithWindows(state_.install_dir);
  StartDownload();
}

// ---------------------------------------------------------------------------------------------
// Progress

void CMainDlg::RefreshProgress() {
  if (!progress_) return;
  ProgressInput in;
  in.total = total_;
  in.completed = completed_;
  in.counter = state_.install_progress.load();
  in.md5_percent = g_md5FilePercent.load();
  in.bar_width = progress_->GetPos().width();
  in.last_width = state_.last_drawn_width;
  in.md5_phase = state_.md5_phase;
  in.window_height = GetWindowRect().height();
  const ProgressFrame frame = ComputeProgress(in);
  if (!frame.redraw) return;
  // The width is remembered only once the size is known, so early frames never stop a later
  // redraw.
  if (total_ > 0) state_.last_drawn_width = frame.width;
  if (frame.place_bubble && lb_tip1_) {
    if (frame.bubble_visible) {
      lb_tip1_->SetPos(frame.bubble);
      lb_tip1_->SetText(frame.bubble_text);
      lb_tip1_->SetVisible(true);
    } else {
      lb_tip1_->SetVisible(false);
    }
  }
  progress_->SetForeImage(frame.fore_image);
  progress_->SetValue(frame.width);
}

void CMainDlg::OnInstallCounterTimer() {
  const InstallCounterStep step =
      NextInstallCounter(state_.install_progress.load(), state_.installer_finished.load());
  state_.install_progress.store(step.counter);
  if (step.stop) {
    platform::KillTimer(GetHWND(), kTimerInstallProgress);
  } else {
    RefreshProgress();
  }
}

// ---------------------------------------------------------------------------------------------
// Update module reports

void CMainDlg::OnDownloadProgress(int64_t total, int64_t completed, int32_t speed, int32_t) {
  total_ = total;
  completed_ = completed;
  speed_ = speed;
  // Any progress closes an open error box with Cancel, so ShowConnectionErrorBox does not restart
  // a download that has already recovered.
  if (error_box_) error_box_->Close(kMsgBoxCancel);
  RefreshProgress();
}

void CMainDlg::OnDownloadFinished(ErrorPair result, const std::wstring&) {
  if (result.ok()) {
    // Setting 1 of 1 fills the download share of the bar before the digest check begins.
    total_ = 1;
    completed_ = 1;
    RefreshProgress();
    CalcMd5();
    return;
  }
  HandleDownloadError(result);
}

void CMainDlg::OnConfigReady(ErrorPair result, const std::wstring& version,
                             const std::wstring& md5) {
  state_.expected_md5 = md5;
  state_.remote_version = version;
  // Only a non-zero error type counts as a failure here; the version and digest are kept either
  // way.
  if (result.et != 0) HandleDownloadError(result);
}

void CMainDlg::RestartDownload(int32_t state) {
  // States other than kRestartStateIdle and kRestartStateFailed are ignored.
  if (state != kRestartStateIdle && state != kRestartStateFailed) return;
  // The retry timer is stopped so OnRetryTimer does not also fetch the configuration for this
  // restart.
  platform::KillTimer(GetHWND(), kTimerRetry);
  IPackageUpdater* module = update_module();
  if (!module) return;
  // The old package file is deleted before requeueing, so the download starts from nothing.
  platform::DeleteFile(state_.install_dir + L"\\" + std::wstring(kPackageFileName));
  module->RequeueDownload();
}

void CMainDlg::HandleDownloadError(ErrorPair error) {
  // Every error reports a failed install and arms the retry timer, silent runs included; only the
  // box is held back.
  ++download_error_count_;
  SendInstallStateEvent(false);
  LOG_INFO(L"%s", kConnectionErrorText);
  platform::SetTimer(GetHWND(), kTimerRetry, kTimerRetryMs);
  if (!error_box_allowed_ || state_.options.silent) return;
  // The box runs its own loop: open it once the update module's report has returned, so a
  // retry that replaces the module never pulls it out from under its own call.
  platform::PostMessage(GetHWND(), kMsgShowConnectionError, static_cast<uintptr_t>(error.et),
                        static_cast<intptr_t>(error.ec));
}

void CMainDlg::ShowConnectionErrorBox(ErrorPair error) {
  if (!error_box_allowed_ || state_.options.silent) return;
  // While the box is open, a second posted error finds this flag false and shows no nested box.
  error_box_allowed_ = false;
  const std::wstring code = platform::FormatW(L"code:%d type:%d", error.ec, error.et);
  error_box_ = CreateMessageBox(this, kPromptCaption, kConnectionErrorText, kRetryText, L"", code);
  int result = kMsgBoxCancel;
  if (error_box_) result = error_box_->ShowModal();  // the box is gone afterwards
  error_box_ = nullptr;
  error_box_allowed_ = true;
  // OK starts a fresh download; Cancel, including the close from OnDownloadProgress, only returns.
  if (result == kMsgBoxOk) StartDownload();
}

void CMainDlg::OnRetryTimer() {
  // Ticks are counted across the whole silent run, and the kSilentRetryTicks-th one closes the
  // window. Without a module the timer is not killed and keeps ticking every kTimerRetryMs.
  if (state_.options.silent && ++silent_retry_ticks_ >= kSilentRetryTicks) Close(1);
  IPackageUpdater* module = update_module();
  if (!module) return;
  platform::KillTimer(GetHWND(), kTimerRetry);
  // The timer is stopped before the fetch, so only a later error re-arms it; without configuration
  // URLs nothing is retried.
  if (module->HasConfigUrls()) module->FetchConfig();
}

void CMainDlg::OnPackageCorrupt() {
  // This message is posted by the hand-off worker, and the digest timer stops so the bar no longer
  // follows the check.
  platform::KillTimer(GetHWND(), kTimerDigestProgress);
  SendInstallStateEvent(false);
  LOG_INFO(L"%s", kCorruptText);
  if (state_.options.silent) {
    Close(1);
    return;
  }
  const int result = ShowMessageBox(this, kPromptCaption, kCorruptText, kRedownloadText,
                                    kQuitInstallText, L"", true);
  if (result != kMsgBoxOk) {
    Close(1);
    return;
  }
  DeleteCorruptPackage(state_.installer_path);
  // Resetting completed_ and the digest phase lets the bubble move again. Its font returns from
  // kInstallingFont, which CalcMd5 set, to kBubbleFont.
  completed_ = 0;
  state_.md5_phase = false;
  if (lb_tip1_) lb_tip1_->SetFont(kBubbleFont);
  RefreshProgress();
  StartDownload();
}

// ---------------------------------------------------------------------------------------------
// Hand-off

void CMainDlg::StartDownload() {
  // Before InitWindow there is no hand-off, and a call is ignored.
  if (!handoff_) return;
  if (UsesDefaultAdvert(state_) && change_ad_) change_ad_->SetBkImage(kDefaultAdvertImage);
  handoff_->StartDownload();
}

void CMainDlg::CalcMd5() {
  if (!handoff_) return;
  if (lb_tip1_) {
    lb_tip1_->SetFont(kInstallingFont);
    lb_tip1_->SetText(kInstallingText);
  }
  handoff_->CalcMd5();
}

void CMainDlg::SendInstallStateEvent(bool success) {
  if (handoff_) handoff_->SendInstallStateEvent(success);
}

void CMainDlg::DeleteUpdateModule() {
  if (handoff_) handoff_->DeleteUpdater();
}
