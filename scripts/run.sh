#!/usr/bin/env bash
# Sets up the machine, builds the program and runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
build=${MD_BUILD_DIR:-$here/build}
exec "$build/app/mini_downloader" "$@"
