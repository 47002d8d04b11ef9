A push and a sync against a peer that announces version 22800 and asks
for a check-in bearing sub-manifests: the artifact is withheld, the verb
says how many and exits 1 after the session; the sync has still stored
what it received. The peer is scripted (tests/tools/syncpeer.py), stopped
by its pid.

  $ set -o pipefail
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY YOT_PASSWORD
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT
  $ mkfifo pin
  $ python3 "$TESTDIR/../tools/syncpeer.py" < pin > peer.out & peer=$!; pids="$pids $peer"
  $ exec 7>pin
  $ for i in $(seq 200); do grep -qs port peer.out && break; sleep 0.05; done
  $ S=http://127.0.0.1:$(sed -n 's/^port //p' peer.out)
  $ hex() { python3 -c 'import sys; print(sys.stdin.buffer.read().hex())'; }
  $ line() { for i in $(seq 200); do test $(wc -l < $S_OUT) -ge $1 && break; sleep 0.05; done; sed -n $1p $S_OUT; }
  $ S_OUT=$PWD/peer.out
  $ frames() { python3 "$TESTDIR/../tools/storedump.py" .yot | grep -c 'kind 1 '; }

A repository whose second check-in is written with sub-manifests.

  $ yot init -q b && cd b
  $ for i in $(seq 30); do echo $i > f$i; done && yot add -q . && yot commit -q --no-sync --user bob -m files
  $ yot submanifest enable --k 2 >/dev/null 2>&1
  $ echo x >> f1 && yot commit -q --no-sync --user bob -m tree
  $ H=$(yot log --long -n 1 trunk | cut -d' ' -f2)

The peer announces 22800 and asks for it; a second reply is empty.

  $ ask=$(printf 'pragma server-version 22800 20250101 000000\ngimme %s\n' $H | hex)
  $ echo "rounds push $ask,." >&7 && line 2
  ok
  $ yot push $S/rounds/push 2>&1 | sed "s#$S#S#"
  yot push: 1 artifacts were withheld: Fossil version 2.29 or later required for sub-manifests.
  [1]

The same for a sync whose peer also sends one new artifact: it is stored
although the verb fails.

  $ body=$(python3 -c 'import hashlib; c = b"from the peer\n"
  > print("file %s %d" % (hashlib.sha3_256(c).hexdigest(), len(c)))')
  $ give=$( { printf 'pragma server-version 22800 20250101 000000\ngimme %s\n%s\n' $H "$body"; printf 'from the peer\n'; } | hex)
  $ echo "rounds sync $give,." >&7 && line 3
  ok
  $ n=$(frames)
  $ yot sync $S/rounds/sync 2>&1 | sed "s#$S#S#"
  yot sync: 1 artifacts were withheld: Fossil version 2.29 or later required for sub-manifests.
  [1]
  $ echo $(( $(frames) - n ))
  1

Stopped by its pid.

  $ exec 7>&-; kill $peer 2>/dev/null; wait $peer 2>/dev/null; true
