#!/usr/bin/env python3
"""An HTTP proxy that cuts a request half-way (Python 3 stdlib only).

  cutproxy.py UPSTREAM_PORT PASS [reply]

Listens on 127.0.0.1 on a free port and prints "port N" as its first line
of standard output. The first PASS requests are passed on whole to the
plain-HTTP server at 127.0.0.1:UPSTREAM_PORT (a new connection each) and
their answers passed back. The next request is cut: its head and half of
its body go to the upstream, then the proxy prints "held" and waits for a
line on standard input before it closes both connections without an
answer. Every later request is cut at once the same way.

With "reply" the next request is passed whole instead and its answer is
throttled: the proxy reads the answer's head and at most 64 KiB of its
body (through a small receive buffer, so that the upstream is left
blocked in the middle of sending it), passes those on, prints "held" and
waits for a line on standard input; then it passes on whatever else the
upstream sends until the upstream closes, and closes the client. A test
kills the upstream while it is held to see an answer cut short by the
server's death.
"""
import socket
import sys
import threading

UP = int(sys.argv[1])
PASS = int(sys.argv[2])
THROTTLE = len(sys.argv) > 3 and sys.argv[3] == "reply"
HELD_BODY = 65536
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
            if THROTTLE and n == PASS + 1:
                throttled(client, head + body)
                return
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


def throttled(client, request):
    """Passes `request` on and holds its answer part-way (see above)."""
    up = socket.socket()
    up.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    up.connect(("127.0.0.1", UP))
    with up:
        up.sendall(request)
        got = b""
        while b"\r\n\r\n" not in got:
            chunk = up.recv(4096)
            if not chunk:
                break
            got += chunk
        head_end = got.find(b"\r\n\r\n") + 4
        while len(got) < head_end + HELD_BODY:
            chunk = up.recv(min(4096, head_end + HELD_BODY - len(got)))
            if not chunk:
                break
            got += chunk
        client.sendall(got)
        print("held", flush=True)
        sys.stdin.readline()
        while True:
            try:
                chunk = up.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            client.sendall(chunk)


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
