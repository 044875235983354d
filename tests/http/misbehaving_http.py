#!/usr/bin/env python3
"""A scripted HTTP peer on loopback that breaks the rules on purpose, one path per fault.

Prints its port on the first line of stdout, then serves until killed. Every connection
carries one request and is closed afterwards. Stalls end when the client goes away or after
STALL_LIMIT seconds, so a broken test never leaves it hanging for long.
"""
import socket
import sys
import threading
import time

STALL_LIMIT = 60
BODY = bytes((i * 7) & 0xFF for i in range(4000))


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, path, _ = (lines[0].split(" ") + ["", "", ""])[:3]
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0") or 0)
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return (method, path, headers), rest


def stall(conn):
    conn.settimeout(0.2)
    end = time.time() + STALL_LIMIT
    while time.time() < end:
        try:
            if conn.recv(1) == b"":
                return
        except socket.timeout:
            continue
        except OSError:
            return


def head(status, headers):
    lines = [status] + ["%s: %s" % h for h in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def serve(conn):
    request, body = read_request(conn)
    if request is None:
        return
    method, path, headers = request
    ok = "HTTP/1.1 200 OK"
    if path == "/stall_headers":
        conn.sendall(head(ok, [("Content-Length", "100")]))
        stall(conn)
    elif path == "/stall_body":
        conn.sendall(head(ok, [("Content-Length", "1000")]) + BODY[:100])
        stall(conn)
    elif path == "/short":
        conn.sendall(head(ok, [("Content-Length", "1000")]) + BODY[:100])
    elif path == "/cut_headers":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Le")
    elif path == "/reset":
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    elif path == "/trickle":
        conn.sendall(head(ok, [("Content-Length", str(len(BODY)))]))
        for i in range(0, len(BODY), 100):
            conn.sendall(BODY[i:i + 100])
            time.sleep(0.01)
    elif path == "/404_len":
        text = b"no such thing here"
        conn.sendall(head("HTTP/1.1 404 Not Found", [("Content-Length", str(len(text)))]) + text)
    elif path == "/404_nolen":
        conn.sendall(head("HTTP/1.1 404 Not Found", [("Connection", "close")]) + b"gone for good")
    elif path == "/range200":
        conn.sendall(head(ok, [("Content-Length", str(len(BODY)))]) + BODY)
    elif path == "/garbage":
        conn.sendall(b"SPLAT 9000 whatever\r\nfoo\r\n\r\nbody")
    elif path == "/no_colon":
        conn.sendall(b"HTTP/1.1 200 OK\r\nJust some words\r\nContent-Length: 5\r\n\r\nhello")
    elif path == "/spaced":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Fine: \t yes  \r\n"
                     b"X-Empty:\r\n\r\nhello")
    elif path == "/huge_header":
        conn.sendall(head(ok, [("X-Huge", "a" * 300000), ("Content-Length", "5")]) + b"hello")
    elif path == "/not_utf8":
        conn.sendall(b"HTTP/1.1 200 OK\r\nX-Name: caf\xe9 \xff\r\nContent-Length: 5\r\n\r\nhello")
    elif path == "/echo":
        conn.sendall(head(ok, [("Content-Length", str(len(body)))]) + body)
    else:
        conn.sendall(head("HTTP/1.1 500 Internal Server Error", [("Content-Length", "0")]))


def handle(conn):
    try:
        serve(conn)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
