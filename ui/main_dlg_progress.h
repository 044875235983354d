// The installer window's arithmetic, kept apart from the window so it can be checked without a
// display: the progress bar width and the percentage bubble, the install counter of the
// install-phase timer and the remote version in a version-check answer. Plain functions; any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/ui_types.h"

// The install counter reaches the end of the bar at this value.
inline constexpr int32_t kInstallCounterEnd = 450;
// The bubble is 28 pixels wide, centred on the bar end; it shows once the bar end is past
// this many pixels.
inline constexpr int32_t kBubbleHalfWidth = 14;
inline constexpr int32_t kBubbleTopFromBottom = 34;
inline constexpr int32_t kBubbleBottomFromBottom = 11;

// What RefreshProgress draws from the window's values.
struct ProgressInput {
  int64_t total = 0;        // expected package bytes (0: nothing known yet)
  int64_t completed = 0;    // bytes present
  int32_t counter = 0;      // install progress counter, 0..kInstallCounterEnd and a little beyond
  int32_t md5_percent = 0;  // 0..100 of the digest check
  int32_t bar_width = 0;    // width of the progress bar control
  int32_t last_width = 0;   // width drawn last
  bool md5_phase = false;   // the bubble stays where it is while the package is checked
  int32_t window_height = 0;
};

struct ProgressFrame {
  // False: the width is the one drawn last and nothing is touched.
  bool redraw = false;
  int32_t width = 0;
  // Whether the bubble is placed (or hidden) this time; false during the digest phase and
  // while nothing is known.
  bool place_bubble = false;
  bool bubble_visible = false;
  UiRect bubble;
  int32_t percent = 0;
  std::wstring bubble_text;  // "<percent>%"
  // The bar's fore picture for the width.
  std::wstring fore_image;
};

// The download fills 90 % of the bar, the digest check the next 1 % and the installer the
// last 9 %. Widths are truncated single-precision results.
ProgressFrame ComputeProgress(const ProgressInput& in);

// One tick of the install-phase timer: +3, then +6 more once the installer finished, else a
// brake past 337 (-2) and past 225 (-1). `stop` once the counter passed the end.
struct InstallCounterStep {
  int32_t counter = 0;
  bool stop = false;
};
InstallCounterStep NextInstallCounter(int32_t counter, bool installer_finished);

// The silent-mode retry timer closes the window on this tick.
inline constexpr int32_t kSilentRetryTicks = 11;

// The value of the first "Version = x" line of a version-check answer (lines split at "\n",
// both sides trimmed); empty when there is none.
std::wstring ParseRemoteVersion(std::string_view body);
