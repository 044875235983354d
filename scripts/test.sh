#!/usr/bin/env bash
# Sets up the machine, checks the include layers (scripts/check_layers.py), builds everything
# and runs every test (window tests on a private Xvfb). Arguments go to ctest. With CI=true the
# builds treat warnings as errors and carry the debug checks, clang-tidy runs over the product
# code (scripts/tidy.sh), every suite runs again in one process with its tests in random order
# (scripts/shuffle_suites.sh; MD_SHUFFLE=1 runs it too), and the sanitizer builds and their suites
# and fuzz targets follow (scripts/sanitize.sh; MD_SANITIZERS=1 runs them too). Once
# .ci/format-enforced exists, the layout of the sources is checked too (scripts/format.sh).
# Prints how long each step took.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MD_BUILD_DIR:-$here/build}
start=$SECONDS
mark=$SECONDS
# took STEP: prints the time since the previous step ended.
took() {
  echo "== test: $1 took $((SECONDS - mark)) s"
  mark=$SECONDS
}

if [ "${CI:-}" = true ]; then
  # CI builds treat warnings as errors and carry the debug checks (main-thread contracts); the
  # sanitizer builds of scripts/sanitize.sh take the same options.
  export MD_CMAKE_ARGS="${MD_CMAKE_ARGS:-} -DMD_WERROR=ON -DMD_DCHECKS=ON"
fi

"$here/scripts/setup.sh"
took setup
# Folders include one another only downwards: a second, before anything is compiled.
python3 "$here/scripts/check_layers.py"
took layers
# The layout check is enforced once the tree has been formatted as a whole (that commit adds
# the marker file).
if [ -f "$here/.ci/format-enforced" ]; then
  bash "$here/scripts/format.sh" --check
  took format
fi
"$here/scripts/build.sh"
took build
(cd "$build" &&
 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
   ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@")
took tests
if [ "${CI:-}" = true ]; then
  bash "$here/scripts/tidy.sh"
  took tidy
fi

if [ "${CI:-}" = true ] || [ "${MD_SHUFFLE:-}" = 1 ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$here/scripts/shuffle_suites.sh"
  took "suites in one process, shuffled"
fi

if [ "${CI:-}" = true ] || [ "${MD_SANITIZERS:-}" = 1 ]; then
  bash "$here/scripts/sanitize.sh"
  took sanitizers
fi
echo "== test: all steps took $((SECONDS - start)) s"
