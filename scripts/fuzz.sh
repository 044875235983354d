#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for a bounded time on a scratch copy of its seed corpus, so the tree stays
# clean. Fails when any target reports a crash, hang, leak, out-of-memory or sanitizer error;
# the work directory with the reproducer is then kept (printed at the end), else removed.
#
#   scripts/fuzz.sh [--build-dir DIR] [--seconds N] [--jobs J] [target...]
#
# Targets are named after their parser: value log dns header profile deployment skin version
# command_line (default: all). N defaults to 600 seconds per target; J targets run at once
# (default 1). New inputs found are written to the work directory only; to keep one as a
# regression input, copy it into fuzz/corpus/<target>/regress_<what>.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-fuzz"
seconds=600
jobs=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
all=(value log dns header profile deployment skin version command_line)
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac

# Limits of one input: a hang is an input that takes longer than this many seconds, and
# memory beyond this is a finding too.
readonly input_timeout=10
readonly rss_limit_mb=2048

if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
  cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMD_SANITIZE=address,undefined \
    -DMD_FUZZ=ON ${MD_CMAKE_ARGS:-}
fi
cmake --build "$build" -j "$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}")

work=$(mktemp -d "${TMPDIR:-/tmp}/md_fuzz.XXXXXX")
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/fuzz/lsan.supp:print_suppressions=0}"

# Targets that work on files (deployment, profile, skin) write every input to a scratch
# directory; memory-backed storage keeps the disk and its syncs out of the way.
target_tmp=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ]; then target_tmp=/dev/shm; fi

run_one() {
  local name=$1
  local dir="$work/$name"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp -r "$here/fuzz/corpus/$name/." "$dir/corpus/" 2>/dev/null || true
  # The seeds come first and are only read; new inputs go to the scratch corpus.
  if TMPDIR="$target_tmp" "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout="$input_timeout" \
      -rss_limit_mb="$rss_limit_mb" -detect_leaks=1 -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/" "$dir/corpus" > "$dir/log.txt" 2>&1; then
    echo "fuzz $name: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log.txt" \
      | grep -o '[0-9]*$') runs, $(grep -o 'cov: [0-9]*' "$dir/log.txt" | tail -1))"
  else
    echo "fuzz $name: FAILED, see $dir/log.txt and $dir/artifacts/" >&2
    tail -n 40 "$dir/log.txt" >&2
    return 1
  fi
}

failed=0
pids=()
names=()
for name in "${targets[@]}"; do
  run_one "$name" &
  pids+=($!)
  names+=("$name")
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
if [ $failed -eq 0 ]; then
  rm -rf "$work"
else
  echo "fuzz: findings kept in $work" >&2
fi
exit $failed
