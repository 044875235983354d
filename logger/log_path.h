// Where a run writes its log: "<exe dir>\MiniLog\mini_downloader<start stamp>.qvelog".
// Pure text functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"

// "<exe_dir>\MiniLog".
std::wstring LogDirectoryFor(std::wstring_view exe_dir);
// The start stamp "%d%02d%02d_%02d%02d%02d" (e.g. 20170309_141502).
std::wstring LogStartStamp(const platform::SystemTime& start);
// "<log_dir>\mini_downloader<stamp>.qvelog".
std::wstring LogFilePath(std::wstring_view log_dir, const platform::SystemTime& start);
