#include "tests/support/xdotool_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace mdtest {
namespace {

constexpr auto kSearchPause = std::chrono::milliseconds(200);
// A click that does not close its box is repeated this many times in all, each given this long
// to take effect.
constexpr int kClicks = 5;
constexpr auto kCloseWait = std::chrono::seconds(2);

std::string SearchFor(const std::string& title) {
  return "search --onlyvisible --name '^" + title + "$'";
}

// The ids of the visible windows titled `title` (empty when the search failed).
std::vector<std::string> VisibleWindows(const std::string& title) {
  std::vector<std::string> ids;
  FILE* pipe = popen(("timeout 30 xdotool " + SearchFor(title) + " 2>/dev/null").c_str(), "r");
  if (!pipe) return ids;
  char line[64];
  while (fgets(line, sizeof line, pipe)) {
    std::string id(line);
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    if (!id.empty()) ids.push_back(id);
  }
  pclose(pipe);
  return ids;
}

// True once window `id` titled `title` is absent from two searches in a row (one search alone
// may come back empty from an X error) within kCloseWait.
bool WaitUntilClosed(const std::string& title, const std::string& id) {
  const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
  int absent = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<std::string> ids = VisibleWindows(title);
    absent = std::find(ids.begin(), ids.end(), id) != ids.end() ? 0 : absent + 1;
    if (absent == 2) return true;
    std::this_thread::sleep_for(kSearchPause);
  }
  return false;
}

}  // namespace

std::string FindWindow(const std::string& title, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    const std::vector<std::string> ids = VisibleWindows(title);
    if (!ids.empty()) return ids.front();
    std::this_thread::sleep_for(kSearchPause);
  } while (std::chrono::steady_clock::now() < deadline);
  return {};
}

bool Xdo(const std::string& args) {
  return std::system(("timeout 30 xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

bool WaitForWindow(const std::string& title, std::chrono::milliseconds timeout) {
  if (!FindWindow(title, timeout).empty()) return true;
  // What the X server has instead, for the failure report.
  std::fprintf(stderr, "mdtest: no visible window titled \"%s\"; the named windows are:\n",
               title.c_str());
  std::fflush(stderr);
  std::system("timeout 10 xwininfo -root -tree 2>&1 | grep '\"' >&2");
  return false;
}

bool ClickUntilClosed(const std::string& title, const std::string& at,
                      std::chrono::milliseconds settle) {
  const std::string id = FindWindow(title, std::chrono::seconds(30));
  if (id.empty()) return false;
  std::this_thread::sleep_for(settle);
  for (int click = 0; click < kClicks; ++click) {
    Xdo("mousemove --window " + id + " " + at + " sleep 0.2 click 1");
    if (WaitUntilClosed(title, id)) return true;
  }
  return false;
}

}  // namespace mdtest
