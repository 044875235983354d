// Drives real windows the way a person does, through xdotool on the test's X display: finds a
// mapped window by its title and moves, clicks or types in it. Any thread (each call runs its
// own xdotool process); the window under test is served by the main thread meanwhile.
#pragma once

#include <chrono>
#include <string>

namespace mdtest {

// Runs `xdotool <args>`, given up after 30 s; true when it exits 0.
bool Xdo(const std::string& args);

// Waits up to `timeout` for a visible window titled exactly `title`. xdotool's own --sync search
// gives up with an X error when another window goes away while it looks (a launcher ending, a
// box closing), so plain searches are repeated instead.
bool WaitForWindow(const std::string& title,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Waits for the window titled `title`, then runs `xdotool search ... <then>`, where the chained
// commands in `then` name the window as %1. A run that fails (the same X error) is repeated, at
// most three times in all; true once one succeeds.
bool XdoInWindow(const std::string& title, const std::string& then);

}  // namespace mdtest
