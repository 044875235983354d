// Drives real windows the way a person does, through xdotool on the test's X display: finds a
// mapped window by its title and moves, clicks or types in it. Any thread (each call runs its
// own xdotool process); the window under test is served by the main thread meanwhile.
#pragma once

#include <chrono>
#include <string>

namespace mdtest {

// Runs `xdotool <args>`, given up after 30 s; true when it exits 0.
bool Xdo(const std::string& args);

// The id of the first visible window titled exactly `title` to come up within `timeout`; empty
// when none did. Searches are repeated rather than left to xdotool's --sync, which gives up with
// an X error when another window goes away while it looks.
std::string FindWindow(const std::string& title,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

// FindWindow as a yes or no; on a timeout it lists the named windows there are on stderr.
bool WaitForWindow(const std::string& title,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Waits for a visible window titled `title` (a message box), waits `settle` more for it to move
// to its place, then clicks `x y` (window coordinates, "170 93") in that very window until it
// closes: a click that lands before the window takes input, or where the window was a moment
// before it moved, is simply repeated. A window of the same title that opens later is never
// clicked. The box is seen closed only once the X server removed it, so the process showing it
// must keep running its loop meanwhile. True once the window closed, false when none came up or
// it stayed open through every click.
bool ClickUntilClosed(const std::string& title, const std::string& at,
                      std::chrono::milliseconds settle = std::chrono::milliseconds(300));

}  // namespace mdtest
