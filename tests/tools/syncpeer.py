#!/usr/bin/env python3
"""A scripted HTTP peer for the sync transport tests (Python 3 stdlib only).

Listens on 127.0.0.1 on a free port and prints "port N" as its first line of
standard output. Each request is answered by what its path says (below) and
recorded. Commands on standard input, one a line, each answered with one
line on standard output:
  log    -> a JSON list of the requests recorded since the last "clear":
            {"path", "client_port", "headers": [[name, value], ...],
             "raw_head", "body_plain"} (body_plain: the request's body
             container unpacked, in hexadecimal, or null when it is not one)
  clear  -> "ok"
  rounds NAME HEX,HEX,...
         -> "ok": the replies of /rounds/NAME and /raw/NAME, one per
            request in turn ("." for an empty reply); once they are used
            up, every further request gets an empty reply
End of standard input stops the peer.

Paths (HOST below is the request's Host header, SCHEME its X-Forwarded-Proto
header or http):
  /ok/...             200 application/x-fossil, the request's plain text
                      back in a body container
  /media/KIND         200 with the request's plain text back, labelled:
                      fossil, mixedcase ("Application/X-Fossil; charset=x"),
                      debug and uncompressed (plain body), none (no
                      Content-Type) and html ("text/html"; container)
  /hops/N             N > 0: 302 to SCHEME://HOST/hops/N-1; N = 0: as /ok
  /loc/CODE/URL       status CODE with Location: URL (percent-decoded)
  /noloc              302 without Location
  /basic              200 as /ok when an Authorization header came, else
                      401 with WWW-Authenticate: Basic realm="yot"
  /basic-then/URL     401 Basic without Authorization, else 302 to URL
  /always401/KIND     401 every time: basic, digest or none (challenge)
  /status/CODE        that status, empty body
  /biglength          200 announcing Content-Length 600000000, 16 bytes sent
  /endless            200 chunked, chunks without end
  /cut/length         Content-Length 1000, 500 bytes, then the connection closes
  /cut/chunked        one chunk, then the connection closes
  /body/HEX           200 application/x-fossil with these bytes as body
  /bomb/DECLARED/N    200 a container of N zero bytes declaring DECLARED
  /close              closes the connection without a reply
  /rounds/NAME        200 application/x-fossil, the next scripted reply of
                      NAME in a body container
  /raw/NAME           200 application/x-fossil, the next scripted reply of
                      NAME as the body itself
Any other path is a 404.
"""
import http.server
import json
import socket
import struct
import sys
import threading
import urllib.parse
import zlib

LOG = []
LOG_LOCK = threading.Lock()
SCRIPTS = {}


def next_scripted(name):
    with LOG_LOCK:
        queue = SCRIPTS.get(name, [])
        return queue.pop(0) if queue else b""


def container(plain, declared=None):
    n = len(plain) if declared is None else declared
    return struct.pack(">I", n) + zlib.compress(plain)


def unpack(body):
    if len(body) < 4:
        return None
    try:
        return zlib.decompress(body[4:])
    except zlib.error:
        return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):  # quiet
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        plain = unpack(body)
        record = {
            "path": self.path,
            "client_port": self.client_address[1],
            "headers": [[k, v] for k, v in self.headers.items()],
            "raw_head": self.requestline + "\r\n" + str(self.headers),
            "body_plain": None if plain is None else plain.hex(),
        }
        with LOG_LOCK:
            LOG.append(record)
        try:
            self.route(plain if plain is not None else b"")
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    do_GET = do_POST

    def reply(self, status, body=b"", ctype="application/x-fossil", extra=()):
        self.send_response(status)
        if ctype is not None:
            self.send_header("Content-Type", ctype)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def route(self, plain):
        parts = self.path.split("/")[1:]
        head = parts[0] if parts else ""
        host = self.headers.get("Host", "")
        if head == "ok" or self.path == "/":
            self.reply(200, container(plain))
        elif head == "media":
            kind = parts[1]
            if kind == "fossil":
                self.reply(200, container(plain))
            elif kind == "mixedcase":
                self.reply(200, container(plain), "Application/X-Fossil; charset=x")
            elif kind == "debug":
                self.reply(200, plain, "application/x-fossil-debug")
            elif kind == "uncompressed":
                self.reply(200, plain, "application/x-fossil-uncompressed")
            elif kind == "none":
                self.reply(200, container(plain), None)
            else:
                self.reply(200, container(plain), "text/html")
        elif head == "hops":
            n = int(parts[1])
            if n == 0:
                self.reply(200, container(plain))
            else:
                scheme = self.headers.get("X-Forwarded-Proto", "http")
                self.reply(302, b"", None,
                           [("Location", "%s://%s/hops/%d" % (scheme, host, n - 1))])
        elif head == "loc":
            target = urllib.parse.unquote("/".join(parts[2:]))
            self.reply(int(parts[1]), b"moved", "text/plain", [("Location", target)])
        elif head == "noloc":
            self.reply(302, b"", None)
        elif head == "basic":
            if self.headers.get("Authorization"):
                self.reply(200, container(plain))
            else:
                self.reply(401, b"who?", "text/plain", [("WWW-Authenticate", 'Basic realm="yot"')])
        elif head == "basic-then":
            if self.headers.get("Authorization"):
                target = urllib.parse.unquote("/".join(parts[1:]))
                self.reply(302, b"", None, [("Location", target)])
            else:
                self.reply(401, b"", None, [("WWW-Authenticate", 'Basic realm="yot"')])
        elif head == "always401":
            extra = {"basic": [("WWW-Authenticate", 'Basic realm="yot"')],
                     "digest": [("WWW-Authenticate", 'Digest realm="yot", nonce="1"')],
                     "none": []}[parts[1]]
            self.reply(401, b"no", "text/plain", extra)
        elif head == "status":
            self.reply(int(parts[1]), b"", "text/plain")
        elif head == "biglength":
            self.send_response(200)
            self.send_header("Content-Type", "application/x-fossil")
            self.send_header("Content-Length", "600000000")
            self.end_headers()
            self.wfile.write(b"\0" * 16)
            self.wfile.flush()
            self.close_connection = True
        elif head == "endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/x-fossil-uncompressed")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"%x\r\n" % 65536 + b"x" * 65536 + b"\r\n"
            while True:
                self.wfile.write(chunk)
        elif head == "cut":
            self.send_response(200)
            self.send_header("Content-Type", "application/x-fossil-uncompressed")
            if parts[1] == "length":
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b"y" * 500)
            else:
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                self.wfile.write(b"10\r\n" + b"z" * 16 + b"\r\n")
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
        elif head == "body":
            self.reply(200, bytes.fromhex(parts[1]))
        elif head == "bomb":
            self.reply(200, container(b"\0" * int(parts[2]), int(parts[1])))
        elif head == "rounds":
            self.reply(200, container(next_scripted(parts[1])))
        elif head == "raw":
            self.reply(200, next_scripted(parts[1]))
        elif head == "close":
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
        else:
            self.reply(404, b"", "text/plain")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False


def main():
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                     daemon=True).start()
    print("port %d" % server.server_address[1], flush=True)
    for line in sys.stdin:
        cmd = line.strip()
        if cmd == "log":
            with LOG_LOCK:
                print(json.dumps(LOG), flush=True)
        elif cmd == "clear":
            with LOG_LOCK:
                LOG.clear()
            print("ok", flush=True)
        elif cmd.startswith("rounds "):
            _, name, replies = (cmd + " ").split(" ", 2)
            items = [b"" if h == "." else bytes.fromhex(h) for h in replies.strip().split(",") if h]
            with LOG_LOCK:
                SCRIPTS[name] = items
            print("ok", flush=True)
        else:
            print("unknown", flush=True)
    server.shutdown()
    server.server_close()


if __name__ == "__main__":
    main()
