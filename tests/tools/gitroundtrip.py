#!/usr/bin/env python3
"""Sends a Git repository through yot's stream reader and writer and back
into git: exports SRC with git fast-export, copies the stream with
yot-test-gitstream (the reader, then the writer), imports the copy with git
fast-import into an empty repository under WORK, and compares the two.

Every commit must come back with its own id, except those with a signature
or an encoding header (the export strips the one and re-encodes the other),
which must come back with their own tree. Prints a summary and the refs that
differ; exits 1 on any other difference.

Usage: gitroundtrip.py --git GIT --tool YOT_TEST_GITSTREAM [--strip-signed-commits] SRC WORK
"""
import argparse
import os
import subprocess
import sys


def run(git, repo, *args, stdin=None, stdout=subprocess.PIPE):
    r = subprocess.run([git, "-C", repo, *args], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.exit(f"gitroundtrip: git {' '.join(args)}: {r.stderr.decode(errors='replace')}")
    return r.stdout


def marks(path):
    out = {}
    with open(path) as f:
        for line in f:
            mark, oid = line.split()
            out[mark] = oid
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--git", required=True)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--strip-signed-commits", action="store_true")
    ap.add_argument("src")
    ap.add_argument("work")
    a = ap.parse_args()
    git, src, work = a.git, os.path.abspath(a.src), os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    exported, copied = os.path.join(work, "exported.stream"), os.path.join(work, "copied.stream")
    src_marks, dst_marks = os.path.join(work, "src.marks"), os.path.join(work, "dst.marks")
    dst = os.path.join(work, "dst.git")

    opts = ["--all", "--show-original-ids", "--mark-tags", "--signed-tags=strip", "--reencode=yes",
            "--use-done-feature", f"--export-marks={src_marks}"]
    if a.strip_signed_commits:
        opts.append("--signed-commits=strip")
    with open(exported, "wb") as f:
        run(git, src, "fast-export", *opts, stdout=f)
    with open(exported, "rb") as i, open(copied, "wb") as o:
        r = subprocess.run([a.tool, "copy"], stdin=i, stdout=o, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.exit(f"gitroundtrip: the copy failed: {r.stderr.decode(errors='replace')}")
    subprocess.run([git, "init", "-q", "--bare", dst], check=True)
    with open(copied, "rb") as i:
        run(git, dst, "fast-import", "--quiet", f"--export-marks={dst_marks}", stdin=i)

    before, after = marks(src_marks), marks(dst_marks)
    identical = same_tree = 0
    problems = []
    for mark, old in sorted(before.items()):
        if run(git, src, "cat-file", "-t", old).strip() != b"commit":
            continue
        new = after.get(mark)
        if new is None:
            problems.append(f"commit {old} ({mark}) did not come back")
            continue
        raw = run(git, src, "cat-file", "commit", old)
        header = raw.split(b"\n\n", 1)[0].split(b"\n")
        special = any(h.startswith((b"gpgsig", b"encoding ")) for h in header)
        if not special:
            if new == old:
                identical += 1
            else:
                problems.append(f"commit {old} came back as {new}")
        else:
            t_old = run(git, src, "rev-parse", old + "^{tree}").strip()
            t_new = run(git, dst, "rev-parse", new + "^{tree}").strip()
            if t_old == t_new:
                same_tree += 1
            else:
                problems.append(f"signed or encoded commit {old} came back with tree {t_new.decode()}")

    log = lambda repo: run(git, repo, "log", "--all", "--format=%H").split()
    n_src, n_dst = len(log(src)), len(log(dst))
    if n_src != n_dst:
        problems.append(f"{n_src} commits in the source, {n_dst} after the round trip")

    refs = lambda repo: dict(
        reversed(l.split(b" ", 1)) for l in run(git, repo, "for-each-ref", "--format=%(objectname) %(refname)").splitlines())
    r_src, r_dst = refs(src), refs(dst)
    differing = sorted(k.decode() for k in set(r_src) | set(r_dst) if r_src.get(k) != r_dst.get(k))

    print(f"commits {n_src}: {identical} with the same id, {same_tree} signed or encoded with the same tree")
    for ref in differing:
        print(f"ref differs: {ref}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
