// Package hand-off. See installer_handoff.h.
#include "ui/installer_handoff.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "core/md5.h"
#include "logger/file_logger.h"
#include "logger/log.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/world.h"
#include "thread/main_thread_task.h"
#include "thread/simple_thread.h"
#include "ui/install_location.h"
#include "util/file_util.h"
#include "util/path_util.h"
#include "util/process_util.h"
#include "util/text_util.h"

namespace {

constexpr std::wstring_view kPromotionFile = L"tg.id";

// Files of an older launcher removed before the package installs, in this order.
constexpr std::wstring_view kLauncherFiles[] = {
    L"KelmoLauncher.exe", L"qlupdate.ini",     L"uninst.exe", L"Launcher.ini", L"tg.id",
    L"preference.ini",    L"GameSettings.ini",
};
constexpr std::wstring_view kLauncherTrees[] = {L"bin", L"patch"};

// A process found in the install directory gets this long to end on its own before it is
// terminated, and this long to disappear after termination.
constexpr uint32_t kProcessGraceMs = 100;
constexpr uint32_t kTerminateSettleMs = 1000;
// Termination attempts on one process before it counts as a survivor, and rounds of the whole
// search (processes that keep reappearing, e.g. restarted by a watchdog).
constexpr int kMaxAttemptsPerProcess = 3;
constexpr int kMaxTerminateRounds = 16;

// The worker polls the progress counter this often, and gives up on the bar after this long.
constexpr uint32_t kProgressPollMs = 20;
constexpr uint32_t kMaxProgressWaitMs = 60000;

constexpr std::wstring_view kPreferenceSection = L"Config";

std::wstring InDir(std::wstring_view dir, std::wstring_view name) {
  return util::FormatString(L"%s\\%s", std::wstring(dir), std::wstring(name));
}

// An install directory the hand-off may stop processes in and delete from: a valid path with
// at least one folder below the drive.
bool IsLauncherFolder(std::wstring_view install_dir) {
  if (!util::IsValidPath(install_dir)) return false;
  return !util::ParentDirectory(util::NormalisePath(install_dir)).empty();
}

// Ends every process (other than this one) running from `dir` or below it. A process that
// survives termination, or processes that keep reappearing, end the search after a bound.
void StopProcessesIn(const std::wstring& dir) {
  util::EnableDebugPrivilege();

  uint32_t last_pid = 0;
  int attempts = 0;
  for (int round = 0; round < kMaxTerminateRounds; ++round) {
    const uint32_t pid = util::FindProcessInDirectory(dir);
    if (pid == 0) break;
    attempts = pid == last_pid ? attempts + 1 : 1;
    last_pid = pid;
    if (attempts > kMaxAttemptsPerProcess) {
      LOG_ERRO(L"EndProcessAndDelFile, pid:%u survives termination", pid);
      break;
    }
    auto process = platform::OpenProcess(pid);
    if (!process) break;
    if (!process->Wait(kProcessGraceMs, nullptr)) {
      process->Terminate(0);
      LOG_INFO(L"TerminateProcess, pid:%u", pid);
      process->Wait(kTerminateSettleMs, nullptr);
    }
    if (round + 1 == kMaxTerminateRounds)
      LOG_ERRO(L"EndProcessAndDelFile, processes keep starting in %s", dir);
  }
}

// True when both paths name one existing directory (through links, "..", drive-letter case).
// A directory that does not exist yet is never the same as another.
bool SameDirectory(std::wstring_view a, std::wstring_view b) {
  const auto host_a = platform::ToHostPath(util::NormalisePath(a));
  const auto host_b = platform::ToHostPath(util::NormalisePath(b));
  if (!host_a || !host_b) return false;
  std::error_code ec;
  const bool same = std::filesystem::equivalent(*host_a, *host_b, ec);
  return !ec && same && std::filesystem::is_directory(*host_a, ec);
}

// What the worker needs of the window, copied when it starts.
struct HandoffJob {
  std::wstring install_dir;
  // Directory of the installation found at start-up; empty when none was found.
  std::wstring existing_install_dir;
  std::wstring installer_path;
  std::wstring expected_md5;
  std::wstring remote_version;
  std::wstring promotion_id;
  int32_t game_id = 0;
  bool existing_install = false;
  bool test_edition = false;
  bool has_opt_auto = false;
  bool opt_auto_selected = false;
  uint32_t start_tick = 0;
  InstallerRunOptions options;
};

// Raises the install-state event on the main thread with the facts of this moment.
void PostInstallStateEvent(const std::shared_ptr<IInstallEventSink>& events, const HandoffJob& job,
                           bool success) {
  InstallStateFacts facts{job.install_dir, job.game_id, job.start_tick, 0, success};
  PostToMainThread([events, facts]() mutable {
    facts.end_tick = platform::GetTickCount();
    if (events) SendInstallStateEvent(*events, facts);
  });
}

}  // namespace

int UpdateChannel(const InstallState& state) {
  if (state.second_test_channel) return 2;
  return state.test_edition ? 1 : 0;
}

bool UsesDefaultAdvert(const InstallState& state) {
  return state.game_id == 0 || state.test_edition;
}

std::wstring InstallerCommandLine(std::wstring_view installer_path, std::wstring_view install_dir) {
  return util::FormatString(L"\"%s\" /S \"/unpack=%s\" /launch=off", std::wstring(installer_path),
                            std::wstring(install_dir));
}

std::wstring LauncherCommandLine(std::wstring_view launcher_path, int32_t game_id,
                                 std::wstring_view promotion_id) {
  std::wstring command =
      util::FormatString(L"\"%s\" -i \"%d\" -d", std::wstring(launcher_path), game_id);
  if (HasPromotion(promotion_id)) command += L" --tgid " + std::wstring(promotion_id);
  return command;
}

bool EndProcessAndDelFile(std::wstring_view install_dir) {
  const std::wstring dir(install_dir);
  LOG_INFO(L"EndProcessAndDelFile, path:%s", dir);
  if (!IsLauncherFolder(dir)) {
    LOG_ERRO(L"EndProcessAndDelFile refused, not a launcher folder:%s", dir);
    return false;
  }
  StopProcessesIn(dir);

  for (std::wstring_view tree : kLauncherTrees) util::DeleteTree(InDir(dir, tree) + L"\\");
  for (std::wstring_view file : kLauncherFiles) util::DeleteFileRetry(InDir(dir, file), 0);
  LOG_INFO(L"EndProcessAndDelFile end");
  return true;
}

bool ClearExistingInstallation(std::wstring_view existing_dir, std::wstring_view install_dir) {
  if (existing_dir.empty()) return false;
  if (SameDirectory(existing_dir, install_dir)) return EndProcessAndDelFile(existing_dir);
  // The package goes elsewhere: only the older launcher stops, its files and the files in the
  // chosen directory stay.
  LOG_INFO(L"EndProcessAndDelFile, keeping files, install path:%s found path:%s",
           std::wstring(install_dir), std::wstring(existing_dir));
  if (IsLauncherFolder(existing_dir)) StopProcessesIn(std::wstring(existing_dir));
  return false;
}

bool DeleteCorruptPackage(std::wstring_view package_path) {
  if (util::DeleteFileRetry(package_path, kCorruptPackageDeleteRetries)) return true;
  LOG_ERRO(L"DeleteCorruptPackage failed:%s error:%u", std::wstring(package_path),
           platform::GetLastError());
  return false;
}

bool LauncherInstalledIn(std::wstring_view install_dir) {
  return util::PathExists(InDir(install_dir, kLauncherExeName));
}

bool WritePromotionId(std::wstring_view install_dir, std::wstring_view promotion_id) {
  if (!HasPromotion(promotion_id)) return false;
  util::CreateDirectories(install_dir);
  const std::wstring path = InDir(install_dir, kPromotionFile);
  platform::FileHandle file =
      platform::CreateFile(path, platform::kGenericRead | platform::kGenericWrite, 0,
                           platform::CreationDisposition::CreateAlways);
  if (!file.IsValid()) {
    LOG_ERRO(L"WritePromotionId open failed:%s error:%u", path, platform::GetLastError());
    return false;
  }
  const std::string bytes = util::WideToUtf8(promotion_id);
  uint32_t written = 0;
  if (!platform::WriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &written) ||
      written != bytes.size()) {
    LOG_ERRO(L"WritePromotionId write failed:%s error:%u", path, platform::GetLastError());
    return false;
  }
  return true;
}

void WritePreferences(std::wstring_view install_dir, bool has_opt_auto, bool opt_auto_selected,
                      int32_t game_id) {
  const std::wstring path = InDir(install_dir, kPreferenceFileName);
  if (has_opt_auto) {
    platform::WritePrivateProfileString(kPreferenceSection, L"StartupWithOS",
                                        opt_auto_selected ? L"1" : L"0", path);
  }
  if (!platform::WritePrivateProfileString(kPreferenceSection, L"FromGameClientID",
                                           util::IntToString(game_id), path)) {
    LOG_ERRO(L"WritePreferences failed:%s error:%u", path, platform::GetLastError());
  }
}

void ClearLogs(const InstallerRunOptions& options) {
  if (options.log_switch != 1 || options.exe_directory.empty()) return;
  FileLogger::GetInstance()->Close();
  util::DeleteTree(InDir(options.exe_directory, kLogFolderName) + L"\\");
}

// The digest check and the installation, on their own thread.
class CInstallerHandoff::Worker : public CSimpleThread {
 public:
  Worker(HandoffJob job, InstallState& state, platform::WindowHandle window,
         std::shared_ptr<IInstallEventSink> events)
      : job_(std::move(job)), state_(state), window_(window), events_(std::move(events)) {}
  ~Worker() override { StopThread(kInfinite); }

 protected:
  void Run() override {
    if (!PackageIsIntact()) {
      // A package found bad is never left where the next run would take it as downloaded
      // (that check compares the size only): every later run, silent ones included, would
      // fail the same way. Its bytes cannot be told apart from good ones, so it goes whole.
      DeleteCorruptPackage(job_.installer_path);
      platform::PostMessage(window_, kMsgPackageCorrupt, 0, 0);
      return;
    }
    StartInstallExe();
  }

 private:
  // The package opens and, when a digest was given, matches it without regard to case. A
  // package that cannot be opened never counts as intact, digest or not.
  bool PackageIsIntact() {
    const auto host_path = platform::ToHostPath(job_.installer_path);
    FILE* file = host_path ? std::fopen(host_path->c_str(), "rb") : nullptr;
    if (!file) {
      LOG_ERRO(L"CalcMd5 cannot open:%s", job_.installer_path);
      return false;
    }
    if (job_.expected_md5.empty()) {
      std::fclose(file);
      return true;
    }
    const MD5 digest(file);  // reads and closes the file
    const std::wstring actual = util::AnsiToWide(digest.hex_digest());
    if (util::ToLowerCopy(actual) == util::ToLowerCopy(job_.expected_md5)) return true;
    LOG_ERRO(L"CalcMd5 mismatch, expected:%s actual:%s", job_.expected_md5, actual);
    return false;
  }

  void StartInstallExe() {
    LOG_INFO(L"StartInstallExe begin");
    platform::KillTimer(window_, kTimerDigestProgress);

    const ChannelEventFacts channel{job_.promotion_id, job_.game_id, job_.remote_version};
    PostToMainThread([events = events_, channel] {
      if (events) SendChannelEvent(*events, channel);
    });

    platform::SetTimer(window_, kTimerInstallProgress, kInstallProgressPeriodMs);
    // A second copy beside the found installation (option qv) leaves that installation, its
    // running launcher included, as it is.
    if (job_.existing_install && !job_.options.side_by_side) {
      ClearExistingInstallation(job_.existing_install_dir, job_.install_dir);
    }

    const bool installed = RunInstaller() && LauncherInstalledIn(job_.install_dir);
    if (!installed) LOG_ERRO(L"StartInstallExe no launcher installed in:%s", job_.install_dir);
    WritePromotionId(job_.install_dir, job_.promotion_id);
    WritePreferences(job_.install_dir, job_.has_opt_auto, job_.opt_auto_selected, job_.game_id);
    PostInstallStateEvent(events_, job_, installed);

    InstallState record;
    record.install_dir = job_.install_dir;
    record.test_edition = job_.test_edition;
    record.options = job_.options;
    RecordInstallLocation(record);

    WaitAndLaunch();
    ClearLogs(job_.options);
    platform::PostMessage(window_, platform::kWmClose, 1, 0);
  }

  // Runs the package and waits for it; false when it could not be started or waited for. Its
  // exit status is logged, not judged: what the package installed decides the verdict.
  bool RunInstaller() {
    const std::wstring command = InstallerCommandLine(job_.installer_path, job_.install_dir);
    auto process = platform::CreateProcess(job_.installer_path, command, L"");
    if (!process) {
      LOG_ERRO(L"StartInstallExe cannot start:%s error:%u", command, platform::GetLastError());
      return false;
    }
    uint32_t exit_code = 0;
    if (!process->Wait(platform::kInfiniteWait, &exit_code)) {
      LOG_ERRO(L"StartInstallExe wait failed error:%u", platform::GetLastError());
      return false;
    }
    if (exit_code != 0) LOG_WARN(L"StartInstallExe installer exit code:%u", exit_code);
    return true;
  }

  void WaitAndLaunch() {
    state_.installer_finished.store(true);
    LOG_INFO(L"progress_time:%d", state_.install_progress.load());
    bool stopped = false;
    for (uint32_t waited = 0; state_.install_progress.load() < kInstallProgressEnd;
         waited += kProgressPollMs) {
      if (IsStopRequested()) {
        stopped = true;
        break;
      }
      if (waited >= kMaxProgressWaitMs) {
        LOG_WARN(L"progress_time stuck at %d", state_.install_progress.load());
        break;
      }
      platform::Sleep(kProgressPollMs);
    }
    LOG_INFO(L"progress_time:%d", state_.install_progress.load());

    if (!stopped && job_.options.run_launcher) {
      const std::wstring launcher = InDir(job_.install_dir, kLauncherExeName);
      const std::wstring command = LauncherCommandLine(launcher, job_.game_id, job_.promotion_id);
      if (const uint32_t error = util::RunProcess(launcher, command); error != 0)
        LOG_ERRO(L"WaitAndLaunch cannot start:%s error:%u", command, error);
    }
    util::DeleteFileRetry(job_.installer_path, 0);
  }

  const HandoffJob job_;
  InstallState& state_;
  const platform::WindowHandle window_;
  const std::shared_ptr<IInstallEventSink> events_;
};

CInstallerHandoff::CInstallerHandoff(InstallState& state, platform::WindowHandle window,
                                     PackageUpdaterFactory updater_factory,
                                     std::shared_ptr<IInstallEventSink> events)
    : state_(state),
      window_(window),
      updater_factory_(std::move(updater_factory)),
      events_(std::move(events)) {}

CInstallerHandoff::~CInstallerHandoff() {
  worker_.reset();
  DeleteUpdater();
}

void CInstallerHandoff::StartDownload() {
  state_.download_start_tick = platform::GetTickCount();
  g_md5FileTotalSize.store(0);
  g_md5FilePercent.store(0);
  state_.last_drawn_width = 0;
  platform::KillTimer(window_, kTimerRetry);

  DeleteUpdater();
  if (!updater_factory_) return;
  updater_ = updater_factory_(state_.download_dir, UpdateChannel(state_));
  if (!updater_) return;
  if (const uint32_t error = updater_->CreateMessageWindow(); error != 0)
    LOG_ERRO(L"StartDownload message window error:%u", error);
  // Without a download directory nothing starts; the progress page stays at zero.
  if (util::CreateDirectories(state_.download_dir)) updater_->FetchConfig();
}

void CInstallerHandoff::DeleteUpdater() {
  if (!updater_) return;
  updater_->Stop();
  updater_.reset();
}

void CInstallerHandoff::CalcMd5() {
  state_.install_progress.store(0);
  state_.installer_finished.store(false);
  LOG_INFO(L"CalcMd5");
  state_.installer_path = InDir(state_.download_dir, kPackageFileName);
  const int64_t size = util::FileSize(state_.installer_path);
  g_md5FileTotalSize.store(size);
  g_md5FilePercent.store(0);
  state_.last_drawn_width = 0;
  state_.md5_phase = true;
  LOG_INFO(L"file:%s, size:%I64d", state_.installer_path, size);

  if (IsWorkerRunning()) {
    LOG_WARN(L"CalcMd5 while the installation runs, ignored");
    return;
  }
  HandoffJob job;
  job.install_dir = state_.install_dir;
  job.installer_path = state_.installer_path;
  job.expected_md5 = state_.expected_md5;
  job.remote_version = state_.remote_version;
  job.promotion_id = state_.promotion_id;
  job.game_id = state_.game_id;
  job.existing_install = state_.existing_install;
  if (state_.existing_install)
    job.existing_install_dir = util::ParentDirectory(state_.existing_launcher_path);
  job.test_edition = state_.test_edition;
  job.has_opt_auto = state_.has_opt_auto;
  job.opt_auto_selected = state_.opt_auto_selected;
  job.start_tick = state_.download_start_tick;
  job.options = state_.options;
  worker_.reset();
  worker_ = std::make_unique<Worker>(std::move(job), state_, window_, events_);
  worker_->StartThread();
  platform::SetTimer(window_, kTimerDigestProgress, kDigestProgressPeriodMs);
}

void CInstallerHandoff::SendInstallStateEvent(bool success) {
  state_.download_end_tick = platform::GetTickCount();
  if (!events_) return;
  ::SendInstallStateEvent(
      *events_, InstallStateFacts{state_.install_dir, state_.game_id, state_.download_start_tick,
                                  state_.download_end_tick, success});
}

bool CInstallerHandoff::IsWorkerRunning() const { return worker_ && worker_->IsThreadRunning(); }
