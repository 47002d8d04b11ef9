grep and its pickaxes take the content names of changed paths from the
per-path change index once a checked read of a check-in's file list has
agreed with it. On generated histories with branches, merges, removals,
returns to earlier contents and content holding a NUL byte (and time
that never goes back along a parent edge: where it does, which check-in a
version is shown under depends on the index), every answer is the one
given without the index, whatever state the index and the
proofs are in, and with versions the store lacks or has shunned.

  $ cat > gen.py <<'PY'
  > import os, random, subprocess, sys
  > rng = random.Random(int(sys.argv[1]))
  > steps = int(sys.argv[2])
  > words = ["needle", "hay", "-- needle", "++needle;", "NEEDLE"]
  > pool = ["a.txt", "dir/b.txt", "dir/sub/c.txt", "dirt.txt", "e.txt"]
  > def seed(*args):
  >     return subprocess.run(["yot-test-seed", *args], check=True, stdout=subprocess.PIPE,
  >                           text=True).stdout.strip()
  > def line():
  >     return "l%d %s\n" % (rng.randrange(1000), " ".join(rng.sample(words, rng.randint(0, 2))))
  > def write(files):
  >     for p in pool:
  >         if os.path.exists(p):
  >             os.remove(p)
  >     for p, text in files.items():
  >         os.makedirs(os.path.dirname(p) or ".", exist_ok=True)
  >         with open(p, "wb") as f:
  >             f.write(text)
  > state = {}   # check-in name -> {path: bytes}
  > names = []
  > tracked = set()
  > files = {}
  > head = None
  > clock = 0
  > for step in range(steps):
  >     # Time never goes back along a parent edge; some check-ins share a time.
  >     clock += rng.random() < 0.85
  >     args = ["--date", "2026-05-01T00:%02d:%02d" % (clock // 60, clock % 60), "--comment", "s%d" % step]
  >     r = rng.random()
  >     if names and r < 0.12:
  >         # a branch from an older check-in
  >         base = rng.choice(names)
  >         files = dict(state[base])
  >         args += ["--parent", base, "--branch", "b%d" % step]
  >     elif len(names) > 2 and r < 0.2:
  >         # a merge: some of the other side's files taken over
  >         other = rng.choice(names)
  >         for p, t in state[other].items():
  >             if rng.random() < 0.5:
  >                 files[p] = t
  >         args += ["--merge", other]
  >     for _ in range(rng.randint(1, 3)):
  >         p = rng.choice(pool)
  >         op = rng.random()
  >         if p in files and op < 0.12:
  >             del files[p]
  >         elif op < 0.2 and names:
  >             old = state[rng.choice(names)]
  >             if p in old:
  >                 files[p] = old[p]
  >         elif op < 0.23:
  >             files[p] = b"needle\0binary\n"
  >         else:
  >             lines = files.get(p, b"").decode("latin-1").splitlines(True)
  >             for _ in range(rng.randint(1, 3)):
  >                 k = rng.random()
  >                 if k < 0.5 or not lines:
  >                     lines.insert(rng.randint(0, len(lines)), line())
  >                 elif k < 0.8:
  >                     lines[rng.randrange(len(lines))] = line()
  >                 else:
  >                     del lines[rng.randrange(len(lines))]
  >             files[p] = "".join(lines).encode("latin-1").replace(b"\0", b"")
  >     if not files:
  >         files["a.txt"] = line().encode()
  >     write(files)
  >     gone = sorted(tracked - set(files))
  >     if gone:
  >         seed("untrack", ".", *gone)
  >     fresh = sorted(set(files) - tracked)
  >     if fresh:
  >         seed("track", ".", *fresh)
  >     tracked = set(files)
  >     kept = dict(files)
  >     if step == steps // 2:
  >         # a version never stored, and never met again
  >         lost = sorted(files)[0]
  >         files[lost] = kept[lost] + b"lost needle\n"
  >         write(files)
  >         args += ["--omit", lost]
  >     head = seed("commit", ".", *args)
  >     names.append(head)
  >     files = kept
  >     state[head] = dict(files)
  > PY
  $ runs() {
  >   local m p path
  >   for p in needle; do
  >     yot grep -S -- "-- $p"; echo "[$?]"
  >     yot grep -- "$p" a.txt; echo "[$?]"
  >     yot grep -c -- "$p" dir/b.txt e.txt; echo "[$?]"
  >     yot grep -l -n 3 -- "$p" a.txt dir/b.txt dir/sub/c.txt dirt.txt e.txt; echo "[$?]"
  >     yot grep -v --once -- "$p" dirt.txt; echo "[$?]"
  >     yot grep -i -- "$p" a.txt dir; echo "[$?]"
  >     for path in "" a.txt dir dir/ dirt.txt "dir/b.txt e.txt"; do
  >       yot grep -S -- "$p" $path; echo "[$?]"
  >     done
  >     for path in "" dir; do
  >       yot grep -G -- "$p" $path; echo "[$?]"
  >     done
  >     yot grep -S -n 2 -- "$p"; echo "[$?]"
  >   done 2>&1
  > }
  $ check() {
  >   YOT_NO_FILE_INDEX=1 runs > ../ref
  >   rm -f .yot-cache/gproof
  >   runs | cmp - ../ref || echo "differs on the first run"
  >   runs | cmp - ../ref || echo "differs with the proofs"
  >   python3 -c "
  > import sys; p='.yot-cache/finfo'; b=bytearray(open(p,'rb').read()); b[len(b)//2]^=0x55; open(p,'wb').write(b)"
  >   runs | cmp - ../ref || echo "differs with a damaged index"
  >   rm -f .yot-cache/finfo
  >   runs | cmp - ../ref || echo "differs without the index member"
  >   head -c 40 .yot-cache/gproof > g && mv g .yot-cache/gproof
  >   runs | cmp - ../ref || echo "differs with damaged proofs"
  > }
  $ recheck() {
  >   YOT_NO_FILE_INDEX=1 runs > ../ref
  >   runs | cmp - ../ref || echo "differs on the first run"
  > }

A history in which one version was never stored.

  $ yot init r3 >/dev/null && (cd r3 && python3 ../gen.py 3 40 && check)

The answers are not all empty, and some version could not be read.

  $ cd r3
  $ grep -c '^\[0\]' ../ref | awk '$1 > 8 {print "matches"}'
  matches
  $ grep -c 'could not be read' ../ref | awk '$1 > 0 {print "unreadable"}'
  unreadable

Once proven, no file list is read.

  $ for m in "" -S -G; do YOT_MANIFEST_READS=1 yot grep $m needle a.txt 2>&1 >/dev/null | grep reads; done
  manifest-reads: 0
  manifest-reads: 0
  manifest-reads: 0
  $ YOT_MANIFEST_READS=1 yot grep -G needle 2>&1 >/dev/null | grep reads
  manifest-reads: 0
  $ rm .yot-cache/gproof
  $ YOT_MANIFEST_READS=1 yot grep -S needle 2>&1 >/dev/null | grep reads | awk '$2 > 20 {print "read"}'
  read

A shunned version is counted like a missing one.

  $ yot grep -c needle a.txt 2>&1 >/dev/null | grep -o '^yot grep: [0-9]'
  yot grep: 1
  $ blob=$(yot grep -c needle a.txt 2>/dev/null | head -1 | cut -d' ' -f1)
  $ h=$(yot artifact "$blob" | awk '$1 == "F" && $2 == "a.txt" {print $3}')
  $ test -n "$h" && yot-test-seed shun . "$h"
  $ yot grep -c needle a.txt 2>&1 >/dev/null | grep -o '^yot grep: [0-9]'
  yot grep: 2
  $ recheck
