#!/usr/bin/env bash
# Formats the C++ sources of the repository (*.h, *.cc tracked by git) with clang-format and the
# root .clang-format. Usage:
#   scripts/format.sh           formats every file in place
#   scripts/format.sh --check   changes nothing; lists the files that are not formatted and
#                               exits 1 when there is any
# $CLANG_FORMAT names the binary (default clang-format-14, then clang-format).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

check=false
case "${1:-}" in
  --check) check=true ;;
  "") ;;
  *) echo "format: unknown argument '$1' (--check or nothing)" >&2; exit 2 ;;
esac

tool=${CLANG_FORMAT:-}
if [ -z "$tool" ]; then
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null 2>&1; then tool=$candidate; break; fi
  done
fi
if [ -z "$tool" ]; then
  echo "format: clang-format not found (apt-get install clang-format-14)" >&2
  exit 2
fi

# Product code, tests, tools, benchmarks, fuzz targets and the demo: every tracked C++ file.
mapfile -t files < <(git ls-files -- '*.h' '*.cc')
if [ ${#files[@]} -eq 0 ]; then
  echo "format: no C++ files found" >&2
  exit 2
fi

if ! $check; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P 2 "$tool" -i --style=file
  exit 0
fi

unformatted=()
for f in "${files[@]}"; do
  if ! "$tool" --style=file "$f" | cmp -s - "$f"; then unformatted+=("$f"); fi
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "format: ${#unformatted[@]} file(s) not formatted (run scripts/format.sh):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files formatted"
