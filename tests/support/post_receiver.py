#!/usr/bin/env python3
"""Records every POST it receives, for tests of the program's reports.

Listens on one loopback address only, on a port the kernel picks (written to --port-file), and
exits when its parent process dies or after --max-seconds. Each POST becomes <dir>/<n>/ with
  request    method and target on the first line, then the headers as received
  body       the body (chunked bodies decoded)
  fields/    for multipart/form-data: one file per part named by the hex of the field name,
             holding its value, and <hex>.filename when the part carried a file name
The answer is read from <dir>/response when present (first line status, the rest the body),
else 200 "ok". Other methods get 405 and are not recorded.
"""
import argparse
import os
import socketserver
import threading
import time

lock = threading.Lock()
counter = [0]


def parse_multipart(body, content_type):
    boundary = None
    for piece in content_type.split(";"):
        name, _, value = piece.strip().partition("=")
        if name.lower() == "boundary":
            boundary = value.strip('"')
    if not boundary:
        return []
    delimiter = b"--" + boundary.encode("latin-1")
    parts = []
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, value = chunk.partition(b"\r\n\r\n")
        if value.endswith(b"\r\n"):
            value = value[:-2]
        name, filename = None, None
        for line in head.decode("utf-8", "replace").split("\r\n"):
            if line.lower().startswith("content-disposition:"):
                for item in line.split(";")[1:]:
                    key, _, val = item.strip().partition("=")
                    if key == "name":
                        name = val.strip('"')
                    elif key == "filename":
                        filename = val.strip('"')
        if name is not None:
            parts.append((name, filename, value))
    return parts


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        while True:
            line = self.rfile.readline(65537)
            if not line:
                return
            request_line = line.decode("latin-1").rstrip("\r\n")
            raw_headers, headers = [], {}
            while True:
                h = self.rfile.readline(65537)
                if not h or h in (b"\r\n", b"\n"):
                    break
                text = h.decode("latin-1").rstrip("\r\n")
                raw_headers.append(text)
                name, _, value = text.partition(":")
                headers[name.strip().lower()] = value.strip()
            body = self.read_body(headers)
            if body is None:
                return
            method = request_line.split(" ")[0]
            if method != "POST":
                self.answer(405, b"POST only")
                continue
            self.record(request_line, raw_headers, headers, body)
            status, text = self.configured_answer()
            self.answer(status, text)

    def read_body(self, headers):
        if "chunked" in headers.get("transfer-encoding", "").lower():
            body = b""
            while True:
                size_line = self.rfile.readline()
                if not size_line:
                    return None
                size = int(size_line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        if headers.get("expect", "").lower() == "100-continue":
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        length = int(headers.get("content-length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        return body if len(body) == length else None

    def record(self, request_line, raw_headers, headers, body):
        with lock:
            counter[0] += 1
            n = counter[0]
        final = os.path.join(args.dir, "%04d" % n)
        staging = final + ".tmp"
        os.makedirs(os.path.join(staging, "fields"))
        with open(os.path.join(staging, "request"), "w", encoding="latin-1") as f:
            f.write(request_line + "\n" + "\n".join(raw_headers) + "\n")
        with open(os.path.join(staging, "body"), "wb") as f:
            f.write(body)
        content_type = headers.get("content-type", "")
        if content_type.lower().startswith("multipart/form-data"):
            for name, filename, value in parse_multipart(body, content_type):
                key = name.encode("utf-8").hex()
                with open(os.path.join(staging, "fields", key), "wb") as f:
                    f.write(value)
                if filename is not None:
                    with open(os.path.join(staging, "fields", key + ".filename"), "w",
                              encoding="utf-8") as f:
                        f.write(filename)
        os.rename(staging, final)  # a test never sees half a record

    def configured_answer(self):
        try:
            with open(os.path.join(args.dir, "response"), "rb") as f:
                first, _, rest = f.read().partition(b"\n")
                return int(first), rest
        except (OSError, ValueError):
            return 200, b"ok"

    def answer(self, status, body):
        self.wfile.write(b"HTTP/1.1 %d Answer\r\nContent-Type: text/plain\r\n"
                         b"Content-Length: %d\r\n\r\n" % (status, len(body)) + body)
        self.wfile.flush()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def watch_lifetime(parent, max_seconds):
    deadline = time.monotonic() + max_seconds
    while time.monotonic() < deadline and os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port-file", required=True)
    p.add_argument("--dir", required=True)
    p.add_argument("--max-seconds", type=float, default=900)
    args = p.parse_args()
    if not args.host.startswith("127."):
        raise SystemExit("loopback addresses only")
    server = Server((args.host, 0), Handler)
    threading.Thread(target=watch_lifetime, args=(os.getppid(), args.max_seconds),
                     daemon=True).start()
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever(poll_interval=0.1)
