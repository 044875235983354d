#!/usr/bin/env python3
"""A scripted HTTP/1.1 server for tests: each request's first path segment picks how it behaves.

Listens on one loopback address only, on a port the kernel picks, which it writes to --port-file.
It exits when its parent process dies or after --max-seconds.

Path: /<mode>[/anything][?size=N&seed=S&rate=R&times=K&status=C&cut=B&delay_ms=D&to=URL]
  size   body size of the resource (default 1024); content is the same deterministic stream as
         tests/support/deterministic_content.cc for `seed` (default 0)
  times  misbehave only on the first K requests for this path, then act as `ok`
Modes:
  ok                   200, or 206 for a single byte range (416 when unsatisfiable); keep-alive
  delay                `ok` after delay_ms (default 1000)
  stall-after-headers  the headers of `ok`, then no byte until the client goes away
  stall-mid-body       headers and the first `cut` bytes (default half), then silence
  ignore-range         200 with the whole resource even for a ranged request
  wrong-length         Content-Length 100 more than the part asked for, and that many bytes
  short-body           Content-Length of `ok`, first `cut` bytes (default half), then close
  short-body-no-length no Content-Length, first `cut` bytes (default half), then close
  long-body-no-length  no Content-Length, the part asked for and one byte more, then close
  reset                read the request and reset the connection
  reset-mid-body       headers and the first `cut` bytes, then reset
  close                read the request and close without answering
  trickle              `ok` with the body at `rate` bytes per second (default 2000)
  chunked              `ok` with a chunked body and no Content-Length
  status               status `status` (default 500) with a short body
  not-found            404 with Content-Length and a short body
  not-found-no-length  404 without Content-Length, body ended by closing the connection
  redirect             `status` (default 302) to `to`, in the header field named `field`
                       (default Location)
  garbage-status       a status line that is not HTTP, then close
  no-colon-header      `ok` with a header line that has no colon
  huge-header          `ok` with one header of `cut` bytes (default 262144)
  non-utf8-header      `ok` with a header value that is not UTF-8
  random               per request, draws from `chaos` (seed, default 1) and the request's
                       number: `ok` with probability 1 - `p` (default 0.45), else one of
                       CHAOS_MODES (cut points drawn too; `status` answers 503, `trickle` is
                       slow)

Every request is appended to --log as one tab-separated line:
  method, target, Range header, User-Agent header, connection number, 1 when it misbehaved.
"""
import argparse
import os
import random
import select
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse

MASK = (1 << 64) - 1


def splitmix64(x):
    x = (x + 0x9E3779B97F4A7C15) & MASK
    x = ((x ^ (x >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    x = ((x ^ (x >> 27)) * 0x94D049BB133111EB) & MASK
    return x ^ (x >> 31)


def deterministic_bytes(offset, size, seed):
    if size <= 0:
        return b""
    first_word = offset // 8
    last_word = (offset + size - 1) // 8
    mix = (seed * 0xD1B54A32D192ED03) & MASK
    words = [splitmix64(w ^ mix) for w in range(first_word, last_word + 1)]
    raw = struct.pack("<%dQ" % len(words), *words)
    start = offset - first_word * 8
    return raw[start:start + size]


# The faults a `random` request may draw: every way a real mirror, proxy or link was seen to
# answer a range request wrongly, each still ending by itself.
CHAOS_MODES = ["short-body", "short-body-no-length", "reset-mid-body", "long-body-no-length",
               "ignore-range", "status", "trickle"]


def draw_chaos(query, address, seen):
    """The mode (and query overrides) of request number `seen` to `address` in a `random` run."""
    rng = random.Random("%s/%s/%d" % (query.get("chaos", "1"), address, seen))
    if rng.random() >= float(query.get("p", "0.45")):
        return "ok", {}
    mode = rng.choice(CHAOS_MODES)
    extra = {"status": "503", "rate": str(rng.choice([1000000, 2000000])), "delay_ms": "300"}
    if rng.random() < 0.5:
        extra["cut"] = str(rng.randrange(0, 4096))
    return mode, extra


class State:
    lock = threading.Lock()
    counts = {}
    connections = 0
    log_path = None
    stopping = threading.Event()


def parse_range(header, size):
    """Returns (start, end_inclusive) for a single 'bytes=' range, 'bad' when unsatisfiable,
    or None when there is no usable Range header."""
    if not header or not header.startswith("bytes=") or "," in header:
        return None
    range_text = header[6:].strip()
    first, _, last = range_text.partition("-")
    try:
        if first == "":
            n = int(last)
            if n <= 0:
                return "bad"
            return (max(0, size - n), size - 1)
        start = int(first)
        end = int(last) if last else size - 1
    except ValueError:
        return None
    if start >= size or end < start:
        return "bad"
    return (start, min(end, size - 1))


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        with State.lock:
            State.connections += 1
            self.connection_number = State.connections
        self.buffer = b""

    def read_request(self):
        while b"\r\n\r\n" not in self.buffer:
            try:
                chunk = self.request.recv(65536)
            except OSError:
                return None
            if not chunk:
                return None
            self.buffer += chunk
            if len(self.buffer) > 1 << 20:
                return None
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) < 2:
            return None
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0") or 0)
        while len(self.buffer) < length:
            chunk = self.request.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        self.buffer = self.buffer[length:]
        return parts[0], parts[1], headers

    def handle(self):
        while not State.stopping.is_set():
            request = self.read_request()
            if request is None:
                return
            if not self.respond(*request):
                return

    def send(self, data):
        try:
            self.request.sendall(data)
            return True
        except OSError:
            return False

    def reset(self):
        self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.request.close()

    def stall(self):
        """Sends nothing more until the client goes away or the server stops."""
        while not State.stopping.is_set():
            ready, _, _ = select.select([self.request], [], [], 0.1)
            if ready:
                try:
                    if not self.request.recv(65536):
                        return
                except OSError:
                    return

    def respond(self, method, target, headers):
        """Answers one request; returns True when the connection stays open for another."""
        url = urllib.parse.urlsplit(target)
        query = dict(urllib.parse.parse_qsl(url.query))
        segments = [s for s in url.path.split("/") if s]
        mode = segments[0] if segments else "ok"
        size = int(query.get("size", "1024"))
        seed = int(query.get("seed", "0"))
        times = int(query.get("times", "-1"))
        with State.lock:
            seen = State.counts.get(url.path, 0)
            State.counts[url.path] = seen + 1
        if mode == "random":
            mode, extra = draw_chaos(query, self.server.server_address[0], seen)
            query.update(extra)
        misbehave = mode != "ok" and (times < 0 or seen < times)
        self.log(method, target, headers, misbehave)
        if not misbehave:
            mode = "ok"

        if mode == "reset":
            self.reset()
            return False
        if mode == "close":
            return False
        if mode == "garbage-status":
            self.send(b"SPLAT 12 \x00\xffnonsense\r\nwhat: ever\r\n\r\nbody")
            return False
        if mode in ("status", "not-found", "not-found-no-length", "redirect"):
            return self.simple_answer(mode, query)
        if mode == "delay":
            time.sleep(int(query.get("delay_ms", "1000")) / 1000.0)

        status, start, end = 200, 0, size - 1
        wanted = parse_range(headers.get("range"), size) if mode != "ignore-range" else None
        if wanted == "bad":
            self.send(b"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%d\r\n"
                      b"Content-Length: 0\r\n\r\n" % size)
            return True
        head = []
        if wanted:
            status, (start, end) = 206, wanted
            head.append("Content-Range: bytes %d-%d/%d" % (start, end, size))
        body = deterministic_bytes(start, end - start + 1, seed)
        length = len(body)
        if mode == "wrong-length":
            length += 100
            body += b"\0" * 100
        if mode == "long-body-no-length":
            body += b"\0"
        cut = min(int(query.get("cut", str(len(body) // 2))), len(body))
        extra = b""
        if mode == "no-colon-header":
            extra = b"ThisHeaderHasNoColon\r\n"
        elif mode == "huge-header":
            extra = b"X-Huge: " + b"a" * int(query.get("cut", "262144")) + b"\r\n"
        elif mode == "non-utf8-header":
            extra = b"X-Bytes: \xff\xfe\xc3\x28 caf\xe9\r\n"
        reason = "OK" if status == 200 else "Partial Content"
        text = "HTTP/1.1 %d %s\r\nContent-Type: application/octet-stream\r\n" % (status, reason)
        text += "Accept-Ranges: bytes\r\n"
        if mode in ("short-body-no-length", "long-body-no-length"):
            text += "Connection: close\r\n"
        elif mode == "chunked":
            text += "Transfer-Encoding: chunked\r\n"
        else:
            text += "Content-Length: %d\r\n" % length
        text += "".join(h + "\r\n" for h in head)
        if not self.send(text.encode("latin-1") + extra + b"\r\n"):
            return False
        if method == "HEAD":
            return True
        if mode == "stall-after-headers":
            self.stall()
            return False
        if mode == "long-body-no-length":
            self.send(body)
            return False
        if mode in ("stall-mid-body", "short-body", "short-body-no-length", "reset-mid-body"):
            self.send(body[:cut])
            if mode == "stall-mid-body":
                self.stall()
            elif mode == "reset-mid-body":
                time.sleep(0.05)  # the client holds part of the body before the reset
                self.reset()
            return False
        if mode == "trickle":
            return self.trickle(body, int(query.get("rate", "2000")))
        if mode == "chunked":
            return self.send_chunked(body)
        return self.send(body)

    def send_chunked(self, body):
        step = 65536
        for i in range(0, len(body), step):
            piece = body[i:i + step]
            if not self.send(b"%x\r\n" % len(piece) + piece + b"\r\n"):
                return False
        return self.send(b"0\r\n\r\n")

    def trickle(self, body, rate):
        step = max(1, rate // 20)
        for i in range(0, len(body), step):
            if State.stopping.is_set() or not self.send(body[i:i + step]):
                return False
            time.sleep(0.05)  # the pace: rate / 20 bytes every 50 ms
        return True

    def simple_answer(self, mode, query):
        if mode == "redirect":
            status = int(query.get("status", "302"))
            text = "HTTP/1.1 %d Found\r\n%s: %s\r\nContent-Length: 0\r\n\r\n" % (
                status, query.get("field", "Location"), query.get("to", "/ok"))
            return self.send(text.encode("latin-1"))
        if mode == "not-found-no-length":
            self.send(b"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                      b"Connection: close\r\n\r\nno such thing here")
            return False
        status = 404 if mode == "not-found" else int(query.get("status", "500"))
        body = b"no such thing here" if mode == "not-found" else b"something went wrong"
        text = b"HTTP/1.1 %d Error\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % (
            status, len(body))
        return self.send(text + body)

    def log(self, method, target, headers, misbehave):
        if not State.log_path:
            return
        clean = lambda s: s.replace("\t", " ").replace("\n", " ").replace("\r", " ")
        line = "\t".join([method, clean(target), clean(headers.get("range", "")),
                          clean(headers.get("user-agent", "")), str(self.connection_number),
                          "1" if misbehave else "0"])
        with State.lock:
            with open(State.log_path, "a", encoding="latin-1") as f:
                f.write(line + "\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128


def watch_lifetime(parent, max_seconds):
    deadline = time.monotonic() + max_seconds
    while time.monotonic() < deadline:
        if os.getppid() != parent:
            break
        time.sleep(0.2)
    State.stopping.set()
    os._exit(0)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file", required=True)
    p.add_argument("--log")
    p.add_argument("--max-seconds", type=float, default=900)
    args = p.parse_args()
    if not args.host.startswith("127."):
        sys.exit("loopback addresses only")
    State.log_path = args.log
    server = Server((args.host, args.port), Handler)
    threading.Thread(target=watch_lifetime, args=(os.getppid(), args.max_seconds),
                     daemon=True).start()
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        State.stopping.set()


if __name__ == "__main__":
    main()
