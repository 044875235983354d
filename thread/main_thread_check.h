// Debug check behind "main thread only" contracts. The process's first thread (the one that runs
// static initialisation and main) is recorded at start-up; MD_DCHECK_MAIN_THREAD() at the entry
// of a main-thread-only function aborts with the function's name when another thread calls it.
// The check is compiled in when NDEBUG is not defined or the build defines MD_DCHECKS (the CMake
// option of that name, which CI turns on); otherwise the macro expands to nothing.
// Any thread may call these functions.
#pragma once

#if defined(MD_DCHECKS) || !defined(NDEBUG)
#define MD_DCHECK_IS_ON 1
#else
#define MD_DCHECK_IS_ON 0
#endif

// Whether this build carries the debug checks.
inline constexpr bool kDchecksOn = MD_DCHECK_IS_ON;

// Records the calling thread as the main thread. Start-up does it for the process's first
// thread; a program whose message loop runs elsewhere calls it from that thread before the
// checked functions are used.
void RecordMainThread();

// True on the recorded main thread, and on any thread while none is recorded yet (static
// initialisation of other files may run first).
bool IsOnMainThread();

// Returns when called on the recorded main thread; otherwise writes "<function> (<file>:<line>)
// is main thread only, called on another thread" to stderr and aborts.
void CheckMainThread(const char* function, const char* file, int line);

#if MD_DCHECK_IS_ON
#define MD_DCHECK_MAIN_THREAD() CheckMainThread(__func__, __FILE__, __LINE__)
#else
#define MD_DCHECK_MAIN_THREAD() static_cast<void>(0)
#endif
