#!/usr/bin/env python3
"""Checks a table of expectations on one sync session that
tests/tools/syncproxy.py recorded, reading every message through
synccheck.py.

  clonecheck.py KIND DIR

DIR holds the exchanges of one session (NNNN.req, NNNN.reply, NNNN.type
and NNNN.cookie, in the order of NNNN); KIND says what the session was:
"clone" (anonymous), "clone-login" (logged in), "pull" or "push". Each
expectation that does not hold prints one line; the exit status is 0
when all hold.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def listing(path, plain):
    args = [sys.executable, os.path.join(HERE, "synccheck.py")] + (["--plain"] if plain else []) + [path]
    r = subprocess.run(args, capture_output=True)
    if r.returncode != 0:
        raise SystemExit("unreadable: %s" % os.path.basename(path))
    # "card N OPERATOR ..." -> "OPERATOR ..."
    return [line.split(" ", 2)[2] for line in r.stdout.decode("latin-1").splitlines() if line.startswith("card ")]


def exchanges(d):
    out = []
    for name in sorted(n for n in os.listdir(d) if n.endswith(".req")):
        stem = os.path.join(d, name[:-4])
        kind = open(stem + ".type").read()
        cookie = open(stem + ".cookie").read() if os.path.exists(stem + ".cookie") else ""
        out.append((listing(stem + ".req", False), listing(stem + ".reply", "x-fossil-uncompressed" in kind), cookie))
    return out


def has(cards, word):
    return any(c == word or c.startswith(word + " ") for c in cards)


def main():
    kind, d = sys.argv[1], sys.argv[2]
    ex = exchanges(d)
    if not ex:
        print("no exchanges")
        return 1
    req0, _, cookie0 = ex[0]
    table = []
    if kind.startswith("clone"):
        table += [
            (has(req0, "pragma client-version"), "the first request announces the client's version"),
            (has(req0, "clone 3 1"), "the first request is 'clone 3 1'"),
            (not has(req0, "login") and not cookie0, "the first request carries no login"),
            (any(has(r, "cfile") for _, r, _ in ex), "the replies carry cfile cards"),
            (any(has(r, "clone_seqno") for _, r, _ in ex), "the replies carry clone_seqno"),
        ]
        if kind == "clone-login":
            table.append((len(ex) > 1 and all(has(q, "login") or "x-f-l-c=" in c for q, _, c in ex[1:]),
                          "every request after the first carries the login"))
    elif kind == "pull":
        table += [(all(has(q, "pull") for q, _, _ in ex), "every request carries a pull card"),
                  (any(has(q, "igot") for q, _, _ in ex), "the requests carry igot cards")]
    elif kind == "push":
        table += [(all(has(q, "push") for q, _, _ in ex), "every request carries a push card"),
                  (any(has(q, "file") for q, _, _ in ex), "the requests carry file cards")]
    else:
        print("unknown kind %s" % kind)
        return 2
    faults = [what for ok, what in table if not ok]
    for f in faults:
        print("%s: %s" % (kind, f))
    print("%s: %d exchanges, %d of %d expectations hold" % (kind, len(ex), len(table) - len(faults), len(table)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
