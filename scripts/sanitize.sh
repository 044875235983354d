#!/usr/bin/env bash
# Builds the project under the sanitizers and runs the suites under them; CI runs it after the
# plain suite (scripts/test.sh with CI=true), and a developer can run it alone. Steps:
#   asan   clang with AddressSanitizer + UndefinedBehaviorSanitizer into build-asan, every suite
#          that needs no X display run without one, then the parsers' fuzz targets of the same
#          build (scripts/fuzz.sh), two at a time;
#   tsan   clang with ThreadSanitizer into build-tsan, only the threaded suites built and run.
# Usage: scripts/sanitize.sh [asan] [tsan]  (both when none is named). Build directories:
# $MD_ASAN_DIR and $MD_TSAN_DIR (default build-asan and build-tsan in the source tree).
# Every sanitizer report ends the process that hit it and is written to a log file as well; the
# run fails when a suite fails or when any report was written, even by a child process whose
# exit status a test did not look at. Prints how long each step took.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
asan_dir=${MD_ASAN_DIR:-$here/build-asan}
tsan_dir=${MD_TSAN_DIR:-$here/build-tsan}
fuzz_seconds=${MD_FUZZ_SECONDS:-25}
# A single test's wait on a real-time condition may take a few times longer under a sanitizer;
# these are per test, on top of each suite's own TIMEOUT, which stays the tighter bound.
ctest_timeout=600
# A test that waits on real time can miss its bound when the sanitizer slows a loaded machine;
# it gets one more run. A fault fails both runs, and any report written fails the step anyway.
ctest_repeat="until-pass:2"
jobs=$(nproc)

# The suites whose code runs on more than one thread: the thread primitives, the HTTP engine
# and the DNS client, the commands, the download engine, the diagnostics, the reports and the
# update module.
tsan_suites=(thread_test http_test dns_test http_command_test download_test nettool_test
             reporting_test updater_test)

steps=("$@")
if [ ${#steps[@]} -eq 0 ]; then steps=(asan tsan); fi

timings=()
print_timings() {
  echo "== sanitize: step times"
  if [ ${#timings[@]} -gt 0 ]; then printf '   %s\n' "${timings[@]}"; fi
}
# Printed on a failure too, for the steps that finished.
trap print_timings EXIT

timed() {  # timed NAME COMMAND...: runs the command and records its duration.
  local name=$1 start=$SECONDS
  shift
  echo "== sanitize: $name"
  "$@"
  local took=$((SECONDS - start))
  timings+=("$(printf '%-14s %4d s' "$name" "$took")")
  echo "== sanitize: $name took ${took} s"
}

# reports_check DIR: fails, printing them, when a sanitizer report was written into DIR. Files
# that hold only the statistics of suppressions used (printed at exit) are no report.
reports_check() {
  local dir=$1 found
  found=$(grep -l -E 'ERROR: [A-Za-z]*Sanitizer|SUMMARY: [A-Za-z]*Sanitizer|runtime error:|WARNING: ThreadSanitizer' \
          "$dir"/* 2>/dev/null || true)
  if [ -n "$found" ]; then
    echo "sanitize: sanitizer reports found in $dir:" >&2
    for f in $found; do
      echo "---- $f" >&2
      head -n 80 "$f" >&2
    done
    return 1
  fi
}

# fresh_reports DIR: an empty folder for the logs of one run.
fresh_reports() {
  rm -rf "$1"
  mkdir -p "$1"
}

run_asan_suites() {
  local reports=$asan_dir/sanitizer-reports
  fresh_reports "$reports"
  # No display: the suites labelled "window" are left out, and the others must not need one.
  (cd "$asan_dir" &&
   env -u DISPLAY -u WAYLAND_DISPLAY \
     ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:log_path=$reports/asan" \
     UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
     LSAN_OPTIONS="suppressions=$here/scripts/sanitizer/lsan.supp:print_suppressions=0" \
     ctest --output-on-failure -j "$jobs" --timeout "$ctest_timeout" --repeat "$ctest_repeat" -LE '^window$')
  reports_check "$reports"
}

run_fuzz() {
  bash "$here/scripts/fuzz.sh" --build-dir "$asan_dir" --seconds "$fuzz_seconds" --jobs 2
}

run_tsan_suites() {
  local reports=$tsan_dir/sanitizer-reports
  fresh_reports "$reports"
  local labels
  labels="^($(IFS='|'; echo "${tsan_suites[*]}"))\$"
  (cd "$tsan_dir" &&
   env -u DISPLAY -u WAYLAND_DISPLAY \
     TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan:suppressions=$here/scripts/sanitizer/tsan.supp" \
     ctest --output-on-failure -j "$jobs" --timeout "$ctest_timeout" --repeat "$ctest_repeat" -L "$labels")
  reports_check "$reports"
}

clang_args="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"
for step in "${steps[@]}"; do
  case $step in
    asan)
      timed asan-build env MD_BUILD_DIR="$asan_dir" \
        MD_CMAKE_ARGS="$clang_args -DMD_SANITIZE=address,undefined -DMD_FUZZ=ON ${MD_CMAKE_ARGS:-}" \
        bash "$here/scripts/build.sh"
      timed asan-suites run_asan_suites
      timed fuzz run_fuzz
      ;;
    tsan)
      timed tsan-build env MD_BUILD_DIR="$tsan_dir" \
        MD_CMAKE_ARGS="$clang_args -DMD_SANITIZE=thread ${MD_CMAKE_ARGS:-}" \
        bash "$here/scripts/build.sh" --target "${tsan_suites[@]}"
      timed tsan-suites run_tsan_suites
      ;;
    *)
      echo "sanitize: unknown step '$step' (asan, tsan)" >&2
      exit 2
      ;;
  esac
done
