#!/usr/bin/env bash
# Download benchmark: the installer's download engine (mini_fetch) against aria2c and curl, over
# nginx on loopback (127.0.0.1, 127.0.0.2, 127.0.0.3; sendfile on, access log off).
#
# Cases: a file downloaded unthrottled, a smaller one through a per-connection rate limit
# (nginx stream proxy, proxy_download_rate), and long links: a 128 MiB file through mini_link,
# our link emulator, which adds half a round trip in each direction and paces every connection's
# server-to-client bytes at a rate with no burst after an idle gap (default links: 150 ms round
# trip at 20 MB/s per connection, 40 ms at 8 MB/s; MB = 10^6 bytes). Tools, alternated run by run:
#   mini_fetch      the domain source on 127.0.0.1 and two address sources (127.0.0.2, .3)
#   aria2c_sources  aria2c -s3 -k1M with the same three sources
#   aria2c_conns    aria2c -s3 -x3 -k1M, three connections to one host
#   curl_single     curl, one connection
# and, unthrottled, the physical references: reading the file from the page cache, writing it
# with dd, curl to /dev/null. Long links run mini_fetch, aria2c_sources and curl_single; their
# bound is the time three connections at the link rate need. Dirty pages are flushed (sync)
# before every run, so no tool pays for the writeback of the one before. Each run records wall
# time, CPU time and peak RSS; the result's MD5 is checked once per tool and case; on long links
# the emulator also counts each run's connections, requests and pauses longer than half a round
# trip. The table (medians with min and max, ratios of mini_fetch to each peer) is printed and
# written to bench/results/<date>-<host>.md.
#
# usage: bench/download/run_download_bench.sh [--runs N] [--size BYTES] [--throttled-size BYTES]
#          [--rate-mib N] [--link-size BYTES] [--links "RTT_MS:MB_PER_S ..."]
#          [--cases "unthrottled throttled links"] [--tools "mini_fetch aria2c_sources ..."]
#          [--mini-fetch PATH] [--mini-fetch-before PATH] [--work-dir DIR] [--out FILE] [--quick]
# --mini-fetch-before adds the tool mini_fetch_before: another build of mini_fetch (say, before a
# change) measured in the same runs, alternated with the others.
# --work-dir holds the test files and every tool's output (default $TMPDIR or /tmp); /dev/shm
# takes the disk out of the measurement on a machine whose disk is slow or shared.
# Nothing leaves 127.0.0.0/8. Needs nginx with its stream module, aria2c, curl, python3
# (scripts/setup.sh installs them) and a built mini_fetch and mini_link (scripts/build.sh).
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
here="$repo/bench/download"
build=${MD_BUILD_DIR:-$repo/build}
runs=5
size=$((1024 * 1024 * 1024))
throttled_size=$((256 * 1024 * 1024))
rate_mib=20
link_size=$((128 * 1024 * 1024))
links="150:20 40:8"
cases="unthrottled throttled links"
tools="mini_fetch aria2c_sources aria2c_conns curl_single"
mini_fetch="$build/tools/mini_fetch/mini_fetch"
mini_link="$build/tools/mini_link/mini_link"
mini_fetch_before=""
out=""
work_parent=${TMPDIR:-/tmp}
stream_module=/usr/lib/nginx/modules/ngx_stream_module.so

while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --throttled-size) throttled_size=$2; shift 2 ;;
    --rate-mib) rate_mib=$2; shift 2 ;;
    --link-size) link_size=$2; shift 2 ;;
    --links) links=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --tools) tools=$2; shift 2 ;;
    --mini-fetch) mini_fetch=$2; shift 2 ;;
    --mini-fetch-before) mini_fetch_before=$2; tools="$tools mini_fetch_before"; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --work-dir) work_parent=$2; shift 2 ;;
    --quick) runs=1; size=$((64 * 1024 * 1024)); throttled_size=$((32 * 1024 * 1024))
             link_size=$((32 * 1024 * 1024)); shift ;;
    -h|--help) sed -n '2,32p' "$0"; exit 0 ;;
    *) echo "run_download_bench: unknown option $1" >&2; exit 64 ;;
  esac
done
[ -n "$out" ] || out="$repo/bench/results/$(date +%Y-%m-%d)-$(hostname -s).md"

fail() { echo "run_download_bench: $*" >&2; exit 2; }
has_case() { case " $cases " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }
for t in nginx aria2c curl python3 md5sum dd sync /usr/bin/time; do
  command -v "$t" >/dev/null || [ -x "/usr/sbin/$t" ] || fail "$t is missing (run scripts/setup.sh)"
done
[ -f "$stream_module" ] || fail "the nginx stream module is missing (run scripts/setup.sh)"
case " $tools " in
  *" mini_fetch "*)
    [ -x "$mini_fetch" ] || fail "mini_fetch not found at $mini_fetch: build it first (scripts/build.sh),
or pass --mini-fetch PATH, or leave it out with --tools" ;;
esac
if has_case links; then
  [ -x "$mini_link" ] || fail "mini_link not found at $mini_link: build it first (scripts/build.sh)"
fi

work=$(mktemp -d "$work_parent/mdbench.XXXXXX")
nginx_pid=""
link_pids=()
cleanup() {
  local p
  for p in "${link_pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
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

has_case unthrottled || size=0
has_case throttled || throttled_size=0
has_case links || link_size=0
echo "run_download_bench: making test files ($size, $throttled_size and $link_size bytes)"
head -c "$size" /dev/urandom > "$work/www/big.bin"
head -c "$throttled_size" /dev/urandom > "$work/www/throttled.bin"
head -c "$link_size" /dev/urandom > "$work/www/link.bin"
big_md5=$(md5sum < "$work/www/big.bin" | cut -d' ' -f1)
throttled_md5=$(md5sum < "$work/www/throttled.bin" | cut -d' ' -f1)
link_md5=$(md5sum < "$work/www/link.bin" | cut -d' ' -f1)
cat "$work/www/big.bin" "$work/www/throttled.bin" "$work/www/link.bin" > /dev/null  # page cache

results="$work/results.tsv"
limits="$work/limits.tsv"
: > "$results"
# The time three connections at the limit need. nginx lets about the first second of each
# connection through unthrottled, so a tool can finish somewhat under it.
python3 -c "print('throttled_%dMiB_at_%dMiBps_per_conn %.3f' % ($throttled_size >> 20, $rate_mib, $throttled_size / (3 * $rate_mib * 1048576)))" > "$limits"

# One emulated link per RTT:RATE pair, each on its own port in front of nginx. The bound is the
# time three connections at the link rate need; the target adds two round trips (connection
# and first request) and one block at the link rate (the tail).
block_bytes=1310720
link_cases=()
link_ports=()
link_stats="$work/link_stats.tsv"
: > "$link_stats"
if has_case links; then
  for link in $links; do
    rtt=${link%%:*}
    mbps=${link##*:}
    name="link_${rtt}ms_${mbps}MBps_$((link_size >> 20))MiB"
    "$mini_link" --listen 127.0.0.1,127.0.0.2,127.0.0.3 --port 0 --upstream-port "$port" \
      --rtt-ms "$rtt" --rate "$((mbps * 1000000))" --stats "$work/$name.stats" \
      > "$work/$name.port" 2> "$work/$name.err" &
    link_pids+=($!)
    for _ in $(seq 100); do grep -q '^port ' "$work/$name.port" && break; sleep 0.05; done
    lport=$(sed -n 's/^port //p' "$work/$name.port")
    [ -n "$lport" ] || { cat "$work/$name.err" >&2; fail "mini_link did not start"; }
    link_cases+=("$name")
    link_ports+=("$lport")
    python3 -c "
b = $link_size / (3 * $mbps * 1e6)
print('$name %.3f %.3f' % (b, b + 2 * $rtt / 1000.0 + $block_bytes / ($mbps * 1e6)))" >> "$limits"
  done
fi

# run_tool CASE TOOL RUN URL_PORT FILE SIZE MD5
run_tool() {
  local case=$1 tool=$2 run=$3 p=$4 file=$5 bytes=$6 md5=$7
  local dest="$work/out/$file" cmd
  rm -rf "$work/out" && mkdir -p "$work/out"
  case "$tool" in
    mini_fetch|mini_fetch_before)
      local program=$mini_fetch
      [ "$tool" = mini_fetch_before ] && program=$mini_fetch_before
      cmd=(env MINI_DOWNLOADER_ROOT="$work/world" "$program" --url "http://127.0.0.1:$p/$file"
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
  local measured check="-" stats=""
  case "$case" in link_*) stats="$work/$case.stats"; : > "$stats" ;; esac
  sync
  [ "$tool" = ref_page_cache_read ] && cmd=(sh -c 'cat "$1" > /dev/null' sh "$work/www/$file")
  # GNU time: wall, user and system seconds, peak RSS (KiB), exit status.
  /usr/bin/time -f "%e %U %S %M %x" -o "$work/time.txt" "${cmd[@]}" >> "$work/$tool.log" 2>&1 || true
  measured=$(tail -n 1 "$work/time.txt")
  if [ "$run" -eq 1 ] && [ "${tool#ref_}" = "$tool" ]; then
    if [ -f "$dest" ] && [ "$(md5sum < "$dest" | cut -d' ' -f1)" = "$md5" ]; then check=ok; else check=BAD; fi
  fi
  echo "$case $tool $run $measured $check" >> "$results"
  printf '  %-40s %-20s run %d: %s %s\n' "$case" "$tool" "$run" "$measured" "$check"
  if [ -n "$stats" ]; then
    # The emulator writes a connection's line when both ends have closed.
    sleep 0.3
    awk -v c="$case" -v t="$tool" -v r="$run" '
      { conns++; for (i = 1; i < NF; i++) { if ($i == "requests") req += $(i + 1);
          if ($i == "gaps") gaps += $(i + 1);
          if ($i == "max_gap_ms" && $(i + 1) > mg) mg = $(i + 1) } }
      END { printf "%s %s %s %d %d %d %.1f\n", c, t, r, conns, req, gaps, mg }' "$stats" >> "$link_stats"
    tail -n 1 "$link_stats" | awk '{ printf "  %-40s connections %d requests %d pauses>rtt/2 %d longest pause %s ms\n", $1, $4, $5, $6, $7 }'
  fi
}

big_case="unthrottled_$((size >> 20))MiB"
throttled_case=$(head -n 1 "$limits" | cut -d' ' -f1)
link_tools=""
for tool in mini_fetch mini_fetch_before aria2c_sources curl_single; do
  case " $tools " in *" $tool "*) link_tools="$link_tools $tool" ;; esac
done
for run in $(seq "$runs"); do
  if has_case unthrottled; then
    for tool in $tools; do
      run_tool "$big_case" "$tool" "$run" "$port" big.bin "$size" "$big_md5"
    done
    for ref in ref_page_cache_read ref_dd_write ref_curl_devnull; do
      run_tool "$big_case" "$ref" "$run" "$port" big.bin "$size" "$big_md5"
    done
  fi
  if has_case throttled; then
    for tool in $tools; do
      run_tool "$throttled_case" "$tool" "$run" "$proxy_port" throttled.bin "$throttled_size" "$throttled_md5"
    done
  fi
  for i in "${!link_cases[@]}"; do
    for tool in $link_tools; do
      run_tool "${link_cases[$i]}" "$tool" "$run" "${link_ports[$i]}" link.bin "$link_size" "$link_md5"
    done
  done
done

{
  echo "Machine: $(uname -srm); $(nproc) cores; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
  echo "Memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
  echo "Tools: $(nginx -v 2>&1 | cut -d' ' -f3); $(aria2c --version | head -1); $(curl --version | head -1 | cut -d' ' -f1-2)"
  echo "Source: $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown); runs per tool: $runs; cases: $cases"
  echo "Load when the runs ended: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "Files and outputs on: $(df --output=fstype "$work" | tail -1) ($work_parent)"
  echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
} > "$work/machine.txt"

mkdir -p "$(dirname "$out")"
{
  echo "# Download benchmark, $(date +%Y-%m-%d) on $(hostname -s)"
  echo
  python3 "$here/summarize.py" "$results" "$work/machine.txt" "$limits" "$link_stats"
} > "$out.tmp"
mv "$out.tmp" "$out"
cat "$out"
echo "run_download_bench: written to $out"
