/*
 * Implements the self-test helpers. RunCurl runs curl through RunAndWait and captures the body and
 * console in numbered files inside the scratch directory. ProcessGone probes a pid with signal 0,
 * and when the pid still exists it reads its /proc state so that a zombie counts as gone.
 */
#include "tests/support_selftest/selftest_util.h"

#include <signal.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/child_process.h"

namespace mdtest {

CurlResult RunCurl(const TempDir& scratch, const std::vector<std::string>& args) {
  // The counter keeps file names unique across calls in the process, so an earlier call's files in
  // the same scratch directory are not overwritten.
  static int serial = 0;
  const auto out = scratch / ("curl" + std::to_string(++serial) + ".out");
  const auto err = scratch / ("curl" + std::to_string(serial) + ".err");
  // --noproxy * keeps any proxy set in the environment out of the test. -o sends the body to a
  // file, so the console holds only -w output and errors.
  std::vector<std::string> argv{"curl",       "-sS", "--noproxy", "*",
                                "--max-time", "30",  "-o",        out.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  CurlResult r;
  // The 40 s limit exceeds curl's own 30 s --max-time, so curl normally stops itself and reports
  // its own exit code.
  r.exit_code = RunAndWait(argv, err, std::chrono::seconds(40));
  r.body = ReadFileBytes(out);
  r.console = ReadFileBytes(err);
  return r;
}

bool ProcessGone(pid_t pid) {
  // ESRCH means there is no such process. Any other failure, such as EPERM, means the process
  // exists.
  if (kill(pid, 0) != 0) return errno == ESRCH;
  const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');  // the name may hold spaces and parentheses
  // The state letter comes one character after the last ')'. 'Z' marks a zombie and counts as
  // gone, and a stat with no ')' also counts as gone.
  return paren == std::string::npos || (paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

}  // namespace mdtest
