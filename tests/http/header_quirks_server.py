#!/usr/bin/env python3
"""Header quirks on loopback that the shared misbehaving server does not script.

Prints its port on the first line of stdout, then serves until killed or until its parent
goes away (it checks every second). One request per connection.
  /spaced       200 whose header values carry surrounding blanks, one of them empty
  /cut_headers  a status line and half a header line, then the connection closes
  /interim      an interim 103 with a field of its own, then the 200
  /cased        200 naming one field twice in different case and Content-Length in lower case
"""
import os
import socket
import threading


def answer(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return
        data += chunk
    path = data.split(b" ", 2)[1]
    if path == b"/spaced":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Fine: \t yes  \r\n"
                     b"X-Empty:\r\n\r\nhello")
    elif path == b"/interim":
        conn.sendall(b"HTTP/1.1 103 Early Hints\r\nX-Early: 1\r\nContent-Length: 99\r\n\r\n"
                     b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
    elif path == b"/cased":
        conn.sendall(b"HTTP/1.1 200 OK\r\ncontent-length: 5\r\nX-Twice: a\r\nx-TWICE: b\r\n"
                     b"\r\nhello")
    elif path == b"/cut_headers":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Le")
    else:
        conn.sendall(b"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n")


def handle(conn):
    try:
        answer(conn)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    parent = os.getppid()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    listener.settimeout(1.0)
    print(listener.getsockname()[1], flush=True)
    while os.getppid() == parent:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        conn.settimeout(10)
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
