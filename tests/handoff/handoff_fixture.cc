// Hand-off fixture. See handoff_fixture.h.
#include "tests/handoff/handoff_fixture.h"

#include <cstdlib>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "thread/main_thread_task.h"
#include "ui/installer_handoff.h"

namespace handoff_test {

namespace fs = std::filesystem;

namespace {

// The stand-in launcher ends on its own after this long, so nothing outlives a failed test.
constexpr const char* kStandinLifetimeSeconds = "60";
// Window timers run this much faster than real time.
constexpr double kTimeScale = 10;

}  // namespace

// Flagged true so tests can tell the two sink calls apart; always succeeds, so the hand-off never
// sees a failing sink.
bool RecordingSink::AddInstallEvent(const ProtoValue& record) {
  events.push_back({true, record});
  return true;
}

bool RecordingSink::AddDownloadInstallEvent(const ProtoValue& record) {
  events.push_back({false, record});
  return true;
}

// Only counts flushes; the raised events stay in events.
bool RecordingSink::Send() {
  ++sends;
  return true;
}

HandoffFixture::HandoffFixture() : world_(mdtest::TempWorld::Options{.map_z_to_host_root = false}) {
  world_.MakeDrive('d');
  world_.MakeDrive('e');
  // Overwrites any inherited value, so processes started later by this one inherit this lifetime.
  setenv("MD_STANDIN_MAX_SECONDS", kStandinLifetimeSeconds, 1);
  // The destructor restores 1; HandoffServicesTest also sets 1 so its download time-outs run in
  // real time.
  platform::SetTimeScaleForTesting(kTimeScale);
  InitMainThreadTasks();
  window_ = platform::CreateMessageWindow(
      [this](platform::WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t) -> intptr_t {
        // A frozen tick returns before KillTimer, so the timer keeps firing while the counter
        // stays put.
        if (msg == platform::kWmTimer && wparam == kTimerInstallProgress) {
          if (freeze_progress_) return 0;
          // The window's install progress rule.
          int32_t counter = state_.install_progress.load() + 3;
          // Net step per tick: +9 once the installer finished, otherwise +1 above 337, +2 above
          // 225 and +3 below; for example 226 becomes 229, which is above 225, so 228 is stored.
          if (state_.installer_finished.load()) counter += 6;
          else if (counter > 337) counter -= 2;
          else if (counter > 225) counter -= 1;
          state_.install_progress.store(counter);
          // An argument file seen while the counter is still below the end means the launcher
          // started before the bar finished.
          if (!watch_install_dir_.empty() && counter < kInstallProgressEnd &&
              fs::exists(Host(watch_install_dir_ + L"\\launcher_cmdline.txt")))
            launched_early_ = true;
          // Stops only when strictly past the end, so the stored value may overshoot
          // kInstallProgressEnd by up to 9.
          if (counter > kInstallProgressEnd) platform::KillTimer(window, kTimerInstallProgress);
        } else if (msg == platform::kWmTimer && wparam == kTimerDigestProgress) {
          ++digest_ticks_;
        } else if (msg == kMsgPackageCorrupt) {
          // Ends RunUntilDone just as a close does.
          corrupt_ = true;
        } else if (msg == platform::kWmClose) {
          closed_ = true;
          close_result_ = wparam;
        }
        return 0;
      });
  // 460 comes back in the tests as the launcher's -i argument, the channel_id and
  // FromGameClientID.
  state_.game_id = 460;
  state_.download_dir = L"D:\\download";
  state_.options.exe_directory = L"C:\\setup";
}

// Processes end first while the drives still exist; then the window goes, then the main-thread
// tasks, and time runs at real speed again.
HandoffFixture::~HandoffFixture() {
  // End whatever the test started from its drives.
  for (const wchar_t* drive : {L"C:\\", L"D:\\", L"E:\\"}) {
    for (const auto& info : platform::FindProcessesInDirectory(drive)) {
      if (auto process = platform::OpenProcess(info.pid)) {
        process->Terminate(0);
        process->Wait(2000, nullptr);
      }
    }
  }
  platform::DestroyWindow(window_);
  ShutdownMainThreadTasks();
  platform::SetTimeScaleForTesting(1);
}

// The path must lie on a drive of the world, since the mapped result is dereferenced unchecked.
fs::path HandoffFixture::Host(std::wstring_view windows_path) const {
  return *world_.HostPath(windows_path);
}

// overwrite_existing lets looping tests place the package again over an earlier copy.
void HandoffFixture::PlacePackage(std::wstring_view windows_path) const {
  const fs::path target = Host(windows_path);
  fs::create_directories(target.parent_path());
  fs::copy_file(fs::path(DEMO_DIR) / "kxinstaller.exe", target,
                fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
}

void HandoffFixture::PlaceLauncher(std::wstring_view windows_path) const {
  const fs::path target = Host(windows_path);
  fs::create_directories(target.parent_path());
  fs::copy_file(fs::path(DEMO_DIR) / "KelmoLauncher.exe", target,
                fs::copy_options::overwrite_existing);
}

// Does not reset the flags; tests that run the hand-off more than once clear closed_ and corrupt_
// before each run.
bool HandoffFixture::RunUntilDone(uint32_t max_ms) {
  return platform::RunUntilForTesting([this] { return closed_ || corrupt_; }, max_ms);
}

std::vector<std::string> HandoffFixture::WaitForLauncherArguments(std::wstring_view install_dir,
                                                                  uint32_t max_ms) {
  const fs::path file = Host(std::wstring(install_dir) + L"\\launcher_cmdline.txt");
  mdtest::WaitUntil([&] { return fs::exists(file); }, std::chrono::milliseconds(max_ms));
  std::vector<std::string> lines;
  std::string text = mdtest::ReadFileBytes(file);
  // Splits on newlines: "-i\n460\n-d\n" gives -i, 460 and -d with no empty last entry, because the
  // final find sets at to the text size.
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Only a leading FF FE pair switches to UTF-16LE decoding, with those two bytes dropped; any other
// file comes back byte for byte.
std::string HandoffFixture::ReadText(std::wstring_view windows_path) const {
  const std::string bytes = mdtest::ReadFileBytes(Host(windows_path));
  if (bytes.size() >= 2 && bytes[0] == '\xff' && bytes[1] == '\xfe')
    return platform::WideToUtf8(platform::Utf16leToWide(bytes.substr(2)));
  return bytes;
}

}  // namespace handoff_test
