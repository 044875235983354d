#!/usr/bin/env bash
# Download benchmark: the installer's download engine (mini_fetch) against aria2c and curl, over
# nginx on loopback (127.0.0.1, 127.0.0.2, 127.0.0.3; sendfile on, access log off).
#
# Cases: a file downloaded unthrottled, and a smaller one through a per-connection rate limit
# (nginx stream proxy, proxy_download_rate). Tools, alternated run by run:
#   mini_fetch      the domain source on 127.0.0.1 and two address sources (127.0.0.2, .3)
#   aria2c_sources  aria2c -s3 -k1M with the same three sources
#   aria2c_conns    aria2c -s3 -x3 -k1M, three connections to one host
#   curl_single     curl, one connection
# and, unthrottled, the physical references: reading the file from the page cache, writing it
# with dd, curl to /dev/null. Each run records wall time, CPU time and peak RSS; the result's MD5
# is checked once per tool and case. The table (medians with min and max, ratios of mini_fetch
# to each peer) is printed and written to bench/results/<date>-<host>.md.
#
# usage: bench/download/run_download_bench.sh [--runs N] [--size BYTES] [--throttled-size BYTES]
#          [--rate-mib N] [--tools "mini_fetch aria2c_sources ..."] [--mini-fetch PATH]
#          [--work-dir DIR] [--out FILE] [--quick]
# --work-dir holds the test files and every tool's output (default $TMPDIR or /tmp); /dev/shm
# takes the disk out of the measurement on a machine whose disk is slow or shared.
# Nothing leaves 127.0.0.0/8. Needs nginx with its stream module, aria2c, curl, python3
# (scripts/setup.sh installs them) and a built mini_fetch (scripts/build.sh).
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
here="$repo/bench/download"
build=${MD_BUILD_DIR:-$repo/build}
runs=3
size=$((1024 * 1024 * 1024))
throttled_size=$((256 * 1024 * 1024))
rate_mib=20
tools="mini_fetch aria2c_sources aria2c_conns curl_single"
mini_fetch="$build/tools/mini_fetch/mini_fetch"
out=""
work_parent=${TMPDIR:-/tmp}
stream_module=/usr/lib/nginx/modules/ngx_stream_module.so

while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --throttled-size) throttled_size=$2; shift 2 ;;
    --rate-mib) rate_mib=$2; shift 2 ;;
    --tools) tools=$2; shift 2 ;;
    --mini-fetch) mini_fetch=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --work-dir) work_parent=$2; shift 2 ;;
    --quick) runs=1; size=$((64 * 1024 * 1024)); throttled_size=$((32 * 1024 * 1024)); shift ;;
    -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
    *) echo "run_download_bench: unknown option $1" >&2; exit 64 ;;
  esac
done
[ -n "$out" ] || out="$repo/bench/results/$(date +%Y-%m-%d)-$(hostname -s).md"

fail() { echo "run_download_bench: $*" >&2; exit 2; }
for t in nginx aria2c curl python3 md5sum dd /usr/bin/time; do
  command -v "$t" >/dev/null || [ -x "/usr/sbin/$t" ] || fail "$t is missing (run scripts/setup.sh)"
done
[ -f "$stream_module" ] || fail "the nginx stream module is missing (run scripts/setup.sh)"
case " $tools " in
  *" mini_fetch "*)
    [ -x "$mini_fetch" ] || fail "mini_fetch not found at $mini_fetch: build it first (scripts/build.sh),
or pass --mini-fetch PATH, or leave it out with --tools" ;;
esac

work=$(mktemp -d "$work_parent/mdbench.XXXXXX")
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then
    # Fast shutdown: a graceful one would wait for the proxy's idle upstream connections.
    local workers
    workers=$(pgrep -P "$nginx_pid" || true)
    kill -TERM "$nginx_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nginx_pid" $workers 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Two ports free on all three addresses: plain HTTP, and the rate-limited proxy in front of it.
read -r port proxy_port < <(python3 - <<'PY'
import random, socket
def free(p):
    for a in ("127.0.0.1", "127.0.0.2", "127.0.0.3"):
        s = socket.socket()
        try:
            s.bind((a, p))
        except OSError:
            return False
        finally:
            s.close()
    return True
ports = [p for p in random.sample(range(20000, 32000), 400) if free(p)]
print(ports[0], ports[1])
PY
)

mkdir -p "$work/www" "$work/out" "$work/tmp" "$work/world"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
cat > "$work/nginx.conf" <<CONF
load_module $stream_module;
$user_line
worker_processes 2;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  default_type application/octet-stream;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  server {
    listen 127.0.0.1:$port; listen 127.0.0.2:$port; listen 127.0.0.3:$port;
    root $work/www;
  }
}
stream {
  server {
    listen 127.0.0.1:$proxy_port; listen 127.0.0.2:$proxy_port; listen 127.0.0.3:$proxy_port;
    proxy_pass 127.0.0.1:$port;
    proxy_download_rate ${rate_mib}m;
  }
}
CONF
nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s --noproxy '*' -o /dev/null "http://127.0.0.1:$port/" && break
  kill -0 "$nginx_pid" 2>/dev/null || { cat "$work/error.log" >&2; fail "nginx did not start"; }
  sleep 0.1
done

echo "run_download_bench: making test files ($size and $throttled_size bytes)"
head -c "$size" /dev/urandom > "$work/www/big.bin"
head -c "$throttled_size" /dev/urandom > "$work/www/throttled.bin"
big_md5=$(md5sum < "$work/www/big.bin" | cut -d' ' -f1)
throttled_md5=$(md5sum < "$work/www/throttled.bin" | cut -d' ' -f1)
cat "$work/www/big.bin" "$work/www/throttled.bin" > /dev/null  # into the page cache

results="$work/results.tsv"
limits="$work/limits.tsv"
: > "$results"
# The time three connections at the limit need. nginx lets about the first second of each
# connection through unthrottled, so a tool can finish somewhat under it.
python3 -c "print('throttled_%dMiB_at_%dMiBps_per_conn %.3f' % ($throttled_size >> 20, $rate_mib, $throttled_size / (3 * $rate_mib * 1048576)))" > "$limits"

# run_tool CASE TOOL RUN URL_PORT FILE SIZE MD5
run_tool() {
  local case=$1 tool=$2 run=$3 p=$4 file=$5 bytes=$6 md5=$7
  local dest="$work/out/$file" cmd
  rm -rf "$work/out" && mkdir -p "$work/out"
  case "$tool" in
    mini_fetch)
      cmd=(env MINI_DOWNLOADER_ROOT="$work/world" "$mini_fetch" --url "http://127.0.0.1:$p/$file"
           --size "$bytes" --out "$dest" --ip-list "127.0.0.2;127.0.0.3") ;;
    aria2c_sources)
      cmd=(aria2c -q -s3 -x1 -k1M --file-allocation=none --allow-overwrite=true
           --auto-file-renaming=false --max-tries=1 --no-netrc --all-proxy="" -d "$work/out" -o "$file"
           "http://127.0.0.1:$p/$file" "http://127.0.0.2:$p/$file" "http://127.0.0.3:$p/$file") ;;
    aria2c_conns)
      cmd=(aria2c -q -s3 -x3 -k1M --file-allocation=none --allow-overwrite=true
           --auto-file-renaming=false --max-tries=1 --no-netrc --all-proxy="" -d "$work/out" -o "$file"
           "http://127.0.0.1:$p/$file") ;;
    curl_single)
      cmd=(curl -s --noproxy '*' -o "$dest" "http://127.0.0.1:$p/$file") ;;
    ref_page_cache_read)
      cmd=(cat "$work/www/$file") ;;
    ref_dd_write)
      cmd=(dd if="$work/www/$file" of="$dest" bs=1M status=none) ;;
    ref_curl_devnull)
      cmd=(curl -s --noproxy '*' -o /dev/null "http://127.0.0.1:$p/$file") ;;
    *) fail "unknown tool $tool" ;;
  esac
  local measured check="-"
  [ "$tool" = ref_page_cache_read ] && cmd=(sh -c 'cat "$1" > /dev/null' sh "$work/www/$file")
  # GNU time: wall, user and system seconds, peak RSS (KiB), exit status.
  /usr/bin/time -f "%e %U %S %M %x" -o "$work/time.txt" "${cmd[@]}" >> "$work/$tool.log" 2>&1 || true
  measured=$(tail -n 1 "$work/time.txt")
  if [ "$run" -eq 1 ] && [ "${tool#ref_}" = "$tool" ]; then
    if [ -f "$dest" ] && [ "$(md5sum < "$dest" | cut -d' ' -f1)" = "$md5" ]; then check=ok; else check=BAD; fi
  fi
  echo "$case $tool $run $measured $check" >> "$results"
  printf '  %-40s %-20s run %d: %s %s\n' "$case" "$tool" "$run" "$measured" "$check"
}

big_case="unthrottled_$((size >> 20))MiB"
throttled_case=$(cut -d' ' -f1 "$limits")
for run in $(seq "$runs"); do
  for tool in $tools; do
    run_tool "$big_case" "$tool" "$run" "$port" big.bin "$size" "$big_md5"
  done
  for ref in ref_page_cache_read ref_dd_write ref_curl_devnull; do
    run_tool "$big_case" "$ref" "$run" "$port" big.bin "$size" "$big_md5"
  done
  for tool in $tools; do
    run_tool "$throttled_case" "$tool" "$run" "$proxy_port" throttled.bin "$throttled_size" "$throttled_md5"
  done
done

{
  echo "Machine: $(uname -srm); $(nproc) cores; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
  echo "Memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
  echo "Tools: $(nginx -v 2>&1 | cut -d' ' -f3); $(aria2c --version | head -1); $(curl --version | head -1 | cut -d' ' -f1-2)"
  echo "Source: $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown); runs per tool: $runs"
  echo "Files and outputs on: $(df --output=fstype "$work" | tail -1) ($work_parent)"
  echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
} > "$work/machine.txt"

mkdir -p "$(dirname "$out")"
{
  echo "# Download benchmark, $(date +%Y-%m-%d) on $(hostname -s)"
  echo
  python3 "$here/summarize.py" "$results" "$work/machine.txt" "$limits"
} > "$out.tmp"
mv "$out.tmp" "$out"
cat "$out"
echo "run_download_bench: written to $out"
