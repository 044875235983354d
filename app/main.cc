// mini_downloader: the downloader-installer of the game platform's launcher.
// The entry parses the command line, refuses to run twice, starts the process-wide services
// through the application object, creates the installer window, runs the message loop and
// tears everything down again in a fixed order.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main_app.h"
#include "platform/message_loop.h"
#include "platform/named_mutex.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "toolkit/window_backend.h"
#include "ui/main_dlg.h"
#include "ui/message_box.h"

namespace {

// Exit status when a window should be shown but no display can be opened.
constexpr int kExitNoDisplay = 1;
// Exit status when the installer window cannot be built from the skin.
constexpr int kExitNoWindow = 1;

}  // namespace

int main(int argc, char** argv) {
  // Common controls and COM have no counterpart here: the toolkit draws every control itself.
  std::vector<std::wstring> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(platform::Utf8ToWide(argv[i]));
  auto command_line = std::make_unique<CCommandLine>(args);  // errors are not reported

  CMainApp* app = CMainApp::Instance();
  app->ApplyCommandLine(*command_line);

  // Silent runs never touch the display.
  if (!app->hide() && !InitToolkitDisplay()) {
    std::fprintf(stderr,
                 "mini_downloader: cannot open the display (is DISPLAY set?); "
                 "use -h to install without a window\n");
    return kExitNoDisplay;
  }

  auto window = std::make_unique<CMainDlg>();

  bool already_exists = false;
  std::unique_ptr<platform::NamedMutex> mutex =
      platform::NamedMutex::Create(kSingleInstanceMutexName, &already_exists);
  if (already_exists) {
    mutex.reset();
    if (!app->hide()) {
      ShowMessageBox(nullptr, kSecondInstanceCaption, kSecondInstanceText, L"", L"", L"", false);
    }
    return 0;
  }

  app->Init(window.get());

  window->SetRunOptions(app->RunOptions(), app->game_id_override());
  const std::wstring caption = platform::LoadResourceString(platform::kStringCaption);
  int exit_code = kExitNoWindow;
  if (window->Create(nullptr, caption, kWsPopup, 0, 0, 0, 0, 0)) {
    window->CenterWindow();
    exit_code = platform::RunMessageLoop();
  } else {
    std::fprintf(stderr,
                 "mini_downloader: the installer window could not be built from the skin\n");
  }

  app->Uninit();
  mutex.reset();
  window.reset();
  command_line.reset();
  return exit_code;
}
