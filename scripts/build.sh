#!/usr/bin/env bash
# Configures and builds the project into build/ (or $MD_BUILD_DIR). Arguments go to
# `cmake --build` (e.g. `--target thread_test`).
# $MD_CMAKE_ARGS are configure options. They are applied on every run, to a new build directory
# and to an existing one alike, so turning an option on for a directory that was configured
# before takes effect. An option left out later keeps its cached value: use one build directory
# per configuration (build-asan, build-tsan, ...).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MD_BUILD_DIR:-$here/build}
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${MD_CMAKE_ARGS:-}
elif [ -n "${MD_CMAKE_ARGS:-}" ] && [ -n "${MD_CMAKE_ARGS// /}" ]; then
  # The generator and build type are fixed by the first configure; only the options change.
  cmake -S "$here" -B "$build" ${MD_CMAKE_ARGS}
fi
cmake --build "$build" -j "$(nproc)" "$@"
