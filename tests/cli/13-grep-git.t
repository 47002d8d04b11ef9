The pickaxes beside git's: on generated linear histories written to both,
in which every check-in changes one file only (so that no check-in moves a
string from one file to another), yot grep -S reports the check-ins git log
-S reports, and yot grep -G those of git log -G for the patterns that hold
no character special to git's regular expressions.

  $ export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
  $ git init -q g && yot init y >/dev/null
  $ cat > gen.py <<'PY'
  > import os, random, subprocess, sys
  > seed, steps = int(sys.argv[1]), int(sys.argv[2])
  > rng = random.Random(seed)
  > words = ["needle", "hay", "stack", "pin", "-- needle", "++needle;"]
  > files = {"a.txt": [], "dir/b.txt": [], "dirt.txt": []}
  > serial = 0
  > added = set()
  > def line():
  >     global serial
  >     serial += 1
  >     return "line %d %s\n" % (serial, " ".join(rng.sample(words, rng.randint(0, 2))))
  > for step in range(steps):
  >     name = rng.choice(sorted(files))
  >     text = files[name]
  >     before = list(text)
  >     for _ in range(rng.randint(1, 3)):
  >         op = rng.random()
  >         if op < 0.4 or not text:
  >             text.insert(rng.randint(0, len(text)), line())
  >         elif op < 0.7:
  >             text[rng.randrange(len(text))] = line()
  >         else:
  >             del text[rng.randrange(len(text))]
  >     if text == before:
  >         text.append(line())
  >     for root in ("g", "y"):
  >         os.makedirs(os.path.join(root, "dir"), exist_ok=True)
  >         with open(os.path.join(root, name), "w") as f:
  >             f.write("".join(text))
  >     msg = "s%d" % step
  >     env = dict(os.environ, GIT_AUTHOR_DATE="%d +0000" % (1767225600 + step),
  >                GIT_COMMITTER_DATE="%d +0000" % (1767225600 + step))
  >     subprocess.run(["git", "-C", "g", "add", name], check=True)
  >     subprocess.run(["git", "-C", "g", "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", msg],
  >                    check=True, env=env)
  >     if name not in added:
  >         added.add(name)
  >         subprocess.run(["yot", "add", name], cwd="y", check=True, stdout=subprocess.DEVNULL)
  >     subprocess.run(["yot", "commit", "-m", msg], cwd="y", check=True, stdout=subprocess.DEVNULL,
  >                    stderr=subprocess.DEVNULL, env=dict(os.environ, SOURCE_DATE_EPOCH=str(1767225600 + step)))
  > PY
  $ export USER=tester
  $ python3 gen.py 7 40

The check-ins each reports, by comment.

  $ (cd y && yot log --long current | awk '{print substr($2, 1, 12), $5}') | sort > names
  $ ynames() { (cd y && yot grep "$1" -- "$2" $3 | cut -d' ' -f1) | sort | join - names | awk '{print $2}' | sort; }
  $ gnames() { git -C g log --format=%s "$1" "$2" ${3:+-- "$3"} | sort; }
  $ for p in needle hay stack pin "-- needle" "++needle;" "ne"; do
  >   for path in "" a.txt dir dirt.txt; do
  >     cmp <(ynames -S "$p" $path) <(gnames -S "$p" $path) || echo "-S '$p' $path differs"
  >     case $p in *+*) continue;; esac
  >     cmp <(ynames -G "$p" $path) <(gnames -G "$p" $path) || echo "-G '$p' $path differs"
  >   done
  > done
  $ ynames -S needle | wc -l | awk '$1 > 5 {print "some reported"}'
  some reported
  $ ynames -G needle dir | wc -l | awk '$1 > 0 {print "some reported"}'
  some reported

Without the per-path change index every check-in is compared through its
file lists: the lines are the same.

  $ cd y
  $ for p in needle hay "-- needle"; do for m in -S -G; do for path in "" a.txt dir dir/ dirt.txt; do
  >   cmp <(yot grep $m -- "$p" $path) <(YOT_NO_FILE_INDEX=1 yot grep $m -- "$p" $path) || echo "$m '$p' $path differs"
  > done; done; done
