#!/usr/bin/env python3
"""Adds landings to a generated history, in a yot store and a git repository
holding the same trunk (the histories of bench/pack_vs_git.sh).

  landing_gen.py YOT SEED YOT_DIR GIT_DIR LANDINGS

For each of LANDINGS branches b0000, b0001, ...: one check-in off the trunk
tip that rewrites one file, in both systems. In the store also, in this
order: one landing opener per branch (target the trunk tip), then ten replies per
landing (comments; every tenth landing is rejected by its last reply) mixed
with ten other forum posts per landing (ordinary threads, one opener and
nine replies each). Prints the id of the landing of b{LANDINGS/2}.
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import time

yot, seed, ydir, gdir, count = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])


def stamp(epoch, ms=0):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(epoch)) + ".%03d" % ms


def finish(text):
    """The artifact with its Z card."""
    return text + "Z " + hashlib.md5(text.encode()).hexdigest() + "\n"


def name(artifact):
    return hashlib.sha3_256(artifact.encode()).hexdigest()


def forum(when, user, body, title=None, root=None, replied=None):
    t = "D " + when + "\n"
    if root:
        t += "G " + root + "\n"
    if title:
        t += "H " + title.replace(" ", "\\s") + "\n"
    if replied:
        t += "I " + replied + "\n"
    t += "U " + user + "\n"
    t += "W %d\n%s\n" % (len(body.encode()), body)
    return finish(t)


tip_name = subprocess.run([yot, "info", "tip"], cwd=ydir, check=True, capture_output=True,
                          text=True).stdout.split("\n")[0].strip()
tip = subprocess.run([yot, "artifact", tip_name, "--raw"], cwd=ydir, check=True, capture_output=True).stdout.decode()
flines = [l for l in tip.splitlines() if l.startswith("F ")]
git_tip = subprocess.run(["git", "-C", gdir, "rev-parse", "trunk"], check=True, capture_output=True,
                         text=True).stdout.strip()

out = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(ydir)))
seq = 0


def emit(artifact):
    global seq
    with open(os.path.join(out, "%07d" % seq), "w") as f:
        f.write(artifact)
    seq += 1


fast = []
branch_epoch = 1788000000  # after the generated trunk
for i in range(count):
    k = i % len(flines)
    path = flines[k].split(" ")[1]
    content = "/* rewritten on branch b%04d */\nint b%04d(void) { return %d; }\n" % (i, i, i)
    emit(content)
    files = list(flines)
    files[k] = "F %s %s" % (path, name(content))
    ci = "C landing\\sbranch\\s%d\nD %s\n" % (i, stamp(branch_epoch + i)[:19])
    ci += "\n".join(files) + "\n"
    ci += "P %s\nT *branch * b%04d\nT *sym-b%04d *\nU dev\n" % (tip_name, i, i)
    emit(finish(ci))
    msg = "landing branch %d\n" % i
    fast.append("commit refs/heads/b%04d\ncommitter dev <dev@example.org> %d +0000\ndata %d\n%sfrom %s\n"
                "M 100644 inline %s\ndata %d\n%s\n" % (i, branch_epoch + i, len(msg), msg, git_tip, path,
                                                      len(content), content))

post_epoch = branch_epoch + 86400
ids = []
for i in range(count):
    # The generated check-ins carry no branch tag: the landings target the
    # trunk tip by its name.
    body = "yot-landing: 1\nbranch: b%04d\ntarget: %s\n\nWhy branch %d should land.\n" % (i, tip_name, i)
    a = forum(stamp(post_epoch + i), "dev%d" % (i % 7), body, title="Land b%04d" % i)
    ids.append(name(a))
    emit(a)
t = post_epoch + count
for i in range(count):
    other = None
    for r in range(10):
        t += 1
        body = "Remark %d on landing %d.\nA second line.\n" % (r, i)
        if r == 9 and i % 10 == 0:
            body = "yot-landing-state: rejected\n\nnot this one\n"
        emit(forum(stamp(t), "rev%d" % (r % 5), body, root=ids[i], replied=ids[i]))
        if r == 0:
            other = forum(stamp(t), "chat", "An ordinary thread %d.\n" % i, title="Thread %d" % i)
            emit(other)
            other = name(other)
        else:
            emit(forum(stamp(t), "chat", "Reply %d in thread %d.\n" % (r, i), root=other, replied=other))

subprocess.run([seed, "put-dir", ydir, out], check=True)
for f in os.listdir(out):
    os.unlink(os.path.join(out, f))
os.rmdir(out)
subprocess.run(["git", "-C", gdir, "fast-import", "--quiet"], input="".join(fast).encode(), check=True)
print(ids[count // 2])
