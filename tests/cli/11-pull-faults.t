yot pull against peers that fail it: a connection cut half-way through a
reply, a peer that closes without answering, one answering garbage, one
declaring a 600 MiB body, one sending an artifact whose bytes do not match
its name. Each is one clear line and exit 1, the store stays byte for byte
as it was, and the next pull against a healthy server completes. Every
server is stopped by its pid, and nothing listens at the end.

  $ set -o pipefail
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY YOT_PASSWORD
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT

A served repository, and a scripted peer (tests/tools/syncpeer.py).

  $ yot init -q a && cd a
  $ printf 'a1\n' > a.txt && yot-test-seed track . a.txt
  $ A1=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-01T09:00:00 --comment root)
  $ cd ..
  $ (cd a && exec yot serve --port 0) 2> serve.err & serve=$!; pids="$pids $serve"
  $ for i in $(seq 400); do grep -qs listening serve.err && break; sleep 0.05; done
  $ U=http://127.0.0.1:$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' serve.err)/
  $ mkfifo pin
  $ python3 "$TESTDIR/../tools/syncpeer.py" < pin > peer.out & peer=$!; pids="$pids $peer"
  $ exec 7>pin
  $ for i in $(seq 200); do grep -qs port peer.out && break; sleep 0.05; done
  $ S=http://127.0.0.1:$(sed -n 's/^port //p' peer.out)
  $ container() { python3 -c 'import struct,sys,zlib
  > p = sys.stdin.buffer.read(); sys.stdout.write((struct.pack(">I", len(p)) + zlib.compress(p)).hex())'; }
  $ mismatch=$(python3 -c 'import hashlib,sys
  > h = hashlib.sha3_256(b"the real bytes\n").hexdigest(); c = b"other bytes\n"
  > sys.stdout.buffer.write(b"file %s %d\n" % (h.encode(), len(c)) + c)' | container)
  $ garbage=$(printf 'this is not a card\n' | container)

Each fault, with the store compared after it.

  $ yot init -q b && cd b && cp .yot ../b.before
  $ for path in cut/length cut/chunked close biglength body/00000010ffffffffffff body/$garbage body/$mismatch; do
  >   yot pull $S/$path 2>&1 | sed "s#$S#S#;s#/body/[0-9a-f]*#/body/HEX#"; echo "exit $?"; cmp .yot ../b.before
  > done
  yot pull: the connection to S/cut/length was lost before the reply was complete
  exit 1
  yot pull: the connection to S/cut/chunked was lost before the reply was complete
  exit 1
  yot pull: cannot connect to S/close
  exit 1
  yot pull: the peer's reply exceeded the size limit
  exit 1
  yot pull: the peer sent a malformed reply
  exit 1
  yot pull: the peer sent a fatal protocol error
  exit 1
  yot pull: a received artifact failed verification
  exit 1

The next pull against the healthy server completes.

  $ yot pull $U | sed 's/127\.0\.0\.1:[0-9]*/127.0.0.1:P/'
  pull from http://127.0.0.1:P/: received 2 artifacts in 2 rounds

Stopped by their pids; nothing listens.

  $ kill $serve $peer; exec 7>&-; wait $serve $peer 2>/dev/null; true
