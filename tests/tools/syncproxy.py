#!/usr/bin/env python3
"""A recording HTTP proxy for sync sessions (Python 3 stdlib only).

  syncproxy.py UPSTREAM_HOST UPSTREAM_PORT DIR [--config-replace OLD NEW]

Listens on 127.0.0.1 on a free port and prints "port N" as its first line
of standard output. Every request is passed on unchanged (method, path,
headers, body) to the plain-HTTP server at UPSTREAM_HOST:UPSTREAM_PORT over
a new connection, and the answer is passed back unchanged. Each exchange is
recorded: DIR/NNNN.req holds the request body and DIR/NNNN.reply the reply
body as they travelled (NNNN counts from 0001), and DIR/NNNN.type the
reply's Content-Type. A request that carries a Cookie header has it in
DIR/NNNN.cookie (a login may travel there instead of in the body).

With --config-replace, every sync reply (application/x-fossil, framed or
uncompressed) travels changed: in the payload of each config card the bytes OLD become NEW and
the card's size is set to match (a peer that sends a row the server could
never have written). The recorded reply is the changed one.

Commands on standard input, one a line, each answered with one line:
  count  -> the number of exchanges recorded so far
End of standard input stops the proxy.
"""
import http.client
import http.server
import os
import sys
import re
import struct
import threading
import zlib

UPSTREAM = None
DIR = None
REPLACE = None
COUNT = 0
LOCK = threading.Lock()
HOP = {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "te", "trailer", "upgrade"}


def replace_in_config(plain):
    """The message `plain` with REPLACE applied inside config cards."""
    old, new = REPLACE
    out, at = [], 0
    card = re.compile(rb"config (\S+) (\d+)\n")
    while True:
        m = card.search(plain, at)
        if not m:
            out.append(plain[at:])
            break
        size = int(m.group(2))
        payload = plain[m.end():m.end() + size].replace(old, new)
        out.append(plain[at:m.start()])
        out.append(b"config %s %d\n" % (m.group(1), len(payload)) + payload)
        at = m.end() + size
    return b"".join(out)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):  # quiet
        pass

    def do_POST(self):
        global COUNT
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP}
        conn = http.client.HTTPConnection(UPSTREAM[0], UPSTREAM[1], timeout=60)
        try:
            conn.request(self.command, self.path, body=body, headers=headers)
            answer = conn.getresponse()
            reply = answer.read()
            status, reason, reply_headers = answer.status, answer.reason, answer.getheaders()
        except OSError:
            self.send_response(502)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        finally:
            conn.close()
        kind = dict((k.lower(), v) for k, v in reply_headers).get("content-type", "").lower()
        if REPLACE and kind == "application/x-fossil" and len(reply) > 4:
            plain = replace_in_config(zlib.decompress(reply[4:]))
            reply = struct.pack(">I", len(plain)) + zlib.compress(plain)
        elif REPLACE and kind == "application/x-fossil-uncompressed":
            reply = replace_in_config(reply)
        with LOCK:
            COUNT += 1
            stem = os.path.join(DIR, "%04d" % COUNT)
            with open(stem + ".req", "wb") as f:
                f.write(body)
            with open(stem + ".reply", "wb") as f:
                f.write(reply)
            if self.headers.get("Cookie"):
                with open(stem + ".cookie", "w") as f:
                    f.write(self.headers.get("Cookie"))
            with open(stem + ".type", "w") as f:
                f.write(dict((k.lower(), v) for k, v in reply_headers).get("content-type", ""))
        self.send_response(status, reason)
        for k, v in reply_headers:
            if k.lower() not in HOP and k.lower() != "content-length":
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    do_GET = do_POST


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False


def main():
    global UPSTREAM, DIR, REPLACE
    UPSTREAM = (sys.argv[1], int(sys.argv[2]))
    DIR = sys.argv[3]
    if len(sys.argv) == 7 and sys.argv[4] == "--config-replace":
        REPLACE = (sys.argv[5].encode(), sys.argv[6].encode())
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    print("port %d" % server.server_address[1], flush=True)
    for line in sys.stdin:
        if line.strip() == "count":
            with LOCK:
                print(COUNT, flush=True)
        else:
            print("unknown", flush=True)
    server.shutdown()
    server.server_close()


if __name__ == "__main__":
    main()
