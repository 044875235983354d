#!/usr/bin/env bash
# Sets up the machine, builds the program, starts the demo world on loopback and runs the
# installer in it (on a private Xvfb, photographed, when there is no display). Options go to
# demo/world/demo.sh: --silent, --path DIR, --slow, --interrupt, --existing current|outdated,
# --keep; see `demo/world/demo.sh help`.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
export MD_BUILD_DIR=${MD_BUILD_DIR:-$here/build}
exec "$here/demo/world/demo.sh" "$@"
