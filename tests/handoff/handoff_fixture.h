// A throwaway world with drives c:, d:, e:, a message window standing in for the installer
// window (it runs the install progress timer and records message 1124 and the close), and an
// analytics recorder, for running the package hand-off against the stand-in package and
// launcher built in demo/.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/proto_value.h"
#include "platform/message_loop.h"
#include "tests/support/temp_world.h"
#include "ui/install_events.h"
#include "ui/install_state.h"

namespace handoff_test {

// Records every event the hand-off raises, in order.
class RecordingSink : public IInstallEventSink {
 public:
  struct Event {
    bool install_event;  // AddInstallEvent, else AddDownloadInstallEvent
    ProtoValue record;
  };
  bool AddInstallEvent(const ProtoValue& record) override;
  bool AddDownloadInstallEvent(const ProtoValue& record) override;
  bool Send() override;
  std::wstring MacAddress() override { return L"00-1A-2B-3C-4D-5E"; }

  std::vector<Event> events;
  int sends = 0;
};

class HandoffFixture : public ::testing::Test {
 protected:
  HandoffFixture();
  ~HandoffFixture() override;

  std::filesystem::path Host(std::wstring_view windows_path) const;
  // Copies the built stand-in package to `windows_path` without execute permission, as a
  // download leaves it.
  void PlacePackage(std::wstring_view windows_path) const;
  // Copies the stand-in launcher to `windows_path` (an older installation's launcher).
  void PlaceLauncher(std::wstring_view windows_path) const;
  // Runs the message loop until the window was closed or 1124 arrived; false on time-out.
  bool RunUntilDone(uint32_t max_ms);
  // Waits until the launcher started from `install_dir` wrote its arguments; their lines.
  std::vector<std::string> WaitForLauncherArguments(std::wstring_view install_dir, uint32_t max_ms);
  // The UTF-8 text of a file (a UTF-16 file with byte order mark converted).
  std::string ReadText(std::wstring_view windows_path) const;

  mdtest::TempWorld world_;
  InstallState state_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  platform::WindowHandle window_ = nullptr;

  // What the stand-in window saw.
  bool closed_ = false;
  uintptr_t close_result_ = 0;
  bool corrupt_ = false;
  int digest_ticks_ = 0;
  // Set when the launcher's argument file appeared while the counter was below its end.
  bool launched_early_ = false;
  // While set, the install progress timer leaves the counter alone (a window that stopped
  // drawing).
  bool freeze_progress_ = false;
  std::wstring watch_install_dir_;
};

}  // namespace handoff_test
