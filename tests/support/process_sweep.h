// Ends the processes a test left running from inside one of its temporary directories (a
// launcher the program under test started detached, a stand-in installer still sleeping), so
// that they do not outlive the directory or show up in the next test's process counts. Used by
// TempDir's destructor; any thread.
#pragma once

#include <filesystem>

namespace mdtest {

// Sends SIGKILL to every process of this user (other than the caller) whose program lies below
// `dir`: its executable image, or for a "#!" script the script file the interpreter was given.
// Waits up to a few seconds for each to end (or to become a zombie of its parent). Returns how
// many processes it ended.
int EndProcessesUnder(const std::filesystem::path& dir);

}  // namespace mdtest
