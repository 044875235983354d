#!/usr/bin/env bash
# Runs clang-tidy (checks in the root .clang-tidy) over the product code, two files at a time,
# with the compile commands of a configured build (build/ or $MD_BUILD_DIR; scripts/build.sh
# writes them). Tests, tools, benchmarks, fuzz targets and the demo are left out.
# A finding is "file: message [check]" without its line, so that editing elsewhere in the file
# does not change it. The run fails when a finding is not in scripts/tidy_known.txt, or when an
# entry of that list is no longer found (the function was simplified: drop or update the entry).
# Usage: scripts/tidy.sh [FILE.cc...]  (only the given files; the stale-entry check is skipped)
# $CLANG_TIDY names the binary (default clang-tidy-14, then clang-tidy); $MD_TIDY_JOBS the
# number of files checked at once (default 2).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MD_BUILD_DIR:-$here/build}
jobs=${MD_TIDY_JOBS:-2}
known=$here/scripts/tidy_known.txt
# The folders of the product code.
product_dirs="platform|util|core|thread|logger|http|peer|download|nettool|reporting|Updater|toolkit|ui|app"
start=$SECONDS

tool=${CLANG_TIDY:-}
if [ -z "$tool" ]; then
  for candidate in clang-tidy-14 clang-tidy; do
    if command -v "$candidate" >/dev/null 2>&1; then tool=$candidate; break; fi
  done
fi
if [ -z "$tool" ]; then
  echo "tidy: clang-tidy not found (apt-get install clang-tidy-14)" >&2
  exit 2
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: $build/compile_commands.json is missing; run scripts/build.sh first" >&2
  exit 2
fi

if [ $# -gt 0 ]; then
  files=()
  for f in "$@"; do files+=("$(cd "$(dirname "$f")" && pwd)/$(basename "$f")"); done
  whole_tree=false
else
  # Every product source the build compiles, once (a file may be compiled by several targets).
  mapfile -t files < <(python3 - "$build/compile_commands.json" "$here" "$product_dirs" <<'PY'
import json, os, re, sys
commands, root, dirs = sys.argv[1], sys.argv[2], sys.argv[3]
pattern = re.compile(r"^(%s)/.*\.cc$" % dirs)
seen = set()
for entry in json.load(open(commands)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    relative = os.path.relpath(path, root)
    if pattern.match(relative) and path not in seen:
        seen.add(path)
        print(path)
PY
  )
  whole_tree=true
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "tidy: no product sources found in $build/compile_commands.json" >&2
  exit 2
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# -Wno-error: the compile commands of a -Werror build would otherwise turn the compiler's own
# warnings, as clang sees them, into errors of this run.
printf '%s\0' "${files[@]}" |
  xargs -0 -P "$jobs" -I{} sh -c '
    out="$1/$(echo "$2" | tr / _).log"
    "$3" -p "$4" --quiet --use-color=false --header-filter="$5" --extra-arg=-Wno-error "$2" \
      >"$out" 2>&1 || true
  ' _ "$logs" {} "$tool" "$build" "^$here/($product_dirs)/"

# Every finding with its location, then the same without line and column.
cat "$logs"/*.log | grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error): ' |
  sed "s|^$here/||" | sort -u >"$logs/located.txt" || true
sed -E 's/^([^:]+):[0-9]+:[0-9]+: (warning|error): /\1: /' "$logs/located.txt" | sort -u \
  >"$logs/found.txt"
{ grep -v -E '^[[:space:]]*(#|$)' "$known" || true; } | sort -u >"$logs/known.txt"

new=$(comm -23 "$logs/found.txt" "$logs/known.txt")
stale=""
if $whole_tree; then stale=$(comm -13 "$logs/found.txt" "$logs/known.txt"); fi
status=0
if [ -n "$new" ]; then
  echo "tidy: findings (fix them; see .clang-tidy):" >&2
  while IFS= read -r finding; do
    file=${finding%%: *}
    message=${finding#*: }
    grep -F -- "$message" "$logs/located.txt" | grep -F -- "$file:" | sed 's/^/  /' >&2
  done <<<"$new"
  status=1
fi
if [ -n "$stale" ]; then
  echo "tidy: entries of scripts/tidy_known.txt no longer found (remove or update them):" >&2
  printf '%s\n' "$stale" | sed 's/^/  /' >&2
  status=1
fi
echo "tidy: ${#files[@]} files, $(wc -l <"$logs/found.txt") distinct finding(s)," \
     "$(comm -12 "$logs/found.txt" "$logs/known.txt" | wc -l) of them listed as known," \
     "took $((SECONDS - start)) s"
exit $status
