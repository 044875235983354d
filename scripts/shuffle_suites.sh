#!/usr/bin/env bash
# Runs every test program of the build in one process with its tests in a random order
# (--gtest_shuffle). ctest starts one process per test, so a test that leaves process-wide state
# behind (a cached value, an environment variable, a singleton's queue), or one that passes only
# after another has run, goes unnoticed there; here it fails.
#
# GoogleTest prints the seed of every repetition ("Randomizing tests' orders with a seed of N");
# a failure is replayed with the same order by
#   cd <build>/tests/<folder> && ./<suite> --gtest_shuffle --gtest_random_seed=N
# (the seed of a later repetition, as printed, replays that repetition).
#
# Each suite runs `repeat` times in the one process (--gtest_repeat, a new order each time): 3
# for the quick suites, 1 for those whose tests spend long in real time. Suites marked "alone"
# share the X display, the mouse pointer or processes found by name with other suites, and run
# by themselves, as does every suite whose ctest tests hold a resource lock; the others run two
# at a time. Window suites use the display of the caller
# (scripts/test.sh runs this under xvfb-run).
#
# Usage: scripts/shuffle_suites.sh [suite...]   (all suites of the build when none is named)
# Environment: MD_BUILD_DIR (default build/). Logs go to <build>/shuffle-logs/. Prints each
# suite's time; exits non-zero when any suite failed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MD_BUILD_DIR:-$here/build}
logs=$build/shuffle-logs
# A bound on one suite's run, far above what a passing run takes: only a hung suite reaches it.
suite_timeout=1800
default_repeat=3
parallel=2

# suite repeat [alone]. Suites not listed run three times, two at a time.
table=(
  "download_test 1"           # about 2 minutes of real-time downloads a repetition
  "e2e_test 1 alone"          # the whole program in the demo world, each test minutes long
  "main_dlg_window_test 1 alone"  # real windows, each test a run of the program
  "toolkit_window_test 3 alone"   # the display's one pointer
  "demo_standins_test 3 alone"    # stand-in processes found by name
  "util_test 3 alone"             # ends processes by name
)

# row_of SUITE: the table's row of SUITE ("SUITE repeat [alone]"), or the default row.
row_of() {
  local row
  for row in "${table[@]}"; do
    if [ "${row%% *}" = "$1" ]; then echo "$row"; return; fi
  done
  echo "$1 $default_repeat"
}

# Every GoogleTest program below tests/: the suites are named *_test or *_selftest.
mapfile -t programs < <(find "$build/tests" -mindepth 2 -maxdepth 2 -type f -perm -u+x \
                          \( -name '*_test' -o -name '*_selftest' \) | sort)
if [ $# -gt 0 ]; then
  wanted=" $* "
  selected=()
  for p in "${programs[@]}"; do
    case "$wanted" in *" $(basename "$p") "*) selected+=("$p") ;; esac
  done
  programs=("${selected[@]}")
fi
if [ ${#programs[@]} -eq 0 ]; then
  echo "shuffle: no test programs found in $build/tests" >&2
  exit 1
fi

rm -rf "$logs"
mkdir -p "$logs"

# run_suite PROGRAM: runs it in its own folder (as ctest does) and records status and time.
run_suite() {
  local program=$1 suite repeat mode start status=0
  suite=$(basename "$program")
  read -r _ repeat mode <<<"$(row_of "$suite")"
  start=$(date +%s)
  (cd "$(dirname "$program")" &&
   timeout -s KILL "$suite_timeout" "./$suite" --gtest_shuffle --gtest_repeat="$repeat") \
    >"$logs/$suite.log" 2>&1 || status=$?
  echo "$status $(($(date +%s) - start)) $repeat" >"$logs/$suite.result"
}

# The suites whose tests hold a ctest resource lock (the display, or launcher processes found
# by name machine-wide) run alone here too, whatever the table says.
mapfile -t locked < <(cd "$build" && ctest --show-only=json-v1 | python3 -c '
import json, os, sys
for test in json.load(sys.stdin).get("tests", []):
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    if props.get("RESOURCE_LOCK") and test.get("command"):
        print(os.path.basename(test["command"][0]))
' | sort -u)

shared=()
solo=()
for p in "${programs[@]}"; do
  read -r _ _ mode <<<"$(row_of "$(basename "$p")")"
  case " ${locked[*]} " in *" $(basename "$p") "*) mode=alone ;; esac
  if [ "${mode:-}" = alone ]; then solo+=("$p"); else shared+=("$p"); fi
done

start=$SECONDS
for p in "${shared[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_suite "$p" &
done
wait
for p in "${solo[@]}"; do run_suite "$p"; done

failed=0
echo "== shuffle: one process per suite, tests in random order"
printf '   %-26s %6s %7s  %s\n' suite repeat seconds result
for p in "${programs[@]}"; do
  suite=$(basename "$p")
  read -r status seconds repeat <"$logs/$suite.result"
  result=passed
  if [ "$status" != 0 ]; then
    result="FAILED (status $status)"
    failed=1
  fi
  printf '   %-26s %6s %7s  %s\n' "$suite" "$repeat" "$seconds" "$result"
done
for p in "${programs[@]}"; do
  suite=$(basename "$p")
  read -r status _ <"$logs/$suite.result"
  [ "$status" = 0 ] && continue
  echo "---- $suite: seeds, then the failures (whole log: $logs/$suite.log)"
  grep -E "Randomizing tests' orders with a seed of" "$logs/$suite.log" || true
  grep -E -B 30 '^\[  FAILED  \]' "$logs/$suite.log" | head -n 200 || true
  tail -n 20 "$logs/$suite.log"
done
echo "== shuffle: all suites took $((SECONDS - start)) s"
exit "$failed"
