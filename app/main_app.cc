/*
 * Keeps the installer's shared settings in one object and starts and stops the process-wide
 * services. ApplyCommandLine fills in the options. Init reads the configuration beside the
 * executable, opens the log file and sets the analytics address. It then starts the task queue,
 * both transfer engines and a timer driving their schedulers, builds the version identity and
 * starts the spare-address lookup. Uninit undoes these steps.
 */
#include "app/main_app.h"

#include "app/command_line.h"
#include "download/download_module.h"
#include "http/dns_thread.h"
#include "http/http_mgr.h"
#include "http/http_pair.h"
#include "http/network_table.h"
#include "logger/file_logger.h"
#include "logger/log.h"
#include "logger/log_path.h"
#include "nettool/net_tool_thread.h"
#include "platform/format.h"
#include "platform/message_loop.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "reporting/big_data_log.h"
#include "reporting/download_log.h"
#include "thread/main_thread_task.h"
#include "ui/main_dlg.h"
#include "util/deployment.h"
#include "util/file_util.h"
#include "util/path_util.h"
#include "util/text_util.h"

// Only 0 keeps the bare constant; any other id, negative ones too, is appended, e.g. 7 gives
// "1.0.2|mini_downloader|GameId:7".
std::wstring ProductVersionFor(int32_t game_id) {
  if (game_id == 0) return kAppProductVersion;
  return platform::FormatW(L"%s|GameId:%d", kAppProductVersion, game_id);
}

// Same rule with an "|id:" suffix: 7 gives "mini_downloader|id:7".
std::wstring ProductNameFor(int32_t game_id) {
  if (game_id == 0) return kAppProductName;
  return platform::FormatW(L"%s|id:%d", kAppProductName, game_id);
}

// The private constructor makes this static the only instance.
CMainApp* CMainApp::Instance() {
  static CMainApp app;  // destroyed at process exit
  return &app;
}

CMainApp::CMainApp() : download_log_url_(util::GetDeployment().download_log_url) {}

// Leaves services_started_ and scheduler_tick_ as they are, which is why the services must already
// be stopped.
void CMainApp::ResetForTesting() {
  main_window_ = nullptr;
  game_id_override_ = 0;
  hide_ = false;
  side_by_side_ = false;
  run_launcher_ = true;
  download_log_url_ = util::GetDeployment().download_log_url;
  install_path_argument_.clear();
  log_switch_ = 0;
  log_file_name_.clear();
  product_version_.clear();
  product_name_.clear();
  local_time_source_ = nullptr;
}

void CMainApp::ApplyCommandLine(const CCommandLine& command_line) {
  std::wstring value;
  // Absent options keep their earlier values, and hide and qv can set their flags but never clear
  // them.
  if (command_line.OptionValue(kOptId, value)) game_id_override_ = util::StringToInt(value);
  if (command_line.HasOption(kOptHide)) hide_ = true;
  // Only a value parsing to 0 turns the launcher off.
  if (command_line.OptionValue(kOptRun, value)) run_launcher_ = util::StringToInt(value) != 0;
  if (command_line.OptionValue(kOptPath, value)) install_path_argument_ = value;
  if (command_line.HasOption(kOptQv)) side_by_side_ = true;
}

std::wstring CMainApp::ConfigFilePath() {
  return util::ExeDirectory() + L"\\" + kAppConfigFileName;
}

std::wstring CMainApp::LogFileName() {
  // The first call fixes the name, so later calls return the same path as the clock moves on.
  if (!log_file_name_.empty()) return log_file_name_;
  const platform::SystemTime now =
      local_time_source_ ? local_time_source_() : platform::GetLocalTime();
  log_file_name_ = LogFilePath(LogDirectoryFor(util::ExeDirectory()), now);
  return log_file_name_;
}

void CMainApp::SetLocalTimeSourceForTesting(std::function<platform::SystemTime()> source) {
  local_time_source_ = std::move(source);
}

InstallerRunOptions CMainApp::RunOptions() const {
  InstallerRunOptions options;
  options.silent = hide_;
  options.side_by_side = side_by_side_;
  options.run_launcher = run_launcher_;
  options.log_switch = log_switch_;
  options.install_path_argument = install_path_argument_;
  options.exe_directory = util::ExeDirectory();
  return options;
}

bool CMainApp::Init(CMainDlg* window) {
  main_window_ = window;

  const std::wstring config = ConfigFilePath();
  // The default "1" leaves logging on when the file or key is missing, and any non-zero integer
  // enables it.
  log_switch_ = util::StringToInt(platform::GetPrivateProfileString(
      kAppConfigSection, kAppConfigLogKey, kAppConfigLogDefault, config, kAppConfigValueMaxUnits));
  if (log_switch_ != 0) {
    const std::wstring log_file = LogFileName();
    util::CreateDirectories(LogDirectoryFor(util::ExeDirectory()));
    FileLogger::GetInstance()->Open(log_file);  // a failure leaves file logging off
  }

  // A BigServerUrl entry in the file overrides the deployment's analytics address.
  BigDataLog::GetInstance()->SetUrl(platform::GetPrivateProfileString(
      kAppConfigSection, kAppConfigAnalyticsKey, util::GetDeployment().analytics_url, config,
      kAppConfigValueMaxUnits));

  InitMainThreadTasks();  // does nothing when the queue already exists

  // The flag keeps a second Init from starting another set of engines and timers.
  if (!services_started_) {
    services_started_ = true;
    InitGeneralHttp();
    InitDownloadModule();
    scheduler_tick_ = 0;
    // The captured this stays valid because the object lives until exit; each 500 ms firing passes
    // the next tick, 0, 1, 2 and so on.
    platform::SetTimer(nullptr, kSchedulerTimerId, kSchedulerTimerMs, [this](uintptr_t) {
      HttpSchedulersOnTimer(scheduler_tick_++, DownloadHttpMgr(), GeneralHttpMgr());
    });
  }

  // The identity carries the game id of the resources: the command-line override only reaches
  // the window later, when it initialises.
  const int32_t game_id = window ? window->game_id() : 0;
  product_version_ = ProductVersionFor(game_id);
  product_name_ = ProductNameFor(game_id);
  DownloadLog::GetInstance()->Init(download_log_url_, product_version_, product_name_);

  CNetworkTable* table = CNetworkTable::GetInstance();
  // Only a test host of at least kMinLookupHostLength characters is looked up, and the answer
  // returns through OnSpareDNSResult with this as the requester.
  if (table->m_testHost.size() >= kMinLookupHostLength) {
    SubmitLookup(this, platform::WideToUtf8(table->m_testHost),
                 platform::WideToUtf8(table->m_testHostNameServers), &CMainApp::OnSpareDNSResult);
  }
  return true;
}

bool CMainApp::Uninit() {
  main_window_ = nullptr;
  // Events are flushed only when Init started the services, and before Release, giving them up to
  // 3000 ms.
  if (services_started_) BigDataLog::GetInstance()->Flush(kFinalAnalyticsFlushMs);
  BigDataLog::GetInstance()->Release();
  DownloadLog::GetInstance()->Release();
  if (services_started_) {
    services_started_ = false;
    UninitGeneralHttp();
    UninitDownloadModule();
    platform::KillTimer(nullptr, kSchedulerTimerId);
  }
  // The lookup thread posts its answer as a task: stop it before the queue goes away.
  CNetToolThread::GetInstance()->StopThread(kNetToolStopMs);
  ShutdownMainThreadTasks();
  return true;
}

// The global qualifier is needed: unqualified, the name would find this member and call itself.
void CMainApp::OnSpareDNSResult(int32_t code, void* requester, const std::string& domain,
                                const std::string& addresses) {
  ::OnSpareDNSResult(code, requester, domain, addresses);
}
