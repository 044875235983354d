// The installer window's arithmetic without a window: bar width and bubble from the download,
// digest and install values, the install counter's timer rule, and the remote version of a
// version-check answer.
#include <gtest/gtest.h>

#include <string>

#include "ui/main_dlg_progress.h"

namespace {

// Bar width in pixels. The test cases show download filling 90 % of it (486 px), a finished digest
// 1 % (5.4 px) and the install counter the last 9 %.
constexpr int32_t kBar = 540;
// Window height. The bubble's vertical position is counted from it.
constexpr int32_t kHeight = 398;  // progress page of a window with a game id

struct ProgressCase {
  const char* name;
  ProgressInput in;
  bool redraw;
  int32_t width;
  bool place_bubble;
  bool bubble_visible;
  std::wstring text;
};

// The default last width of -1 matches no computed width, so a frame built with it always redraws.
ProgressInput In(int64_t total, int64_t completed, int32_t counter = 0, int32_t md5 = 0,
                 int32_t last = -1, bool md5_phase = false) {
  ProgressInput in;
  in.total = total;
  in.completed = completed;
  in.counter = counter;
  in.md5_percent = md5;
  in.bar_width = kBar;
  in.last_width = last;
  in.md5_phase = md5_phase;
  in.window_height = kHeight;
  return in;
}

// Widths trace as follows. For 999 of 100000 downloaded, plus digest 100 and counter 450: 4.85 +
// 5.4 + 48.6 = 58.85, giving 58. For counter 225: 486 + 5.4 + 24.3 = 515.7, giving 515. For 3 %:
// 14.58, giving 14, which is not past 14 px, so the bubble stays hidden.
TEST(RefreshProgress, BarWidthAndBubbleFollowTheShares) {
  const ProgressCase cases[] = {
      {"nothing known yet: empty bar, bubble untouched", In(0, 0, 0, 0, 0), true, 0, false, false,
       L""},
      {"nothing known redraws even at the same width", In(0, 5, 300, 50, 0), true, 0, false, false,
       L""},
      {"half downloaded", In(1000, 500), true, 243, true, true, L"50%"},
      {"whole download is 90 % of the bar", In(1000, 1000), true, 486, true, true, L"100%"},
      {"1 % downloaded: bar end not past 14 px, bubble hidden", In(100, 1), true, 4, true, false,
       L""},
      {"3 % downloaded: past 14 px, bubble shown", In(100, 3), true, 14, true, false, L""},
      {"4 % downloaded", In(100, 4), true, 19, true, true, L"4%"},
      {"under 1 % stays hidden however wide", In(100000, 999, 450, 100), true, 58, true, false,
       L""},
      {"digest done adds 1 % of the bar", In(1, 1, 0, 100, -1, true), true, 491, false, false, L""},
      {"counter at the end fills the bar", In(1, 1, 450, 100, -1, true), true, 540, false, false,
       L""},
      {"counter half way", In(1, 1, 225, 100, -1, true), true, 515, false, false, L""},
      {"same width as drawn last: nothing", In(1000, 500, 0, 0, 243), false, 243, false, false,
       L""},
      {"digest phase keeps the bubble where it is", In(1000, 500, 0, 0, 0, true), true, 243, false,
       false, L""},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgressFrame f = ComputeProgress(c.in);
    EXPECT_EQ(f.redraw, c.redraw);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.place_bubble, c.place_bubble);
    EXPECT_EQ(f.bubble_visible, c.bubble_visible);
    EXPECT_EQ(f.bubble_text, c.text);
    // Only a redraw supplies a foreground image, and its dest width is the computed bar width.
    if (c.redraw) {
      EXPECT_EQ(f.fore_image, L" file='progress_fore.png' source='0,10,470,16'  dest='0,0," +
                                  std::to_wstring(c.width) + L",6' ");
    } else {
      EXPECT_TRUE(f.fore_image.empty());
    }
  }
}

// The bubble is 28 px wide, centred on the bar end (243 for half), and its top and bottom sit 34
// and 11 px above the window height.
TEST(RefreshProgress, BubbleIsCentredOnTheBarEndAboveTheBar) {
  const ProgressFrame f = ComputeProgress(In(1000, 500));
  EXPECT_EQ(f.bubble, (UiRect{243 - 14, kHeight - 34, 243 + 14, kHeight - 11}));
  EXPECT_EQ(f.percent, 50);
}

// 999/1000 of 486 px is 485.51, and 99.9 % truncates to 99.
TEST(RefreshProgress, WidthAndPercentageAreTruncatedNotRounded) {
  const ProgressFrame f = ComputeProgress(In(1000, 999));  // 485.5 px, 99.9 %
  EXPECT_EQ(f.width, 485);
  EXPECT_EQ(f.bubble_text, L"99%");
}

struct CounterCase {
  int32_t counter;
  bool finished;
  int32_t next;
  bool stop;
};

// The cases show the counter rule. Below 225 it steps by 3, with 223 capped to 225. From 225 it
// steps by 2 up to 336, with 335 capped to 336. From 336 it steps by 1 to 450. Once finished it
// steps by 9. Stop is set only when the next value passes 450: 442 becomes 451 and stops, while
// 441 reaches 450 and does not.
TEST(InstallCounterTimer, AdvancesBrakesAndStops) {
  const CounterCase cases[] = {
      {0, false, 3, false},     {222, false, 225, false}, {223, false, 225, false},
      {225, false, 227, false}, {334, false, 336, false}, {335, false, 336, false},
      {336, false, 337, false}, {337, false, 338, false}, {400, false, 401, false},
      {449, false, 450, false}, {100, true, 109, false},  {441, true, 450, false},
      {442, true, 451, true},   {448, false, 449, false},
  };
  for (const CounterCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "counter " << c.counter << (c.finished ? " finished" : ""));
    const InstallCounterStep step = NextInstallCounter(c.counter, c.finished);
    EXPECT_EQ(step.counter, c.next);
    EXPECT_EQ(step.stop, c.stop);
  }
}

struct VersionCase {
  const char* body;
  const wchar_t* version;
};

// Only a key spelled exactly "Version" matches, with spaces trimmed around the key and the value.
// The first match wins even when its value is empty, and "NewVersion" does not match.
TEST(VersionCheckAnswer, FirstVersionLineWins) {
  const VersionCase cases[] = {
      {"Version=2.1.800\n", L"2.1.800"},
      {"[Install]\r\nUrl=http://x/y\r\n  Version = 2.1.900 \r\nVersion=1.0.0\r\n", L"2.1.900"},
      {"NewVersion=3.0.0\nVersion=2.0.0", L"2.0.0"},
      {"version=2.0.0\n", L""},
      {"Version 2.0.0\n", L""},
      {"", L""},
      {"Version=\nVersion=2.0.0", L""},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(ParseRemoteVersion(c.body), c.version);
  }
}

}  // namespace
