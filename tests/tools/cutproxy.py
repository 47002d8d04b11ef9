#!/usr/bin/env python3
"""An HTTP proxy that cuts a request half-way (Python 3 stdlib only).

  cutproxy.py UPSTREAM_PORT PASS

Listens on 127.0.0.1 on a free port and prints "port N" as its first line
of standard output. The first PASS requests are passed on whole to the
plain-HTTP server at 127.0.0.1:UPSTREAM_PORT (a new connection each) and
their answers passed back. The next request is cut: its head and half of
its body go to the upstream, then the proxy prints "held" and waits for a
line on standard input before it closes both connections without an
answer. Every later request is cut at once the same way.
"""
import socket
import sys
import threading

UP = int(sys.argv[1])
PASS = int(sys.argv[2])
COUNT = 0
LOCK = threading.Lock()


def read_message(sock, buf):
    """One HTTP message (head and Content-Length body) from sock; None at end."""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            return None, buf
        buf += chunk
    head, rest = buf.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    return (head + b"\r\n\r\n", rest[:length]), rest[length:]


def serve(client):
    global COUNT
    buf = b""
    with client:
        while True:
            msg, buf = read_message(client, buf)
            if msg is None:
                return
            head, body = msg
            with LOCK:
                COUNT += 1
                n = COUNT
            up = socket.create_connection(("127.0.0.1", UP))
            with up:
                if n <= PASS:
                    up.sendall(head + body)
                    reply, _ = read_message(up, b"")
                    if reply is None:
                        return
                    client.sendall(reply[0] + reply[1])
                    continue
                up.sendall(head + body[: len(body) // 2])
                if n == PASS + 1:
                    print("held", flush=True)
                    sys.stdin.readline()
                return


def main():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    print("port %d" % s.getsockname()[1], flush=True)
    while True:
        c, _ = s.accept()
        threading.Thread(target=serve, args=(c,), daemon=True).start()


if __name__ == "__main__":
    main()
