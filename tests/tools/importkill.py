#!/usr/bin/env python3
"""Kills `yot import-git` with SIGKILL at random moments and checks what a
killed import leaves: the destination is either absent or complete (it
opens, and every check-in, exported back to git, has its source commit's
tree), the source repository is exactly as it was (refs, HEAD, index, work
tree, `git fsck`), and an uninterrupted run afterwards succeeds.

The source is a generated history (a main line with a side branch merged
back every 40 commits, and a tag). A first, uninterrupted import measures
how long an import takes; round i is then killed after a delay drawn from
the i-th of ROUNDS equal slices of 1.2 times that, so that the kills fall
over every phase (preflight, ingest, pack, verify, publish) and past the end.

Usage: importkill.py --yot YOT --work DIR [--commits N] [--rounds R] [--seed S]
The environment variables YOT_IMPORT_KILL_COMMITS and YOT_IMPORT_KILL_ROUNDS,
when set, replace the defaults (for a bigger run by hand). Prints one line
per round; exits 1 on the first thing that does not hold.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import time

EPOCH = 1700000000
ENV = {
    "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
    "LC_ALL": "C",
    "TZ": "UTC",
    "GIT_CONFIG_NOSYSTEM": "1",
    "GIT_CONFIG_GLOBAL": "/dev/null",
}


def fail(msg):
    sys.exit(f"importkill: {msg}")


def run(argv, cwd, stdin=None, check=True):
    r = subprocess.run(argv, cwd=cwd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
    if check and r.returncode != 0:
        fail(f"{' '.join(argv)} exited {r.returncode}: {r.stderr.decode(errors='replace')}")
    return r


def make_source(work, commits):
    src = os.path.join(work, "src")
    run(["git", "init", "-q", "-b", "main", src], work)
    parts, mark, tip, t = [], 0, None, EPOCH

    def commit(ref, frm, merge, files, msg):
        nonlocal mark, t
        mark += 1
        t += 1
        parts.append(b"commit %s\nmark :%d\n" % (ref, mark))
        parts.append(b"author Ada Author <ada@example.com> %d +0000\n" % t)
        parts.append(b"committer Cy Committer <cy@example.com> %d +0000\n" % t)
        parts.append(b"data %d\n%s" % (len(msg), msg))
        if frm:
            parts.append(b"from :%d\n" % frm)
        if merge:
            parts.append(b"merge :%d\n" % merge)
        for path, body in files:
            parts.append(b"M 100644 inline %s\ndata %d\n%s" % (path, len(body), body))
        return mark

    for i in range(1, commits + 1):
        tip = commit(b"refs/heads/main", tip, None, [(b"d%d/f%d.txt" % (i % 7, i % 60), b"line %d\n" % i)],
                     b"commit %d\n" % i)
        if i % 40 == 0:
            side = commit(b"refs/heads/side", tip, None, [(b"side.txt", b"side %d\n" % i)], b"side %d\n" % i)
            tip = commit(b"refs/heads/main", tip, side, [], b"merge %d\n" % i)
    parts.append(b"reset refs/tags/v1\nfrom :%d\n" % tip)
    run(["git", "fast-import", "--quiet"], src, stdin=b"".join(parts))
    run(["git", "reset", "-q", "--hard", "main"], src)
    return src


def source_state(src):
    out = [run(["git", "for-each-ref"], src).stdout, run(["git", "symbolic-ref", "HEAD"], src).stdout,
           run(["git", "rev-parse", "HEAD"], src).stdout, run(["git", "status", "--porcelain"], src).stdout,
           run(["git", "fsck", "--no-progress", "--full"], src).stdout]
    with open(os.path.join(src, ".git", "index"), "rb") as f:
        out.append(f.read())
    return out


def trees(repo):
    """Each commit's committer time and tree, sorted: the generated times are
    all distinct, so this pairs every commit with its tree."""
    log = run(["git", "log", "--all", "--format=%ct %T"], repo).stdout.decode()
    return sorted(log.split("\n"))


def check_complete(yot, work, dest, expected):
    names = sorted(n for n in os.listdir(dest) if n != ".yot-cache")
    want = [".yot", ".yot-checkout", ".yot-import-map.jsonl", "refs"]
    if names != want:
        fail(f"{dest} holds {names}")
    run([yot, "ls", "trunk"], dest)
    mirror = dest + "-git"
    run(["git", "init", "-q", "--bare", mirror], work)
    run([yot, "export-git", "--quiet", dest, mirror], work)
    if trees(mirror) != expected:
        fail(f"{dest}: the exported check-ins do not carry the source's trees")
    shutil.rmtree(mirror)


def import_argv(yot, dest):
    return [yot, "import-git", "src", dest, "--provenance", "--quiet"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--yot", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--commits", type=int, default=100)
    ap.add_argument("--rounds", type=int, default=8)
    ap.add_argument("--seed", type=int, default=None)
    a = ap.parse_args()
    commits = int(os.environ.get("YOT_IMPORT_KILL_COMMITS", a.commits))
    rounds = int(os.environ.get("YOT_IMPORT_KILL_ROUNDS", a.rounds))
    seed = a.seed if a.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    yot = os.path.abspath(a.yot)
    work = os.path.abspath(a.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    print(f"importkill: seed {seed}, {commits} commits, {rounds} rounds")

    src = make_source(work, commits)
    before = source_state(src)
    expected = trees(src)

    started = time.monotonic()
    run(import_argv(yot, "probe"), work)
    duration = time.monotonic() - started
    check_complete(yot, work, os.path.join(work, "probe"), expected)
    shutil.rmtree(os.path.join(work, "probe"))

    for i in range(rounds):
        delay = duration * 1.2 * (i + rng.random()) / rounds
        dest = f"dst{i}"
        child = subprocess.Popen(import_argv(yot, dest), cwd=work, env=ENV, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            status = child.wait(timeout=delay)
        except subprocess.TimeoutExpired:
            # The import and its git children: the whole session this
            # script made.
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            status = child.wait()
        path = os.path.join(work, dest)
        present = os.path.exists(path)
        if present:
            check_complete(yot, work, path, expected)
            shutil.rmtree(path)
        if source_state(src) != before:
            fail(f"round {i}: the source repository changed")
        # A killed run leaves its staging directory; nothing reads it.
        for n in os.listdir(work):
            if n.startswith(".yot-tmp-import-"):
                shutil.rmtree(os.path.join(work, n))
        print(f"round {i}: kill due after {delay:.2f}s (exit {status}): "
              + ("destination complete" if present else "no destination"))

    run(import_argv(yot, "final"), work)
    check_complete(yot, work, os.path.join(work, "final"), expected)
    if source_state(src) != before:
        fail("the source repository changed")
    print("importkill: every round left nothing or a complete destination; the last run succeeded")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
