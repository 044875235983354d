#!/usr/bin/env bash
# Runs the name-resolution paths with the shipped deployment table under strace and fails when
# any socket connect or send goes to an address outside 127.0.0.0/8 (or ::1). The paths:
# mini_dns asking the built-in resolvers, and mini_http on a refused localhost URL, which retries,
# then resolves the host afresh through the built-in resolvers.
set -u
build=${MD_BINARY_DIR:?}
if ! command -v strace >/dev/null; then
  echo "strace is missing (scripts/setup.sh installs it)"
  exit 1
fi
unset MINI_DOWNLOADER_DEPLOY
trace=$(mktemp -d)
trap 'rm -rf "$trace"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

strace -f -qq -e trace=connect,sendto,sendmsg,sendmmsg -o "$trace/dns" \
  "$build/tools/mini_dns/mini_dns" nettest.mini-downloader.test >/dev/null 2>&1
strace -f -qq -e trace=connect,sendto,sendmsg,sendmmsg -o "$trace/http" \
  "$build/tools/mini_http/mini_http" "http://localhost:$port/x" >/dev/null 2>"$trace/http.err"

status=0
# The traces must show the queries, or the check below proves nothing.
for f in dns http; do
  if ! grep -q 'sin_port=htons(53), sin_addr=inet_addr("127\.' "$trace/$f"; then
    echo "no DNS query to a loopback resolver seen in the $f trace"
    status=1
  fi
done
if ! grep -q '^5 7$' "$trace/http.err"; then
  echo "mini_http did not end with a refused connection: $(cat "$trace/http.err")"
  status=1
fi
outside=$(cat "$trace/dns" "$trace/http" | grep -E 'AF_INET6?' |
  grep -vE 'inet_addr\("127\.[0-9]+\.[0-9]+\.[0-9]+"\)|inet_pton\(AF_INET6, "::1"' || true)
if [ -n "$outside" ]; then
  echo "traffic outside loopback:"
  echo "$outside"
  status=1
fi
[ $status -eq 0 ] && echo "only loopback addresses were used"
exit $status
