A consumer of the frames feed polls between commits, a shun recorded
without a rewrite and a pack that reclaims it: it starts over from 0
exactly when the feed says so (status 4), never receives an artifact twice
in one generation, and ends holding every artifact of the final store.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000 YOT_CONFIG=$PWD/global
  $ cat > consumer.py <<'EOF'
  > import hashlib, json, os, subprocess, sys
  > state_file, repo = sys.argv[1], sys.argv[2]
  > st = json.load(open(state_file)) if os.path.exists(state_file) else {"since": None, "gen": 0, "held": {}}
  > def poll():
  >     args = ["yot", "frames", "-R", repo]
  >     if st["since"] is not None:
  >         args += ["--since=" + st["since"], "--verify=" + st["token"]]
  >     p = subprocess.run(args, capture_output=True)
  >     return p.returncode, p.stdout, p.stderr
  > rc, out, err = poll()
  > if rc == 4:
  >     print("told to re-read:", err.decode().strip())
  >     st.update(since=None, gen=st["gen"] + 1, held={})
  >     rc, out, err = poll()
  > assert rc in (0, 3), (rc, err)
  > got, at = 0, 0
  > while out.startswith(b"artifact ", at):
  >     eol = out.index(b"\n", at)
  >     _, name, size = out[at:eol].split()
  >     data = out[eol + 1:eol + 1 + int(size)]
  >     assert out[eol + 1 + int(size):eol + 2 + int(size)] == b"\n"
  >     assert hashlib.sha3_256(data).hexdigest() == name.decode()
  >     assert name.decode() not in st["held"], "twice in one generation"
  >     st["held"][name.decode()] = len(data)
  >     got += 1
  >     at = eol + 2 + int(size)
  > _, cursor, token = out[at:].decode().split()
  > assert out[at:].endswith(b"\n") and out[at:].count(b"\n") == 1
  > st.update(since=cursor, token=token)
  > json.dump(st, open(state_file, "w"))
  > print("status %d, %d new, holding %d, generation %d" % (rc, got, len(st["held"]), st["gen"]))
  > EOF
  $ T=$PWD && poll() { python3 $T/consumer.py $T/state $T/r; }

  $ yot init -q r && cd r && poll
  status 3, 0 new, holding 0, generation 0
  $ for i in 1 2 3; do seq 1 100 | sed "s/^$i\$/x/" > a; echo $i > b$i; yot add -q .; yot commit -q -m c$i; cp a ../a$i; poll; done
  status 0, 3 new, holding 3, generation 0
  status 0, 3 new, holding 6, generation 0
  status 0, 3 new, holding 9, generation 0
  $ poll
  status 3, 0 new, holding 9, generation 0

A shun row alone moves no byte: the cursor stays valid and nothing is
retracted. The pack that reclaims the shunned bytes makes the consumer
start over; the shunned blob (a version of a file no longer checked out)
is no longer in what it holds.

  $ B2=$(python3 -c 'import hashlib; print(hashlib.sha3_256(open("../a1","rb").read()).hexdigest())')
  $ yot-test-seed shun . $B2 && poll
  status 3, 0 new, holding 9, generation 0
  $ echo 4 > b4 && yot add -q b4 && yot commit -q -m c4 && poll
  status 0, 2 new, holding 11, generation 0
  $ yot pack > /dev/null && poll
  told to re-read: yot frames: cursor invalid: the cursor names artifacts this store does not hold; re-read from --since=0
  status 0, 10 new, holding 10, generation 1
  $ echo 5 > b5 && yot add -q b5 && yot commit -q -m c5 && poll && poll
  status 0, 2 new, holding 12, generation 1
  status 3, 0 new, holding 12, generation 1

What it holds is the final store, every artifact once.

  $ yot frames --since=0 | grep '^artifact ' | cut -d' ' -f2 | sort > ../final
  $ python3 -c 'import json; print("\n".join(sorted(json.load(open("../state"))["held"])))' | cmp - ../final
  $ grep -c $B2 ../final
  0
  [1]
