#include "tests/support/xdotool_driver.h"

#include <cstdlib>
#include <thread>

namespace mdtest {
namespace {

constexpr auto kSearchPause = std::chrono::milliseconds(200);
constexpr int kAttempts = 3;

std::string SearchFor(const std::string& title) {
  return "search --onlyvisible --name '^" + title + "$'";
}

}  // namespace

bool Xdo(const std::string& args) {
  return std::system(("timeout 30 xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

bool WaitForWindow(const std::string& title, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (Xdo(SearchFor(title))) return true;
    std::this_thread::sleep_for(kSearchPause);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

bool XdoInWindow(const std::string& title, const std::string& then) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!WaitForWindow(title)) return false;
    if (Xdo(SearchFor(title) + " " + then)) return true;
  }
  return false;
}

}  // namespace mdtest
