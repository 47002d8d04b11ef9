#!/usr/bin/env python3
"""Makes real Git repositories with git's own commands, for the tests of the
Git import, export and stream round trip. Nothing it makes is committed: the
tests run it into a temporary directory.

Everything is deterministic (fixed names, e-mails and dates; no user or
system configuration is read) except the signatures, which a throwaway key
made in a temporary GNUPGHOME gives: signed commits and tags differ from run
to run.

Usage: mkgitrepos.py OUT [--git GIT] [--only NAME,...] [--linear N] [--wide N]
                      [--bigblobs N]

Repositories made under OUT:
  history   merges (one an octopus of three branches), renames, executable
            bits, symbolic links, a gitlink, empty commits, a root commit with
            an empty tree, annotated and lightweight tags, signed commits and
            a signed tag, a commit with an encoding header, a message and an
            author name of raw Latin-1 bytes without one, a non-UTF-8 file
            name, names with blanks, tabs, newlines, double quotes and leading
            dashes, a path of 4,000 bytes, and two sibling commits that differ
            only in e-mail and time zone
  importable (only when asked for) the history without the file name
            with a backslash, which no check-in may carry
  longpath  one commit holding a path of 5,000 bytes
  hostile   trees git's own commands refuse to make (entries "..", ".yot",
            ".yot-checkout", ".git", ".GIT" and an empty name), one branch
            each, committed with commit-tree
  linear    (with --linear N) N commits in a line, made by fast-import
  wide      (with --wide N) one commit of N files, made by fast-import
  bigblobs  (with --bigblobs N) the N commits of linear, every tenth of
            which also sets big.bin to 1 to 20 MB (cycling) of bytes from a
            seeded generator: 300 commits carry 265 MB
The signed objects (branch "signed", tag "v-signed") and the encoding
commit (branch "latin1-encoded") are leaves: nothing else descends from
them. Prints nothing; exits 1 with git's message when a command fails.
"""
import argparse
import os
import shutil
import subprocess
import sys

EPOCH = 1700000000  # every date counts up from here, one minute a commit


class Maker:
    def __init__(self, out, git):
        self.out = os.path.abspath(out)
        self.git = git
        self.when = EPOCH
        home = os.path.join(self.out, ".home")
        os.makedirs(home, exist_ok=True)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "LC_ALL": "C",
            "TZ": "UTC",
            "GIT_CONFIG_NOSYSTEM": "1",
            "GIT_CONFIG_GLOBAL": "/dev/null",
            "GIT_AUTHOR_NAME": "Ada Author",
            "GIT_AUTHOR_EMAIL": "ada@example.com",
            "GIT_COMMITTER_NAME": "Cy Committer",
            "GIT_COMMITTER_EMAIL": "cy@example.com",
            "GNUPGHOME": os.path.join(self.out, ".gnupg"),
        }

    def run(self, repo, *args, env=None, input=None):
        e = dict(self.env)
        if env:
            e.update(env)
        r = subprocess.run([self.git, *args], cwd=repo, env=e, input=input, capture_output=True)
        if r.returncode != 0:
            sys.stderr.buffer.write(b"mkgitrepos: git " + b" ".join(
                a if isinstance(a, bytes) else a.encode() for a in args) + b": " + r.stderr + r.stdout)
            sys.exit(1)
        return r.stdout

    def tick(self, zone="+0000"):
        self.when += 60
        return f"@{self.when} {zone}"

    def commit(self, repo, *args, env=None, zone="+0000"):
        d = self.tick(zone)
        e = {"GIT_AUTHOR_DATE": d, "GIT_COMMITTER_DATE": d}
        if env:
            e.update(env)
        self.run(repo, "commit", "-q", *args, env=e)

    def init(self, name, bare=False):
        repo = os.path.join(self.out, name)
        os.makedirs(repo)
        self.run(repo, "init", "-q", "-b", "main", *(["--bare"] if bare else []))
        return repo

    def write(self, repo, rel, data, mode=None):
        path = os.path.join(os.fsencode(repo), rel if isinstance(rel, bytes) else os.fsencode(rel))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(path, mode)

    def raw_commit(self, repo, author, message, zone="+0000"):
        """An empty commit on top of HEAD whose author name and message are
        the given bytes as they are: git commit would take bytes that are
        not UTF-8 for Latin-1 and convert them."""
        when = self.tick(zone)[1:].encode()
        tree = self.run(repo, "rev-parse", "HEAD^{tree}").strip()
        parent = self.run(repo, "rev-parse", "HEAD").strip()
        obj = (b"tree " + tree + b"\nparent " + parent + b"\nauthor " + author + b" <ada@example.com> " + when +
               b"\ncommitter Cy Committer <cy@example.com> " + when + b"\n\n" + message)
        oid = self.run(repo, "hash-object", "-t", "commit", "-w", "--stdin", input=obj).strip()
        self.run(repo, "update-ref", "HEAD", oid)

    def add_path(self, repo, path, data):
        """Adds a file to the index only: paths this long do not fit the file
        system's limit on a path."""
        blob = self.run(repo, "hash-object", "-w", "--stdin", input=data).strip()
        self.run(repo, "update-index", "--add", "--cacheinfo", b"100644," + blob + b"," + path)

    # ---- the repositories ----------------------------------------------------

    def history(self, name="history", backslash=True):
        r = self.init(name)
        self.run(r, "config", "core.quotepath", "false")
        # A root commit with the empty tree.
        self.commit(r, "--allow-empty", "-m", "root: the empty tree")

        self.write(r, "a.txt", b"alpha\n")
        self.write(r, "run.sh", b"#!/bin/sh\necho run\n", 0o755)
        os.symlink("a.txt", os.path.join(r, "link-to-a"))
        self.run(r, "add", "-A")
        self.commit(r, "-m", "files, an executable and a symbolic link")

        odd = [b"with blank.txt", b"tab\there", b"new\nline", b'quo"te', b"-leading-dash",
               b"--double-dash", b"back\\slash", b"latin-\xe9.txt", b"\xc3\xa9t\xc3\xa9.txt"]
        if not backslash:
            odd.remove(b"back\\slash")
        for i, name in enumerate(odd):
            self.write(r, name, b"odd %d\n" % i)
        # 4,000 bytes: directories of 199 bytes and a file name to fill up.
        long_path = b"/".join([b"d" * 199] * 19) + b"/"
        long_path += b"f" * (4000 - len(long_path))
        assert len(long_path) == 4000
        self.run(r, "add", "-A", "--", ".")
        self.add_path(r, long_path, b"deep\n")
        self.commit(r, "-m", "names with blanks, tabs, newlines, quotes, dashes; a long path")

        # A gitlink, without any network.
        self.run(r, "update-index", "--add", "--cacheinfo", "160000,0123456789abcdef0123456789abcdef01234567,sub")
        self.commit(r, "-m", "a submodule entry")

        self.run(r, "mv", "a.txt", "renamed.txt")
        self.commit(r, "-m", "rename a.txt")
        self.run(r, "update-index", "--chmod=-x", "run.sh")
        self.commit(r, "-m", "run.sh is no longer executable")
        self.commit(r, "--allow-empty", "-m", "an empty commit")

        # A message and an author name of raw Latin-1 bytes, no encoding header.
        self.raw_commit(r, b"J\xf6rg Latin", b"caf\xe9 au lait\n")
        base = self.run(r, "rev-parse", "HEAD").strip().decode()
        self.run(r, "tag", "light")

        # Three side branches, a plain merge and an octopus merge.
        for b in ("side1", "side2", "side3"):
            self.run(r, "checkout", "-q", "-b", b, base)
            self.write(r, f"{b}.txt", f"{b}\n".encode())
            self.run(r, "add", f"{b}.txt")
            self.commit(r, "-m", f"work on {b}")
        self.run(r, "checkout", "-q", "main")
        self.write(r, "main.txt", b"main\n")
        self.run(r, "add", "main.txt")
        self.commit(r, "-m", "work on main")
        d = self.tick()
        self.run(r, "merge", "-q", "--no-ff", "-m", "merge side1", "side1",
                 env={"GIT_AUTHOR_DATE": d, "GIT_COMMITTER_DATE": d})
        d = self.tick()
        self.run(r, "merge", "-q", "--no-ff", "-m", "octopus of side2 and side3", "side2", "side3",
                 env={"GIT_AUTHOR_DATE": d, "GIT_COMMITTER_DATE": d})
        d = self.tick()
        self.run(r, "tag", "-a", "v1", "-m", "version one", env={"GIT_COMMITTER_DATE": d})

        # Two siblings: same parent, tree, message, user name and second;
        # only e-mail and time zone differ.
        tip = self.run(r, "rev-parse", "HEAD").strip().decode()
        self.when += 60
        for b, email, zone in (("sib-a", "one@example.com", "+0000"), ("sib-b", "two@example.com", "+0200")):
            self.run(r, "checkout", "-q", "-b", b, tip)
            d = f"@{self.when} {zone}"
            self.run(r, "commit", "-q", "--allow-empty", "-m", "sibling",
                     env={"GIT_AUTHOR_DATE": d, "GIT_COMMITTER_DATE": d,
                          "GIT_AUTHOR_EMAIL": email, "GIT_COMMITTER_EMAIL": email})

        # A commit with an encoding header, on a leaf branch.
        self.run(r, "checkout", "-q", "-b", "latin1-encoded", tip)
        msg = os.path.join(self.out, ".msg")
        with open(msg, "wb") as f:
            f.write(b"encoded: na\xefve r\xe9sum\xe9\n")
        self.raw_commit(r, b"Fran\xe7ois", b"encoded: na\xefve r\xe9sum\xe9\n", zone="-0500")
        self.run(r, "config", "i18n.commitEncoding", "ISO-8859-1")
        self.commit(r, "--allow-empty", "-F", msg)
        self.run(r, "config", "--unset", "i18n.commitEncoding")
        os.unlink(msg)

        self.signed(r, tip)
        self.run(r, "checkout", "-q", "main")

    def importable(self):
        """The history without its one file name no check-in may carry (a
        backslash): the whole of it imports."""
        self.history("importable", backslash=False)

    def signed(self, r, tip):
        """Signed commits on the leaf branch "signed", a signed tag of `tip`."""
        gnupg = self.env["GNUPGHOME"]
        os.makedirs(gnupg, mode=0o700, exist_ok=True)
        genv = dict(self.env)
        keys = lambda: subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys"],
                                      env=genv, capture_output=True).stdout.decode()
        try:
            # One key for every history made in this run.
            out = keys()
            if "fpr:" not in out:
                subprocess.run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key",
                                "Yot Signer <signer@example.com>", "ed25519", "sign", "never"],
                               env=genv, check=True, capture_output=True)
                out = keys()
            fpr = next(l.split(":")[9] for l in out.splitlines() if l.startswith("fpr:"))
            self.run(r, "config", "user.signingkey", fpr)
            self.run(r, "checkout", "-q", "-b", "signed", tip)
            self.write(r, "signed.txt", b"signed\n")
            self.run(r, "add", "signed.txt")
            self.commit(r, "-S", "-m", "a signed commit")
            self.commit(r, "-S", "--allow-empty", "-m", "another signed commit")
            d = self.tick()
            self.run(r, "tag", "-s", "v-signed", "-m", "a signed tag", tip, env={"GIT_COMMITTER_DATE": d})
        finally:
            subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=genv, capture_output=True)

    def longpath(self):
        r = self.init("longpath")
        p = b"/".join([b"e" * 200] * 24) + b"/"
        p += b"g" * (5000 - len(p))
        assert len(p) == 5000
        self.add_path(r, p, b"too deep\n")
        self.commit(r, "-m", "a path of 5000 bytes")

    def hostile(self):
        r = self.init("hostile")
        blob = self.run(r, "hash-object", "-w", "--stdin", input=b"hostile\n").strip().decode()
        raw = bytes.fromhex(blob)
        for label, name in (("dotdot", b".."), ("dot-yot", b".yot"), ("dot-yot-checkout", b".yot-checkout"),
                            ("dot-git", b".git"), ("dot-git-upper", b".GIT"), ("empty-name", b"")):
            tree = b"100644 " + name + b"\0" + raw
            t = self.run(r, "hash-object", "-t", "tree", "--literally", "-w", "--stdin", input=tree).strip()
            d = self.tick()
            c = self.run(r, "commit-tree", t.decode(), "-m", f"a tree entry named {label}",
                         env={"GIT_AUTHOR_DATE": d, "GIT_COMMITTER_DATE": d}).strip()
            self.run(r, "update-ref", f"refs/heads/{label}", c.decode())

    def fast_import(self, name, stream):
        r = self.init(name, bare=True)
        self.run(r, "fast-import", "--quiet", input=stream)

    def linear(self, n):
        parts = []
        for i in range(1, n + 1):
            body = b"line %d\n" % i
            msg = b"commit %d\n" % i
            parts.append(b"commit refs/heads/main\nmark :%d\n" % i)
            parts.append(b"author Ada Author <ada@example.com> %d +0000\n" % (EPOCH + i))
            parts.append(b"committer Cy Committer <cy@example.com> %d +0000\n" % (EPOCH + i))
            parts.append(b"data %d\n%s" % (len(msg), msg))
            if i > 1:
                parts.append(b"from :%d\n" % (i - 1))
            parts.append(b"M 100644 inline file%d.txt\ndata %d\n%s\n" % (i % 100, len(body), body))
        self.fast_import("linear", b"".join(parts))

    def bigblobs(self, n):
        """As linear, with a large incompressible blob every tenth commit;
        the stream goes to fast-import as it is made, never held whole."""
        import random
        rng = random.Random(81)
        r = self.init("bigblobs", bare=True)
        p = subprocess.Popen([self.git, "fast-import", "--quiet"], cwd=r, env=self.env, stdin=subprocess.PIPE)
        for i in range(1, n + 1):
            body = b"line %d\n" % i
            msg = b"commit %d\n" % i
            p.stdin.write(b"commit refs/heads/main\nmark :%d\n" % i +
                          b"author Ada Author <ada@example.com> %d +0000\n" % (EPOCH + i) +
                          b"committer Cy Committer <cy@example.com> %d +0000\n" % (EPOCH + i) +
                          b"data %d\n%s" % (len(msg), msg) + (b"from :%d\n" % (i - 1) if i > 1 else b"") +
                          b"M 100644 inline file%d.txt\ndata %d\n%s\n" % (i % 100, len(body), body))
            if i % 10 == 0:
                big = rng.randbytes((1 + (i // 10 - 1) % 20) << 20)
                p.stdin.write(b"M 100644 inline big.bin\ndata %d\n" % len(big))
                p.stdin.write(big)
                p.stdin.write(b"\n")
        p.stdin.close()
        if p.wait() != 0:
            sys.stderr.write("mkgitrepos: git fast-import failed\n")
            sys.exit(1)

    def wide(self, n):
        parts = [b"commit refs/heads/main\nmark :1\n",
                 b"author Ada Author <ada@example.com> %d +0000\n" % EPOCH,
                 b"committer Cy Committer <cy@example.com> %d +0000\n" % EPOCH,
                 b"data 5\nwide\n"]
        for i in range(n):
            body = b"file %d\n" % i
            parts.append(b"M 100644 inline d%d/f%d\ndata %d\n%s\n" % (i % 100, i, len(body), body))
        self.fast_import("wide", b"".join(parts))


def main():
    ap = argparse.ArgumentParser(description="Makes real Git repositories for the tests.")
    ap.add_argument("out")
    ap.add_argument("--git", default="git")
    ap.add_argument("--only", default="history,longpath,hostile")
    ap.add_argument("--linear", type=int, default=0)
    ap.add_argument("--wide", type=int, default=0)
    ap.add_argument("--bigblobs", type=int, default=0)
    a = ap.parse_args()
    m = Maker(a.out, shutil.which(a.git) or a.git)
    sized = {"linear": a.linear, "wide": a.wide, "bigblobs": a.bigblobs}
    for name in filter(None, a.only.split(",")):
        if name in sized:  # sized shapes are made by their own options below
            if not sized[name]:
                ap.error(f"--only {name} needs --{name} N")
            continue
        getattr(m, name)()
    if a.linear:
        m.linear(a.linear)
    if a.wide:
        m.wide(a.wide)
    if a.bigblobs:
        m.bigblobs(a.bigblobs)
    shutil.rmtree(os.path.join(m.out, ".home"), ignore_errors=True)
    shutil.rmtree(os.path.join(m.out, ".gnupg"), ignore_errors=True)


if __name__ == "__main__":
    main()
