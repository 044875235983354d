// GTK and the message loop share GLib's default context: a GTK window gets drawn while our loop
// (and a nested modal run) is what runs. Needs a display; skipped without one.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "platform/message_loop.h"

namespace platform {
namespace {

TEST(GtkSharedLoopTest, GtkWindowIsDrawnWhileOurModalRunIsActive) {
  if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  int draws = 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
  g_signal_connect(window, "draw",
                   G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer count) -> gboolean {
                     ++*static_cast<int*>(count);
                     return FALSE;
                   }),
                   &draws);
  bool done = false;
  int timer_ticks = 0;
  const uintptr_t timer = SetTimer(nullptr, 0, 20, [&](uintptr_t) { ++timer_ticks; });
  WindowHandle owner = CreateMessageWindow([&](WindowHandle, uint32_t msg, uintptr_t, intptr_t) {
    if (msg == kWmUser) {
      gtk_widget_show(window);
      RunModalLoop([&] { return done || (draws > 0 && timer_ticks >= 3); });
      done = true;
    }
    return intptr_t{0};
  });
  PostMessage(owner, kWmUser, 0, 0);
  EXPECT_TRUE(RunUntilForTesting([&] { return done; }, 5000));
  EXPECT_GT(draws, 0);
  EXPECT_GE(timer_ticks, 3);
  KillTimer(nullptr, timer);
  DestroyWindow(owner);
  gtk_widget_destroy(window);
  RunPendingForTesting(0);
}

}  // namespace
}  // namespace platform
