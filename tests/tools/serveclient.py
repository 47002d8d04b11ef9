#!/usr/bin/env python3
"""A raw HTTP client for the serve transcripts (Python 3 stdlib only).

Sends one request to 127.0.0.1:PORT exactly as told and prints what came
back: "status N" (or "closed" when the connection ended without a reply),
then, with --headers, each reply header as "NAME: VALUE" in lower case;
the reply body goes to --out (decoded from the body container when the
reply says application/x-fossil and --raw is not given).

  serveclient.py PORT [options] [BODY]

BODY is a file whose bytes are the request message (plain text); it is
sent in the body container (a 4-byte big-endian length, then zlib) unless
--type says a plain media type (debug) or --raw-body is given. Options:
  --method M        request method (POST)
  --path P          request target (/xfer)
  --type T          Content-Type: fossil (default), debug, uncompressed,
                    none (no header) or the literal text to send
  --host H          Host header (127.0.0.1:PORT); "none" sends no Host
  --header 'N: V'   one more header line (repeatable)
  --no-length       no Content-Length header
  --length N        declare N as the length (the body is sent as it is)
  --cut N           send only the first N bytes of the body, declared as
                    the whole body
  --short N         declare the whole body, send only its first N bytes,
                    then end the sending half
  --expect          send "Expect: 100-continue" and the body only after the
                    interim reply, which is reported as "continue"
  --silent S        connect, send nothing, and report how many whole
                    seconds passed before the server closed ("dropped after
                    N s") or "still open" after S seconds
  --pause S         send the head and half the body, wait S seconds, then
                    send the rest
  --ready FILE      create FILE once connected (with --silent) or once
                    half the body is sent (with --pause)
  --raw-body        send BODY's bytes unchanged
  --out FILE        where the reply body goes (default: nowhere)
  --headers         print the reply headers
  --tls CAFILE      speak TLS, verifying the server's certificate for
                    127.0.0.1 against CAFILE (through a TLS front); the
                    sending half is then never ended on its own, since a
                    TLS connection cannot be half-closed
"""
import argparse
import socket
import ssl
import struct
import sys
import time
import zlib


def container(message):
    return struct.pack(">I", len(message)) + zlib.compress(message, 9)


def read_reply(sock):
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except (ConnectionResetError, ssl.SSLError, socket.timeout):
            break
        if not chunk:
            break
        data += chunk
    return data


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("port", type=int)
    ap.add_argument("body", nargs="?")
    ap.add_argument("--method", default="POST")
    ap.add_argument("--path", default="/xfer")
    ap.add_argument("--type", default="fossil")
    ap.add_argument("--host")
    ap.add_argument("--header", action="append", default=[])
    ap.add_argument("--no-length", action="store_true")
    ap.add_argument("--length", type=int)
    ap.add_argument("--cut", type=int)
    ap.add_argument("--short", type=int)
    ap.add_argument("--expect", action="store_true")
    ap.add_argument("--silent", type=float)
    ap.add_argument("--pause", type=float)
    ap.add_argument("--ready")
    ap.add_argument("--raw-body", action="store_true")
    ap.add_argument("--out")
    ap.add_argument("--headers", action="store_true")
    ap.add_argument("--tls")
    a = ap.parse_args()

    sock = socket.create_connection(("127.0.0.1", a.port), timeout=30)
    if a.tls:
        ctx = ssl.create_default_context(cafile=a.tls)
        sock = ctx.wrap_socket(sock, server_hostname="127.0.0.1")
    if a.silent is not None:
        start = time.monotonic()
        if a.ready:
            open(a.ready, "w").close()
        sock.settimeout(a.silent)
        try:
            got = sock.recv(1)
            print("dropped after %d s%s" % (int(time.monotonic() - start), "" if not got else " with data"))
        except socket.timeout:
            print("still open")
        except (ConnectionResetError, ssl.SSLError):
            print("dropped after %d s" % int(time.monotonic() - start))
        return 0

    message = open(a.body, "rb").read() if a.body else b""
    types = {
        "fossil": "application/x-fossil",
        "debug": "application/x-fossil-debug",
        "uncompressed": "application/x-fossil-uncompressed",
    }
    ctype = types.get(a.type, a.type)
    body = message if a.raw_body or a.type in ("debug", "uncompressed") else container(message)
    if a.cut is not None:
        body = body[: a.cut]
    declared = len(body)
    if a.short is not None:
        body = body[: a.short]
    if a.length is not None:
        declared = a.length

    lines = ["%s %s HTTP/1.1" % (a.method, a.path)]
    if a.host != "none":
        lines.append("Host: %s" % (a.host or "127.0.0.1:%d" % a.port))
    if a.type != "none":
        lines.append("Content-Type: %s" % ctype)
    if not a.no_length:
        lines.append("Content-Length: %d" % declared)
    if a.expect:
        lines.append("Expect: 100-continue")
    lines.extend(a.header)
    head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    sock.sendall(head)
    if a.expect:
        interim = b""
        while b"\r\n\r\n" not in interim:
            chunk = sock.recv(1)
            if not chunk:
                break
            interim += chunk
        first = interim.split(b"\r\n", 1)[0].decode("latin-1")
        if first.startswith("HTTP/1.1 100"):
            print("continue")
        else:
            # A final reply came instead of the interim one.
            reply = interim + read_reply(sock)
            return report(reply, a)
    if a.pause is not None:
        half = len(body) // 2
        sock.sendall(body[:half])
        if a.ready:
            open(a.ready, "w").close()
        time.sleep(a.pause)
        body = body[half:]
    try:
        sock.sendall(body)
    except (BrokenPipeError, ConnectionResetError):
        pass
    if (a.short is not None or a.length is not None) and not a.tls:
        sock.shutdown(socket.SHUT_WR)
    return report(read_reply(sock), a)


def report(reply, a):
    if not reply:
        print("closed")
        return 0
    head, _, body = reply.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    print("status %s" % parts[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
        if a.headers:
            print("%s: %s" % (name.strip().lower(), value.strip()))
    if headers.get("content-length") is not None and int(headers["content-length"]) != len(body):
        print("length mismatch: declared %s, got %d" % (headers["content-length"], len(body)))
    if a.out:
        if headers.get("content-type") == "application/x-fossil" and body:
            (n,) = struct.unpack(">I", body[:4])
            body = zlib.decompress(body[4:])
            if len(body) != n:
                print("container length mismatch")
        open(a.out, "wb").write(body)
    return 0


if __name__ == "__main__":
    sys.exit(main())
