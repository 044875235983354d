#!/usr/bin/env bash
# Configures and builds the project into build/ (or $MD_BUILD_DIR).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MD_BUILD_DIR:-$here/build}
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${MD_CMAKE_ARGS:-}
fi
cmake --build "$build" -j "$(nproc)" "$@"
