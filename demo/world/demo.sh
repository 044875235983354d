#!/usr/bin/env bash
# The demo world: every service the installer talks to, on loopback only, and a Windows-like
# world root of its own in which the installer runs.
#
#   demo.sh [demo] [options]   start the services, run the installer, show what happened, stop
#   demo.sh start              start the services (configuration server, package sources,
#                              DNS, report receivers) and write the deployment file
#   demo.sh run [options]      run the installer in the started world
#   demo.sh report             where the launcher went, location records, log, receivers
#   demo.sh stop               stop the services
#   demo.sh sources RATE [FAILING_ADDRESS] | config MIN_SPEED [MD5] | config-down | config-up
#                              change the world under a running installer (faults for tests)
#
# Options of run/demo:
#   --silent            install without a window (-h)
#   --path 'D:\Games'   install directory of a silent install (--path)
#   --slow              slow package sources: watch the progress and the switch to the CDN
#   --interrupt         kill the installer (SIGKILL) during a slow download, then run it again:
#                       the second run resumes from the files the first one left
#   --existing current|outdated
#                       install silently first; with "outdated" the installed launcher is then
#                       made older than the served one. The run that follows starts the current
#                       launcher without a window, or shows the window for the outdated one.
#   --keep              demo: leave the services running afterwards
#
# Everything lives in $MD_DEMO_DIR (default: the user's data directory, mini_downloader_demo):
# the throwaway CA, the served files, the service logs, the world root (drives c: and d:), the
# deployment file and screenshots. Nothing outside 127.0.0.0/8 is contacted. Without a display
# the window runs on a private Xvfb, is clicked through with xdotool and photographed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${MD_BUILD_DIR:-$repo/build}
case "$build" in /*) ;; *) build=$repo/$build ;; esac
state=${MD_DEMO_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/mini_downloader_demo}
root=$state/root
caption='《铁砂之环》安装程序'

# Addresses of the package sources: the URL's own host, the two address sources the start-up
# lookup selects, and the CDN host.
domain_ip=127.0.0.1
address_ips=(127.0.0.2 127.0.0.3)
cdn_ip=127.0.0.4
network_test_host=nettest.kelmo.test
network_test_answer=3.3.3.3
# Speeds (bytes per second per connection) of the slow sources and the CDN threshold.
slow_rate=150k
interrupt_rate=300k
cdn_min_speed=1048576

die() { echo "demo: $*" >&2; exit 1; }
say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

load_env() {
  [ -f "$state/env" ] || die "the demo world is not started (demo.sh start)"
  # shellcheck disable=SC1091
  . "$state/env"
}

# --- set-up ----------------------------------------------------------------------------------

make_ca() {
  local ca=$state/ca
  [ -f "$ca/server.pem" ] && return 0
  mkdir -p "$ca"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=mini_downloader demo CA" \
    -keyout "$ca/ca.key" -out "$ca/ca.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$ca/server.key" -out "$ca/server.csr" >/dev/null 2>&1
  printf 'subjectAltName=IP:127.0.0.1,IP:127.0.0.4,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    >"$ca/server.ext"
  openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial \
    -days 30 -extfile "$ca/server.ext" -out "$ca/server.pem" >/dev/null 2>&1
}

make_world() {
  mkdir -p "$root/dosdevices" "$root/drive_c/users/Public/Documents" "$root/drive_c/ProgramData" \
    "$root/drive_c/windows/temp" "$root/drive_d" "$state/run"
  chmod 700 "$state/run"
  ln -sfn ../drive_c "$root/dosdevices/c:"
  ln -sfn ../drive_d "$root/dosdevices/d:"
  # The program and its own configuration file live in C:\KelmoDemo.
  mkdir -p "$root/drive_c/KelmoDemo"
  cp -f "$build/app/mini_downloader" "$root/drive_c/KelmoDemo/mini_downloader"
  printf '[Debug]\r\nLog=2\r\n' >"$root/drive_c/KelmoDemo/qvminiinstall.ini"
}

# The "Install" configuration of every channel; $1 = CDN minimum speed.
write_configuration() {
  local min_speed=$1 version=${2:-$PACKAGE_VERSION} md5=${3:-$PACKAGE_MD5}
  local text
  text=$(printf '[Install]\r\nUrl=http://%s:%s/packages/kxinstaller.exe\r\nSize=%s\r\nMd5=%s\r\nVersion=%s\r\nThirdCDNHost=%s\r\nThirdCDNMinSpeed=%s\r\n' \
    "$domain_ip" "$PKG_PORT" "$PACKAGE_SIZE" "$md5" "$version" "$cdn_ip" "$min_speed")
  mkdir -p "$state/www/config/test"
  for f in kxminiinstall.txt test/kxinstall_public.txt test/kxinstall_public_test.txt; do
    printf '%s' "$text" >"$state/www/config/$f.new"
    mv -f "$state/www/config/$f.new" "$state/www/config/$f"
  done
}

# nginx: the configuration server (HTTPS and HTTP) and the package at its four hosts.
# $1 = rate of the domain and address sources ("0" = unlimited); the CDN is never limited.
# $2 = an address among them whose package requests fail with 503 (optional).
write_nginx_conf() {
  local rate=$1 failing=${2:-} d=$state/nginx user_line="" ip sources=""
  mkdir -p "$d/tmp"
  if [ "$(id -u)" -eq 0 ]; then user_line="user root root;"; fi
  for ip in "$domain_ip" "${address_ips[@]}"; do
    if [ "$ip" = "$failing" ]; then
      sources+="  server { listen $ip:$PKG_PORT; location / { return 503; } }"$'\n'
    else
      sources+="  server { listen $ip:$PKG_PORT; root $state/www; location /packages/ { limit_rate $rate; } }"$'\n'
    fi
  done
  cat >"$d/nginx.conf.new" <<EOF2
$user_line
worker_processes 1;
pid $d/nginx.pid;
error_log $d/error.log info;
events { worker_connections 256; }
http {
  log_format sources '\$server_addr \$status \$body_bytes_sent "\$request" "\$http_range"';
  access_log $d/access.log sources;
  client_body_temp_path $d/tmp/body;
  proxy_temp_path $d/tmp/proxy;
  fastcgi_temp_path $d/tmp/fastcgi;
  uwsgi_temp_path $d/tmp/uwsgi;
  scgi_temp_path $d/tmp/scgi;
  types { text/plain txt ini; text/html html; application/octet-stream exe; }
  sendfile on;
  server {
    listen 127.0.0.1:$CFG_HTTPS_PORT ssl;
    listen 127.0.0.1:$CFG_HTTP_PORT;
    ssl_certificate $state/ca/server.pem;
    ssl_certificate_key $state/ca/server.key;
    root $state/www/config;
  }
$sources  server { listen $cdn_ip:$PKG_PORT; root $state/www; }
}
EOF2
  mv -f "$d/nginx.conf.new" "$d/nginx.conf"
}

reload_nginx() {
  write_nginx_conf "$@"
  kill -HUP "$(cat "$state/nginx/nginx.pid")"
  sleep 0.5
}

wait_for_port() {  # host port
  local i
  for i in $(seq 1 100); do
    if python3 -c "import socket,sys; socket.create_connection(('$1', $2), 0.2)" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

cmd_start() {
  [ -x "$build/app/mini_downloader" ] || die "no program in $build (run scripts/build.sh)"
  [ -f "$build/demo/kxinstaller.exe" ] || die "no stand-in package in $build/demo"
  if [ -f "$state/env" ]; then cmd_stop >/dev/null 2>&1 || true; fi
  mkdir -p "$state/logs" "$state/www/packages"
  make_ca
  make_world

  local pkg_ini=$build/demo/package.ini
  PACKAGE_SIZE=$(sed -n 's/^Size=//p' "$pkg_ini" | tr -d '\r')
  PACKAGE_MD5=$(sed -n 's/^MD5=//p' "$pkg_ini" | tr -d '\r')
  PACKAGE_VERSION=$(sed -n 's/^Version=//p' "$pkg_ini" | tr -d '\r')
  cp -f "$build/demo/kxinstaller.exe" "$state/www/packages/kxinstaller.exe"
  cp -f "$build/demo/kxinstaller.exe" "$state/www/packages/kxinstaller.good"

  CFG_HTTPS_PORT=$(free_port); CFG_HTTP_PORT=$(free_port); PKG_PORT=$(free_port)
  ANALYTICS_PORT=$(free_port); DOWNLOAD_LOG_PORT=$(free_port); DNS_PORT=$(free_port)

  mkdir -p "$state/www/config"
  printf '<html><head><meta charset="utf-8"><title>用户协议</title></head><body><h1>用户协议</h1><p>demo</p></body></html>\n' \
    >"$state/www/config/agreement.html"
  write_configuration 0
  write_nginx_conf 0

  local a
  cat >"$state/deploy.json" <<EOF
{
  "configuration_host": "127.0.0.1",
  "configuration_https_port": $CFG_HTTPS_PORT,
  "configuration_http_port": $CFG_HTTP_PORT,
  "analytics_url": "https://127.0.0.1:$ANALYTICS_PORT/bigdata/collect",
  "download_log_url": "http://127.0.0.1:$DOWNLOAD_LOG_PORT/api/qv/data/rece_download_data",
  "user_agreement_url": "https://127.0.0.1:$CFG_HTTPS_PORT/agreement.html",
  "public_resolvers": ["127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"],
  "dns_port": $DNS_PORT,
  "network_test_host": "$network_test_host",
  "test_host_name_servers": ["127.0.0.1"],
  "spare_addresses": ["${address_ips[0]}", "${address_ips[1]}"],
  "configuration_addresses": ["127.0.0.1"],
  "region_map": { "$network_test_answer": ["${address_ips[0]}", "${address_ips[1]}"] }
}
EOF

  : >"$state/pids"
  nginx -p "$state/nginx" -e "$state/nginx/error.log" -c "$state/nginx/nginx.conf" -g 'daemon off;' \
    >"$state/logs/nginx.out" 2>&1 &
  echo "nginx $!" >>"$state/pids"

  local dns_user=()
  if [ "$(id -u)" -eq 0 ]; then dns_user=(--user=root); fi
  dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --bind-interfaces \
    --listen-address=127.0.0.1 --port="$DNS_PORT" --pid-file= "${dns_user[@]}" \
    --host-record="$network_test_host,$network_test_answer" --log-queries \
    --log-facility="$state/logs/dns.log" >"$state/logs/dnsmasq.out" 2>&1 &
  echo "dnsmasq $!" >>"$state/pids"

  : >"$state/logs/received.jsonl"
  python3 -u "$here/receivers.py" --analytics-port "$ANALYTICS_PORT" \
    --download-log-port "$DOWNLOAD_LOG_PORT" --cert "$state/ca/server.pem" \
    --key "$state/ca/server.key" --record "$state/logs/received.jsonl" \
    >"$state/logs/receivers.out" 2>&1 &
  echo "receivers $!" >>"$state/pids"

  cat >"$state/env" <<EOF
# Written by demo.sh start: the demo world's settings, for sourcing.
MD_DEMO_DIR='$state'
MD_BUILD_DIR='$build'
CFG_HTTPS_PORT=$CFG_HTTPS_PORT
CFG_HTTP_PORT=$CFG_HTTP_PORT
PKG_PORT=$PKG_PORT
ANALYTICS_PORT=$ANALYTICS_PORT
DOWNLOAD_LOG_PORT=$DOWNLOAD_LOG_PORT
DNS_PORT=$DNS_PORT
PACKAGE_SIZE=$PACKAGE_SIZE
PACKAGE_MD5=$PACKAGE_MD5
PACKAGE_VERSION=$PACKAGE_VERSION
export MINI_DOWNLOADER_ROOT='$root'
export MINI_DOWNLOADER_DEPLOY='$state/deploy.json'
export MINI_DOWNLOADER_CA_BUNDLE='$state/ca/ca.pem'
export XDG_RUNTIME_DIR='$state/run'
EOF

  for a in "127.0.0.1 $CFG_HTTPS_PORT" "127.0.0.1 $CFG_HTTP_PORT" "$domain_ip $PKG_PORT" \
           "$cdn_ip $PKG_PORT" "127.0.0.1 $ANALYTICS_PORT" "127.0.0.1 $DOWNLOAD_LOG_PORT"; do
    # shellcheck disable=SC2086
    wait_for_port $a || { cmd_stop; die "a service did not come up (logs in $state/logs, $state/nginx)"; }
  done
  echo "demo: services up in $state"
  echo "  configuration  https://127.0.0.1:$CFG_HTTPS_PORT/kxminiinstall.txt (CA $state/ca/ca.pem)"
  echo "  package        http://$domain_ip:$PKG_PORT/packages/kxinstaller.exe, addresses ${address_ips[*]}, CDN $cdn_ip"
  echo "  DNS            127.0.0.1:$DNS_PORT ($network_test_host -> $network_test_answer)"
  echo "  analytics      https://127.0.0.1:$ANALYTICS_PORT/bigdata/collect"
  echo "  download log   http://127.0.0.1:$DOWNLOAD_LOG_PORT/api/qv/data/rece_download_data"
  echo "  deployment     $state/deploy.json"
}

# Ends the programs running from inside the world root: the installer, the package and the
# launcher stand-in the installer started. Each is found by the program file of its process id.
stop_world_programs() {
  local world link exe pid pids=()
  [ -d "$root" ] || return 0
  world=$(realpath "$root")
  for link in /proc/[0-9]*/exe; do
    exe=$(readlink "$link" 2>/dev/null) || continue
    case "$exe" in
      "$world"/*) pid=${link#/proc/}; pids+=("${pid%/exe}") ;;
    esac
  done
  [ ${#pids[@]} -gt 0 ] || return 0
  echo "demo: ending ${#pids[@]} program(s) started in the world (pids ${pids[*]})"
  kill "${pids[@]}" 2>/dev/null || true
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
}

cmd_stop() {
  stop_world_programs
  [ -f "$state/pids" ] || return 0
  local name pid
  while read -r name pid; do
    [ -n "${pid:-}" ] || continue
    kill "$pid" 2>/dev/null || true
  done <"$state/pids"
  while read -r name pid; do
    [ -n "${pid:-}" ] || continue
    for _ in $(seq 1 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done <"$state/pids"
  rm -f "$state/pids" "$state/env"
  echo "demo: services stopped"
}

# --- running the installer -------------------------------------------------------------------

xvfb_pid=""
shot_pid=""
stop_services_at_exit=0

cleanup() {
  stop_private_display
  if [ "$stop_services_at_exit" = 1 ]; then cmd_stop; fi
}
trap cleanup EXIT

start_private_display() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -noreset >"$state/logs/xvfb.out" 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 1 50); do
      kill -0 "$xvfb_pid" 2>/dev/null || break  # lost the display number to another server
      xdotool getmouselocation >/dev/null 2>&1 && return 0
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  done
  die "could not start Xvfb"
}

stop_private_display() {
  if [ -n "$shot_pid" ]; then kill "$shot_pid" 2>/dev/null || true; wait "$shot_pid" 2>/dev/null || true; shot_pid=""; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; xvfb_pid=""; fi
}

# Saves a picture of the screen whenever it changes, until killed.
photograph_screen() {
  local dir=$1 n=0 last="" sum
  mkdir -p "$dir"
  while true; do
    if import -window root "$dir/.shot.png" 2>/dev/null; then
      sum=$(md5sum <"$dir/.shot.png" | cut -c1-32)
      if [ "$sum" != "$last" ]; then
        n=$((n + 1))
        mv -f "$dir/.shot.png" "$(printf '%s/%02d.png' "$dir" "$n")"
        last=$sum
      fi
    fi
    sleep 0.7
  done
}

# Clicks the install button of the installer window once it is on the screen.
click_install() {
  local wid geometry x y
  wid=$(timeout 20 xdotool search --sync --onlyvisible --name "^$caption\$" 2>/dev/null | head -1) || return 1
  [ -n "$wid" ] || return 1
  sleep 1.5
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  # The install button: 180 x 45 at 180,13 of the install row, which begins at y 363.
  x=$((X + 270)); y=$((Y + 398))
  xdotool mousemove --sync "$x" "$y" sleep 0.2 click 1
}

# Runs the installer once in the background; its pid goes to $installer_pid.
installer_pid=""
start_installer() {
  (cd "$root/drive_c/KelmoDemo" && exec ./mini_downloader "$@") >>"$state/logs/installer.out" 2>&1 &
  installer_pid=$!
}

run_installer() {  # silent(0/1) auto_click(0/1) kill_after_seconds(0 = none) args...
  local silent=$1 click=$2 kill_after=$3; shift 3
  local pid status=0
  start_installer "$@"
  pid=$installer_pid
  if [ "$kill_after" -gt 0 ]; then
    if [ "$silent" = 0 ] && [ "$click" = 1 ]; then click_install || echo "demo: no installer window to click"; fi
    sleep "$kill_after"
    echo "demo: killing the installer (pid $pid) with SIGKILL during the download"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return 0
  fi
  if [ "$silent" = 0 ] && [ "$click" = 1 ]; then
    # A hidden run (existing current launcher) ends without a window: do not wait for one.
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      if xdotool search --onlyvisible --name "^$caption\$" >/dev/null 2>&1; then
        click_install || true
        break
      fi
      sleep 0.2
    done
  fi
  wait "$pid" || status=$?
  echo "demo: the installer ended with status $status"
}

cmd_run() {
  local silent=0 slow=0 interrupt=0 existing="" path=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --silent) silent=1 ;;
      --slow) slow=1 ;;
      --interrupt) interrupt=1 ;;
      --existing) existing=${2:-}; shift ;;
      --path) path=${2:-}; shift ;;
      --keep) ;;
      *) die "unknown option $1" ;;
    esac
    shift
  done
  case "$existing" in ""|current|outdated) ;; *) die "--existing takes current or outdated" ;; esac
  load_env
  : >"$state/logs/installer.out"
  export MD_STANDIN_MAX_SECONDS=${MD_STANDIN_MAX_SECONDS:-20}

  local args=()
  if [ "$silent" = 1 ]; then args+=(-h); fi
  if [ -n "$path" ]; then args+=(--path "$path"); fi

  local click=0
  if [ "$silent" = 0 ]; then
    if [ -z "${DISPLAY:-}" ]; then
      start_private_display
      click=1
      rm -rf "$state/screenshots"
      photograph_screen "$state/screenshots" &
      shot_pid=$!
      echo "demo: no display: the window runs on Xvfb $DISPLAY, screenshots in $state/screenshots"
    else
      click=${MD_DEMO_AUTO_CLICK:-0}
      [ "$click" = 1 ] || echo "demo: the installer window opens on $DISPLAY: press the install button"
    fi
  fi

  write_configuration 0
  reload_nginx 0
  stop_world_programs  # a launcher stand-in left by an earlier run

  if [ -n "$existing" ]; then
    say "installing silently first (an existing installation)"
    (cd "$root/drive_c/KelmoDemo" && MD_STANDIN_MAX_SECONDS=1 ./mini_downloader -h -r 0) \
      >>"$state/logs/installer.out" 2>&1 || true
    if [ "$existing" = outdated ]; then
      local qlupdate
      qlupdate=$(find "$root" -name qlupdate.ini -path '*凯摩岚途*' 2>/dev/null | head -1)
      [ -n "$qlupdate" ] || die "the first installation left no qlupdate.ini"
      printf '[Setting]\nVersion=2.1.790\n' >"$qlupdate"
      echo "demo: the installed launcher now says version 2.1.790; the server offers $PACKAGE_VERSION"
    fi
    : >"$state/logs/received.jsonl"
  fi

  if [ "$interrupt" = 1 ]; then
    say "first run over slow sources ($interrupt_rate per connection), killed during the download"
    reload_nginx "$interrupt_rate"
    run_installer "$silent" "$click" 8 "${args[@]}"
    echo "demo: resume files left behind:"
    find "$root" \( -name '*.kxdt' -o -name '*.kxmt' \) -printf '  %p (%s bytes)\n' 2>/dev/null
    reload_nginx 0
    say "second run: the download resumes"
    run_installer "$silent" "$click" 0 "${args[@]}"
  elif [ "$slow" = 1 ]; then
    say "slow sources ($slow_rate per connection); the CDN takes over below $cdn_min_speed bytes/s after 20 s"
    write_configuration "$cdn_min_speed"
    reload_nginx "$slow_rate"
    run_installer "$silent" "$click" 0 "${args[@]}"
  else
    say "running the installer ${args[*]:-}"
    run_installer "$silent" "$click" 0 "${args[@]}"
  fi
  sleep 2  # the stand-in launcher writes what it was given; the receivers print
  stop_private_display
}

# Fault controls for scripts and tests, on a started world.
#   sources RATE [FAILING_ADDRESS]   rate of the domain and address sources, one may fail
#   config MIN_SPEED [MD5]           serve the configuration with this CDN threshold / digest
#   config-down | config-up          the configuration files vanish (404) / come back
cmd_sources() { load_env; reload_nginx "${1:-0}" "${2:-}"; }
cmd_config() { load_env; write_configuration "${1:-0}" "$PACKAGE_VERSION" "${2:-}"; }
cmd_config_down() {
  load_env
  find "$state/www/config" -name '*.txt' -exec rm -f {} +
}
cmd_config_up() { load_env; write_configuration 0; }

# --- after a run -----------------------------------------------------------------------------

cmd_report() {
  load_env
  say "where the launcher stand-in was installed"
  local launcher
  while IFS= read -r launcher; do
    echo "  $launcher"
    local dir
    dir=$(dirname "$launcher")
    ls -la "$dir" | sed 's/^/    /'
    if [ -f "$dir/launcher_cmdline.txt" ]; then
      echo "  started with: $(tr '\n' ' ' <"$dir/launcher_cmdline.txt")"
    fi
    [ -f "$dir/tg.id" ] && echo "  tg.id: $(iconv -f UTF-16 -t UTF-8 "$dir/tg.id" 2>/dev/null || cat "$dir/tg.id")"
  done < <(find "$root/drive_c" "$root/drive_d" -name KelmoLauncher.exe 2>/dev/null)

  say "location records"
  local rec
  while IFS= read -r rec; do
    echo "  $rec ($(head -c2 "$rec" | xxd -p | tr a-f A-F) byte order mark)"
    iconv -f UTF-16 -t UTF-8 "$rec" 2>/dev/null | tr -d '\r' | sed 's/^/    /'
  done < <(find "$root/drive_c" -name KelmoLaucher.ini 2>/dev/null)
  if [ -d "$root/registry" ]; then
    local hive
    for hive in "$root"/registry/*; do
      [ -f "$hive" ] || continue
      echo "  registry $(basename "$hive"):"
      sed 's/^/    /' "$hive"
    done
  fi

  say "the installer's log, read back with mini_logcat"
  local log
  log=$(find "$root/drive_c/KelmoDemo/MiniLog" -name '*.qvelog' 2>/dev/null | sort | tail -1)
  if [ -n "$log" ]; then
    echo "  $log"
    "$build/tools/mini_logcat/mini_logcat" "$log" | sed 's/^/    /' || true
  else
    echo "  (no log file)"
  fi

  say "what the receivers got"
  if [ -s "$state/logs/receivers.out" ]; then
    sed 's/^/  /' "$state/logs/receivers.out"
  else
    echo "  (nothing)"
  fi
  if [ -d "$state/screenshots" ]; then
    say "screenshots"
    ls "$state/screenshots" | sed "s|^|  $state/screenshots/|"
  fi
}

cmd_demo() {
  local keep=0 a
  for a in "$@"; do [ "$a" = --keep ] && keep=1; done
  cmd_start
  if [ "$keep" = 0 ]; then stop_services_at_exit=1; fi
  # A fresh world each time: no earlier installation unless asked for.
  rm -rf "$root/drive_d"/* "$root/registry" "$root/drive_c/ProgramData"/* \
    "$root/drive_c/users/Public/Documents"/* "$root/drive_c/凯摩岚途" "$root/drive_c/KelmoDemo/MiniLog"
  cmd_run "$@"
  cmd_report
}

sub=demo
case "${1:-}" in
  start|stop|run|report|demo|sources|config|config-down|config-up|help|-h|--help) sub=$1; shift ;;
esac
case "$sub" in
  start) cmd_start ;;
  stop) cmd_stop ;;
  run) cmd_run "$@" ;;
  report) cmd_report ;;
  demo) cmd_demo "$@" ;;
  sources) cmd_sources "$@" ;;
  config) cmd_config "$@" ;;
  config-down) cmd_config_down ;;
  config-up) cmd_config_up ;;
  *) sed -n '2,29p' "$0" | sed 's/^# \{0,1\}//' ;;
esac
