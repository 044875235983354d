#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, run its demo and benchmark.
# Idempotent: packages already present are left alone; apt-get update runs before any install.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  clang libclang-rt-14-dev llvm clang-format-14 clang-tidy-14
  libcurl4-openssl-dev libssl-dev libjsoncpp-dev libglib2.0-dev libgtk-3-dev
  libpugixml-dev libzip-dev zip fonts-wqy-microhei
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nginx-light dnsmasq-base openssl curl aria2 hyperfine
  libnginx-mod-stream time
  xvfb xauth xdotool imagemagick x11-utils python3 procps iproute2 strace
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
