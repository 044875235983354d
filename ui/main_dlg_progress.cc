/*
 * Turns the window's byte counts, install counter and digest percentage into a bar width, bubble
 * rectangle and fore-image string; steps the install counter with its brakes; and pulls the
 * version out of a version-check answer.
 */
#include "ui/main_dlg_progress.h"

#include "platform/format.h"
#include "platform/text.h"
#include "util/text_util.h"

namespace {

// Shares of the bar: download, then digest check and installer together.
constexpr float kDownloadShare = 0.9f;
constexpr float kInstallShare = 0.1f;
// Inside the install share: the installer counter and the digest check.
constexpr float kCounterShare = 0.9f;
constexpr float kDigestShare = 0.1f;

constexpr int32_t kCounterStep = 3;
constexpr int32_t kFinishedBoost = 6;
constexpr int32_t kStrongBrakeFrom = 337;
constexpr int32_t kStrongBrake = 2;
constexpr int32_t kLightBrakeFrom = 225;
constexpr int32_t kLightBrake = 1;

}  // namespace

ProgressFrame ComputeProgress(const ProgressInput& in) {
  ProgressFrame frame;
  float ratio = 0.0f;
  if (in.total > 0) {
    // Example: bar 470, total 1000, completed 500, counter and digest 0 give 0.9 × 470 × 0.5 =
    // 211.5, drawn as 211, and a bubble from 197 to 225 showing 50%.
    ratio = static_cast<float>(in.completed) / static_cast<float>(in.total);
    const float install = kCounterShare * static_cast<float>(in.counter) / kInstallCounterEnd +
                          kDigestShare * static_cast<float>(in.md5_percent) / 100.0f;
    const float width = kDownloadShare * static_cast<float>(in.bar_width) * ratio +
                        kInstallShare * static_cast<float>(in.bar_width) * install;
    frame.width = static_cast<int32_t>(width);
    if (frame.width == in.last_width) return frame;  // nothing changed on screen
  }
  frame.redraw = true;
  // With total 0 the frame still redraws at width 0, but the bubble is left alone.
  if (in.total > 0 && !in.md5_phase) {
    frame.place_bubble = true;
    frame.bubble = {frame.width - kBubbleHalfWidth, in.window_height - kBubbleTopFromBottom,
                    frame.width + kBubbleHalfWidth, in.window_height - kBubbleBottomFromBottom};
    // The percentage comes from the download alone, so it stays at 100 through the install share.
    frame.percent = static_cast<int32_t>(ratio * 100.0f);
    frame.bubble_visible = frame.width > kBubbleHalfWidth && frame.percent > 0;
    if (frame.bubble_visible) frame.bubble_text = platform::FormatW(L"%d%%", frame.percent);
  }
  frame.fore_image = platform::FormatW(
      L" file='progress_fore.png' source='0,10,470,16'  dest='0,0,%d,6' ", frame.width);
  return frame;
}

InstallCounterStep NextInstallCounter(int32_t counter, bool installer_finished) {
  // Example: 300 unfinished gives 303 - 1 = 302, 340 gives 343 - 2 = 341, and 300 finished gives
  // 309. It stops once above 450.
  counter += kCounterStep;
  if (installer_finished) {
    counter += kFinishedBoost;
  } else if (counter > kStrongBrakeFrom) {
    counter -= kStrongBrake;
  } else if (counter > kLightBrakeFrom) {
    counter -= kLightBrake;
  }
  return {counter, counter > kInstallCounterEnd};
}

std::wstring ParseRemoteVersion(std::string_view body) {
  const std::wstring text = platform::Utf8ToWide(body);
  // Lines without '=' are skipped, and the key must match "Version" exactly, case included.
  for (std::wstring line : util::Split(text, L"\n", false)) {
    util::Trim(line);
    const size_t eq = line.find(L'=');
    if (eq == std::wstring::npos) continue;
    std::wstring key = line.substr(0, eq);
    util::Trim(key);
    if (key != L"Version") continue;
    std::wstring value = line.substr(eq + 1);
    util::Trim(value);
    return value;
  }
  return L"";
}
