// The installer window's facts about where and how the launcher gets installed: the install
// and download directories, an existing installation, the edition, the ids, the package digest
// and the progress values shared with the hand-off worker. The install-location rules and the
// hand-off read and write these fields, so they can run without a window.
// Owned by the installer window (CMainDlg) and used on the main thread; only the two atomics
// are shared with the hand-off worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The run's settings from the command line and the local configuration (the application
// object's fields), copied in by the window at initialisation.
struct InstallerRunOptions {
  bool silent = false;                 // option hide: no window, no message boxes
  bool side_by_side = false;           // option qv
  bool run_launcher = true;            // option run (value != 0)
  int32_t log_switch = 0;              // "Debug"/"Log" of the local configuration
  std::wstring install_path_argument;  // option path
  std::wstring exe_directory;          // directory of the running executable, no trailing "\"
};

struct InstallState {
  // Directory the launcher is installed into.
  std::wstring install_dir;
  // Full path of an installed launcher found by FindExistingInstall; empty when none.
  std::wstring existing_launcher_path;
  // Where the package is downloaded ("kxinstaller.exe" lands here).
  std::wstring download_dir;
  // Result of CheckExistingInstall.
  bool existing_install = false;

  int32_t game_id = 0;
  bool test_edition = false;
  bool second_test_channel = false;
  // String-table entry 1; "0" means no promotion.
  std::wstring promotion_id = L"0";

  // From the remote configuration: the expected package digest (empty skips the check) and
  // the remote version text.
  std::wstring expected_md5;
  std::wstring remote_version;

  // The package file: download directory + "\kxinstaller.exe", set by CalcMd5.
  std::wstring installer_path;
  // GetTickCount at StartDownload and at the install-state event.
  uint32_t download_start_tick = 0;
  uint32_t download_end_tick = 0;
  // Width of the progress bar drawn last; StartDownload and CalcMd5 reset it.
  int32_t last_drawn_width = 0;
  // True while the package digest is being checked and installed.
  bool md5_phase = false;

  // The optional "start with Windows" option of the layout: whether it exists and is selected.
  bool has_opt_auto = false;
  bool opt_auto_selected = false;

  // Install progress counter (0..450 and a little beyond): written by window timer 11 on the
  // main thread, read by the hand-off worker.
  std::atomic<int32_t> install_progress{0};
  // Set by the hand-off worker once the package installer has ended; read by timer 11.
  std::atomic<bool> installer_finished{false};

  InstallerRunOptions options;
};
