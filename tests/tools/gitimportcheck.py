#!/usr/bin/env python3
"""Checks a yot import of a Git repository against git itself, commit by
commit, through the import map that `yot import-git --provenance` keeps.

For every commit of SRC (every ref's history) and the check-in the map
pairs it with:
  - the check-in lists the files git lists (gitlinks excepted), each with
    git's bytes, and executable and link entries where git has modes
    100755 and 120000 (`yot ls --size`, the bytes from one `yot frames`);
  - its parents are the check-ins of git's parents, in git's order
    (`yot info -F json`), and `yot log --long` of each head walks them in
    the order that follows from git's parents, showing the message bytes
    (re-encoded to UTF-8 where the commit has an encoding header), the
    attributed identity's name and its time in UTC;
  - the map's author and committer are git's, byte for byte;
and every branch and tag of SRC resolves in yot to the check-in of the
commit git's ref names, the primary branch also as trunk (or under its
own name when SRC has a branch named trunk too).

With --export DIR (an export-git of DEST into DIR), also: every commit C
of SRC has an image E in DIR (through the map and DIR's export state);
E's tree is C's tree without its gitlinks, E's parents are the images of
C's parents in order, `git fsck --strict` passes on DIR, and along every
branch DIR mirrors, `git log --format=%H%n%T` of both sides shows the
same trees in the same order.

Prints a few summary lines, then one line per disagreement; exits 1 on
any disagreement.

With --export-only as well, only the map and the export are checked.

Usage: gitimportcheck.py --git GIT --yot YOT [--attribution committer|author]
                         [--default-branch NAME] [--export DIR [--export-only]] SRC DEST
"""
import argparse
import datetime
import json
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gitroundtrip import run  # noqa: E402


# ---- git's side ---------------------------------------------------------------

def batch(git, repo, oids):
    """The objects named by `oids` through one `git cat-file --batch`:
    oid -> (type, bytes)."""
    oids = list(dict.fromkeys(oids))
    if not oids:
        return {}
    r = subprocess.run([git, "-C", repo, "cat-file", "--batch"], input=b"".join(o.encode() + b"\n" for o in oids),
                       capture_output=True, check=True)
    out, at, objs = r.stdout, 0, {}
    for oid in oids:
        nl = out.index(b"\n", at)
        head = out[at:nl].split()
        if len(head) != 3:
            sys.exit(f"gitimportcheck: git cat-file: {out[at:nl].decode(errors='replace')}")
        size = int(head[2])
        objs[oid] = (head[1].decode(), out[nl + 1:nl + 1 + size])
        at = nl + 1 + size + 1
    return objs


def identity(line):
    """An author/committer/tagger value: name, e-mail, epoch, minutes east."""
    lt = line.rindex(b"<")
    gt = line.index(b">", lt)
    when, zone = line[gt + 1:].split()
    minutes = int(zone[1:3]) * 60 + int(zone[3:5])
    return {"name": line[:lt].rstrip(b" "), "email": line[lt + 1:gt], "timestamp": int(when),
            "timezone_offset_minutes": -minutes if zone[:1] == b"-" else minutes}


class Commit:
    def __init__(self, oid, raw):
        self.oid = oid
        head, _, body = raw.partition(b"\n\n")
        self.parents, self.encoding, self.signed = [], None, False
        for line in head.split(b"\n"):
            key, _, value = line.partition(b" ")
            if key == b"tree":
                self.tree = value.decode()
            elif key == b"parent":
                self.parents.append(value.decode())
            elif key == b"author":
                self.author = identity(value)
            elif key == b"committer":
                self.committer = identity(value)
            elif key == b"encoding":
                self.encoding = value.decode()
            elif key in (b"gpgsig", b"gpgsig-sha256"):
                self.signed = True
        # What git fast-export --reencode=yes hands on: the message in UTF-8
        # when the commit names its encoding, else its bytes as they are.
        self.message = body.decode(self.encoding).encode() if self.encoding else body


def git_tree(git, repo, commit):
    """path -> (mode, oid) of a commit's whole tree, gitlinks included."""
    out = run(git, repo, "ls-tree", "-r", "-z", "--full-tree", commit)
    files = {}
    for entry in filter(None, out.split(b"\0")):
        meta, _, path = entry.partition(b"\t")
        mode, _, oid = meta.split(b" ")
        files[path] = (mode.decode(), oid.decode())
    return files


def git_refs(git, repo):
    """ref name -> the commit it names (annotated tags peeled); symbolic
    refs, which git fast-export leaves out, are left out."""
    out = run(git, repo, "for-each-ref", "--format=%(refname)%00%(objectname)%00%(*objectname)%00%(symref)")
    refs = {}
    for line in out.splitlines():
        name, oid, peeled, symref = line.split(b"\0")
        if not symref:
            refs[name] = (peeled or oid).decode()
    return refs


# ---- yot's side ---------------------------------------------------------------

def yot(tool, dest, *args, stdin=None):
    r = subprocess.run([tool, *args, "-R", dest], input=stdin, capture_output=True)
    if r.returncode != 0:
        sys.exit(f"gitimportcheck: yot {' '.join(args)}: exit {r.returncode}: {r.stderr.decode(errors='replace')}")
    return r.stdout


def frames(tool, dest):
    """Every stored artifact, verified by yot against its name: name -> bytes."""
    out, at, arts = yot(tool, dest, "frames"), 0, {}
    while not out.startswith(b"cursor ", at):
        nl = out.index(b"\n", at)
        word, name, size = out[at:nl].split(b" ")
        assert word == b"artifact", out[at:nl]
        size = int(size)
        arts[name.decode()] = out[nl + 1:nl + 1 + size]
        at = nl + 1 + size + 1
    return arts


def unescape_controls(shown):
    """A name as ls shows it back to bytes: "\\n", "\\r" and "\\xHH" stand for
    the control bytes (a check-in holds no backslash in a path)."""
    out, i = bytearray(), 0
    while i < len(shown):
        if shown[i:i + 1] == b"\\":
            if shown[i + 1:i + 2] == b"x":
                out.append(int(shown[i + 2:i + 4], 16))
                i += 4
                continue
            out.append({b"n": 10, b"r": 13}[shown[i + 1:i + 2]])
            i += 2
            continue
        out.append(shown[i])
        i += 1
    return bytes(out)


CARD_ESCAPES = {b"0": b"\0", b"\\": b"\\", b"f": b"\f", b"n": b"\n", b"r": b"\r", b"s": b" ", b"t": b"\t",
                b"v": b"\v"}


def decode_card(text):
    out, i = bytearray(), 0
    while i < len(text):
        if text[i:i + 1] == b"\\" and i + 1 < len(text):
            out += CARD_ESCAPES.get(text[i + 1:i + 2], text[i + 1:i + 2])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return bytes(out)


def p_card(manifest):
    """The parents a check-in's manifest names, in its order."""
    for line in manifest.split(b"\n"):
        if line.startswith(b"P "):
            return line[2:].decode().split(" ")
    return []


def map_text(value):
    """A text field of the import map: a JSON string, or {"bytes": HEX} for
    bytes that are not UTF-8."""
    if isinstance(value, dict) and set(value) == {"bytes"}:
        return bytes.fromhex(value["bytes"])
    if isinstance(value, str):
        return value.encode("utf-8", "surrogateescape")
    raise ValueError(f"not a text field: {value!r}")


def map_identity(value):
    return {"name": map_text(value["name"]), "email": map_text(value["email"]), "timestamp": value["timestamp"],
            "timezone_offset_minutes": value["timezone_offset_minutes"]}


def read_map(dest):
    commits, refs = {}, {}
    with open(os.path.join(dest, ".yot-import-map.jsonl"), "rb") as f:
        for line in f:
            rec = json.loads(line)
            if rec["kind"] == "commit":
                commits[rec["oid"]] = rec
            elif rec["kind"] in ("ref", "tag"):
                refs[map_text(rec["source"])] = rec
    return commits, refs


def read_refs_file(dest):
    with open(os.path.join(dest, "refs"), "rb") as f:
        lines = f.read().split(b"\n")
    assert lines[0] == b"# yot packed-refs v1" and lines[-1] == b"", lines[:1]
    return dict(line.rsplit(b" ", 1) for line in lines[1:-1])


def log_order(start, parents):
    """The order `yot log` walks: depth-first, a check-in's first parent and
    its whole ancestry before its second parent, each check-in once."""
    order, seen, stack = [], set(), [start]
    while stack:
        n = stack.pop()
        if n in seen:
            continue
        seen.add(n)
        order.append(n)
        stack.extend(p for p in reversed(parents[n]) if p not in seen)
    return order


def utc(epoch):
    return datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")


def canonical(ref):
    """A ref's tag name in yot: its prefix mapped, empty and "." components
    dropped."""
    for git_prefix, prefix in ((b"refs/heads/", b"sym-heads/"), (b"refs/tags/", b"sym-tags/"),
                               (b"refs/", b"sym-refs/")):
        if ref.startswith(git_prefix):
            return prefix + b"/".join(c for c in ref[len(git_prefix):].split(b"/") if c not in (b"", b"."))
    raise ValueError(ref)


# ---- the export's side --------------------------------------------------------

def export_records(export):
    """check-in name -> Git object id, from DIR's export state."""
    with open(os.path.join(export, ".yot-export-state", "state"), "rb") as f:
        b = f.read()
    assert b[:8] == b"YOTGXPRT", "not an export state"
    at = 8 + 2 + 8 + 8 + 8 + 4 + 1 + 1
    at += 1 + b[at]  # the project code
    (n,) = struct.unpack_from("<Q", b, at)
    at += 8
    records = {}
    for _ in range(n):
        h = b[at + 1:at + 1 + b[at]].decode()
        at += 1 + b[at] + 8
        oid = b[at + 1:at + 1 + b[at]].decode()
        at += 1 + b[at]
        kind = b[at]
        at += 1
        if kind == 0:
            records[h] = oid
    return records


def tree_without_gitlinks(git, src, commit, files):
    """C's tree, or the tree it has without its gitlink entries, written
    into SRC's objects through a temporary index."""
    links = [p for p, (mode, _) in files.items() if mode == "160000"]
    if not links:
        return commit.tree
    with tempfile.TemporaryDirectory() as scratch:
        env = dict(os.environ, GIT_INDEX_FILE=os.path.join(scratch, "index"))
        subprocess.run([git, "-C", src, "read-tree", commit.oid], env=env, check=True)
        subprocess.run([git, "-C", src, "update-index", "--force-remove", "-z", "--stdin"],
                       input=b"".join(p + b"\0" for p in links), env=env, check=True)
        t = subprocess.run([git, "-C", src, "write-tree"], env=env, check=True, capture_output=True).stdout
    return t.strip().decode()


def check_export(a, src, commits, by_oid, trees, problems):
    export = os.path.abspath(a.export)
    image = export_records(export)
    exported = {}
    for c in commits.values():
        e = image.get(by_oid[c.oid])
        if e is None:
            problems.append(f"commit {c.oid}: check-in {by_oid[c.oid]} has no exported commit")
        else:
            exported[c.oid] = e
    objs = batch(a.git, export, exported.values())
    want_tree = {}
    for oid, e in exported.items():
        c = commits[oid]
        want_tree[oid] = tree_without_gitlinks(a.git, src, c, trees[oid])
        ec = Commit(e, objs[e][1])
        if ec.tree != want_tree[oid]:
            problems.append(f"commit {oid}: exported as {e} with tree {ec.tree}, want {want_tree[oid]}")
        want_parents = [exported.get(p, "?") for p in c.parents]
        if ec.parents != want_parents:
            problems.append(f"commit {oid}: exported as {e} with parents {ec.parents}, want {want_parents}")
    r = subprocess.run([a.git, "-C", export, "fsck", "--strict", "--no-progress"], capture_output=True)
    if r.returncode != 0 or r.stdout or r.stderr:
        problems.append(f"git fsck --strict on the export: {(r.stdout + r.stderr).decode(errors='replace')}")

    # Along each mirrored branch, the same trees in the same order. Two
    # commits of the source that came out as one check-in are one exported
    # commit: the source's walk is taken with each check-in once.
    src_refs, dst_refs = git_refs(a.git, src), git_refs(a.git, export)
    primary, trunk = primary_names(a, src, src_refs)
    walk = lambda repo, r: run(a.git, repo, "log", "--format=%H%n%T", r).decode().split()
    branches = 0
    for ref in sorted(dst_refs):
        name = ref[len(b"refs/heads/"):]
        source = b"refs/heads/" + (primary if name == trunk else name)
        if source not in src_refs:
            problems.append(f"the export has {ref.decode(errors='replace')}, which no branch of the source gives")
            continue
        ours, seen = [], set()
        for h in walk(src, source)[0::2]:
            if by_oid[h] not in seen:
                seen.add(by_oid[h])
                ours.append(want_tree[h])
        if walk(export, ref)[1::2] != ours:
            problems.append(f"{ref.decode(errors='replace')}: the export's trees differ from "
                            f"{source.decode(errors='replace')}'s")
        branches += 1
    if not problems:
        print(f"export: {len(exported)} commits mirrored with their trees and parents; git fsck --strict passes")
        print(f"branches showing the source's trees in order: {branches}")


def primary_names(a, src, refs):
    """The primary branch's Git name and its name in yot: trunk, unless the
    source has another branch named trunk."""
    if a.default_branch:
        primary = a.default_branch.encode()
    else:
        primary = run(a.git, src, "symbolic-ref", "-q", "HEAD").strip()[len(b"refs/heads/"):]
    return primary, (b"trunk" if primary == b"trunk" or b"refs/heads/trunk" not in refs else primary)


# ---- the check ----------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--git", required=True)
    ap.add_argument("--yot", required=True)
    ap.add_argument("--attribution", choices=("committer", "author"), default="committer")
    ap.add_argument("--default-branch")
    ap.add_argument("--export")
    ap.add_argument("--export-only", action="store_true", help="with --export, leave out the checks of yot's side")
    ap.add_argument("src")
    ap.add_argument("dest")
    a = ap.parse_args()
    src, dest = os.path.abspath(a.src), os.path.abspath(a.dest)
    problems = []

    oids = run(a.git, src, "rev-list", "--all").decode().split()
    commits = {o: Commit(o, raw) for o, (_, raw) in batch(a.git, src, oids).items()}
    trees = {o: git_tree(a.git, src, o) for o in oids}
    blobs = batch(a.git, src, (oid for t in trees.values() for mode, oid in t.values() if mode != "160000"))

    map_commits, map_refs = read_map(dest)
    by_oid = {}
    for c in commits.values():
        rec = map_commits.get(c.oid)
        if rec is None:
            problems.append(f"commit {c.oid}: not in the import map")
            continue
        by_oid[c.oid] = rec["yot"]
        for role in ("author", "committer"):
            if map_identity(rec[role]) != getattr(c, role):
                problems.append(f"commit {c.oid}: the map's {role} is {map_identity(rec[role])}, "
                                f"git's {getattr(c, role)}")
    for oid in set(map_commits) - set(commits):
        problems.append(f"the map names commit {oid}, which the source does not hold")
    if problems:
        return report(problems)
    if a.export_only:
        check_export(a, src, commits, by_oid, trees, problems)
        return report(problems)

    # One git commit stands for each check-in; all commits of one check-in
    # must agree on what it holds.
    checkins = {}
    for c in commits.values():
        checkins.setdefault(by_oid[c.oid], c)
    parents = {h: [by_oid[p] for p in c.parents] for h, c in checkins.items()}
    for c in commits.values():
        if [by_oid[p] for p in c.parents] != parents[by_oid[c.oid]]:
            problems.append(f"commit {c.oid}: shares check-in {by_oid[c.oid]} with a commit of other parents")

    # Files, modes and bytes.
    stored = frames(a.yot, dest)
    perm = {"100644": b"-", "100755": b"x", "120000": b"l"}
    for h, c in checkins.items():
        want = {p: e for p, e in trees[c.oid].items() if e[0] != "160000"}
        got = {}
        for line in yot(a.yot, dest, "ls", "--size", h).split(b"\n")[:-1]:
            name, size, p, shown = line.split(b" ", 3)
            got[unescape_controls(shown)] = (name.decode(), int(size), p)
        if sorted(got) != sorted(want):
            problems.append(f"commit {c.oid}: yot ls lists {sorted(set(got) ^ set(want))} unlike git")
            continue
        for path, (mode, oid) in want.items():
            name, size, p = got[path]
            data = blobs[oid][1]
            if p != perm[mode]:
                problems.append(f"commit {c.oid}: {path!r} has perm {p.decode()}, git's mode is {mode}")
            if stored.get(name) != data or size != len(data):
                problems.append(f"commit {c.oid}: {path!r} holds other bytes than git's blob {oid}")

    # Parents, as the check-ins record them; names of the refs.
    src_refs = git_refs(a.git, src)
    primary, trunk = primary_names(a, src, src_refs)
    names = list(checkins)
    wanted_names = {trunk: by_oid[src_refs[b"refs/heads/" + primary]]}
    for ref, target in src_refs.items():
        wanted_names[canonical(ref)[len(b"sym-"):]] = by_oid[target]
    names += [n.decode("utf-8", "surrogateescape") for n in wanted_names]
    info = [json.loads(line) for line in
            yot(a.yot, dest, "info", "-F", "json", "-", stdin="".join(n + "\n" for n in names).encode(
                "utf-8", "surrogateescape")).splitlines()]
    for h, rec in zip(names, info):
        if h in checkins:
            # The manifest's P card gives the order; info gives the primary
            # parent and the merged ones as a set.
            got = p_card(stored[h])
            if got != parents[h]:
                problems.append(f"commit {checkins[h].oid}: check-in {h} has parents {got}, want {parents[h]}")
            primary = [rec["parent"]] if rec["parent"] else []
            if primary != parents[h][:1] or sorted(rec["merge"]) != sorted(parents[h][1:]):
                problems.append(f"commit {checkins[h].oid}: yot info {h} gives parent {rec['parent']} and merges "
                                f"{rec['merge']}, want {parents[h]}")
        else:
            want = wanted_names[h.encode("utf-8", "surrogateescape")]
            if rec.get("hash") != want:
                problems.append(f"name {h!r} resolves to {rec.get('hash', rec.get('error'))}, want {want}")

    # The refs file: every ref of the source, canonical name -> check-in.
    want_refs = {canonical(r): by_oid[t] for r, t in src_refs.items()}
    got_refs = {k: v.decode() for k, v in read_refs_file(dest).items()}
    for k in sorted(set(want_refs) | set(got_refs)):
        if want_refs.get(k) != got_refs.get(k):
            problems.append(f"the refs file gives {k!r} as {got_refs.get(k)}, want {want_refs.get(k)}")

    # yot log from every head that no other head reaches: the walk order
    # git's parents give, and each check-in's message, user and time.
    heads = sorted(set(by_oid[t] for t in src_refs.values()))
    reached = set()
    for h in heads:
        reached.update(log_order(h, parents)[1:])
    walked = set()
    user_of = lambda c: (c.author if a.attribution == "author" else c.committer)
    for h in (h for h in heads if h not in reached):
        lines = yot(a.yot, dest, "log", "--long", h).split(b"\n")[:-1]
        got = [line.split(b" ", 4) for line in lines]
        order = [g[1].decode() for g in got]
        if order != log_order(h, parents):
            problems.append(f"yot log {h}: walks {order}, want {log_order(h, parents)}")
        for _, name, when, user, comment in got:
            c = checkins.get(name.decode())
            if c is None or name.decode() in walked:
                continue
            walked.add(name.decode())
            want_comment = c.message or b"git import"
            if decode_card(comment) != want_comment:
                problems.append(f"commit {c.oid}: comment {decode_card(comment)!r}, want {want_comment!r}")
            if decode_card(user) != user_of(c)["name"]:
                problems.append(f"commit {c.oid}: user {decode_card(user)!r}, want {user_of(c)['name']!r}")
            if when.decode() != utc(user_of(c)["timestamp"]):
                problems.append(f"commit {c.oid}: time {when.decode()}, want {utc(user_of(c)['timestamp'])}")
    for h in set(checkins) - walked:
        problems.append(f"check-in {h} of commit {checkins[h].oid}: no yot log of a head shows it")

    if problems:
        return report(problems)
    signed = sum(c.signed for c in commits.values())
    encoded = sum(c.encoding is not None for c in commits.values())
    print(f"commits {len(commits)} ({signed} signed, {encoded} with an encoding header), check-ins {len(checkins)}: "
          f"files, modes and bytes agree")
    print(f"parents, messages, users and times agree; refs {len(src_refs)} and trunk resolve to their commits")
    if a.export:
        check_export(a, src, commits, by_oid, trees, problems)
    return report(problems)


def report(problems):
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
