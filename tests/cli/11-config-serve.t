yot config pull against a real yot serve on a free loopback port: the
shun rows of a served repository adopted, a second pull adopting none,
a row naming an artifact held here held back until --force, the user
area answered with no rows (serve answers only the shun area), and the
user rows of a scripted peer merged or adopted with the store made
owner-only. Every server is stopped by its pid, and nothing listens at
the end.

  $ set -o pipefail
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY YOT_PASSWORD
  $ umask 022
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT
  $ card() { printf 'config %s %d\n%s\n' "$1" "$(printf %s "$2" | wc -c)" "$2"; }
  $ P() { sed "s/127\.0\.0\.1:$port/127.0.0.1:P/g"; }

A served repository with one check-in, and a repository that pulls it.

  $ yot init -q a && cd a
  $ printf 'a1\n' > a.txt && yot-test-seed track . a.txt
  $ A1=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-01T09:00:00 --comment root)
  $ cd .. && cp -r a d
  $ (cd a && exec yot serve --port 0) 2> serve.err & serve=$!; pids="$pids $serve"
  $ for i in $(seq 400); do grep -qs listening serve.err && break; sleep 0.05; done
  $ port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' serve.err)
  $ U=http://127.0.0.1:$port/
  $ yot init -q c && cd c && yot pull $U | P
  pull from http://127.0.0.1:P/: received 2 artifacts in 2 rounds
  $ cd ..

Then two shun rows on the served side: one for an artifact it does not
hold, one for the check-in itself (adopted there by force).

  $ E64=$(printf 'e%.0s' $(seq 64))
  $ { card /shun "1700000100 '$E64' scom 'spam'"; card /shun "1700000101 '$A1' scom 'taken down'"; } > rows
  $ yot config import rows -R a
  shun: 1 row added; 1 in the table
  yot config: not adopting the shun row for .*: this repository holds it (re)
  yot config: 1 shun row held back; --force adopts it
  [1]
  $ yot config import rows -R a --force
  shun: 2 rows added; 2 in the table

A fresh repository adopts both rows; the second pull adopts none.

  $ yot init -q b && cd b
  $ yot config pull shun $U 2>&1 | P
  shun: 2 new rows adopted
  $ yot config pull shun $U 2>&1 | P
  shun: 0 new rows adopted
  $ yot config export shun | grep -c '^config /shun'
  2

The user area: serve answers only the shun area.

  $ cp .yot ../b.before
  $ yot config pull user $U
  yot config: the peer offered no user rows
  yot config: fossil serves the user area to an administrator only -- pass --user=NAME (and --password=, or $YOT_PASSWORD)
  [1]
  $ cmp .yot ../b.before

The repository holding the check-in: its row is held back and the
check-in stays readable; the other row is adopted. --force adopts it.

  $ cd ../c
  $ yot config pull shun $U 2>&1 | sed "s/$A1/A1/"
  shun: 1 new row adopted
  yot config: not adopting the shun row for A1: this repository holds it
  yot config: 1 shun row held back; --force adopts it
  [1]
  $ yot artifact --raw $A1 | head -c 2; echo
  C 
  $ yot config pull shun --force $U
  shun: 1 new row adopted
  $ yot config export shun | grep -c "'$A1'"
  1

The saved remote is the default URL; a login named without a password
anywhere fails before any session.

  $ yot remote $U | P
  remote set to http://127.0.0.1:P/
  $ yot config pull shun
  shun: 0 new rows adopted
  $ yot config pull user --user=bob </dev/null
  yot config: no password supplied for --user
  [1]
  $ cd ..

A logged-in configuration pull, from a second server of the same
repository started with --user, by a copy of it (the same project code,
so the same derived secret): a wrong password is refused, the right one
brings the rows, and the password is never stored.

  $ (cd a && YOT_PASSWORD=correct-horse exec yot serve --port 0 --user alice) 2> serve2.err & serve2=$!; pids="$pids $serve2"
  $ for i in $(seq 400); do grep -qs listening serve2.err && break; sleep 0.05; done
  $ port2=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' serve2.err)
  $ cd d
  $ yot config pull shun --user=alice --password=wrong-horse http://127.0.0.1:$port2/
  yot config: the peer sent a fatal protocol error
  [1]
  $ YOT_PASSWORD=correct-horse yot config pull shun --user=alice http://127.0.0.1:$port2/ 2>&1 | sed "s/$A1/A1/"
  shun: 1 new row adopted
  yot config: not adopting the shun row for A1: this repository holds it
  yot config: 1 shun row held back; --force adopts it
  [1]
  $ grep -c horse .yot
  0
  [1]
  $ cd ..

User rows from a scripted peer (tests/tools/syncpeer.py): merged, then
adopted with --overwrite; the store goes owner-only before the password
hashes are appended, and a local-only login survives only the merge.

  $ mkfifo pin
  $ python3 "$TESTDIR/../tools/syncpeer.py" < pin > peer.out & peer=$!; pids="$pids $peer"
  $ exec 7>pin
  $ for i in $(seq 200); do grep -qs port peer.out && break; sleep 0.05; done
  $ S=http://127.0.0.1:$(sed -n 's/^port //p' peer.out)
  $ users=$({ card /user "1700000005 'alice' pw 'h-alice' cap 'v' info ''"
  >   card /user "1700000006 'bob' pw 'h-bob' cap 's' info ''"
  >   card /user "1700000007 '$(printf 'x%.0s' $(seq 33))' pw '' cap '' info ''"; } | od -An -tx1 | tr -d ' \n')
  $ cd b && card /user "1700000001 'local' pw '' cap 'o' info ''" > local && yot config merge local
  user: 1 row merged; 1 in the table
  $ chmod 644 .yot
  $ echo "rounds u $users,$users" >&7
  $ for i in $(seq 200); do test $(wc -l < ../peer.out) -ge 2 && break; sleep 0.05; done; sed -n 2p ../peer.out
  ok
  $ yot config pull user $S/rounds/u
  user: 3 rows merged from the peer; 3 in the table; 1 unusable and skipped
  [1]
  $ stat -c %a .yot
  600
  $ yot config pull user --overwrite $S/rounds/u
  user: 3 rows adopted from the peer; 2 in the table; 1 unusable and skipped
  [1]
  $ yot config export user | grep -o "^[0-9]* '[a-z]*'"
  1700000005 'alice'
  1700000006 'bob'

Stopped by their pids; nothing listens.

  $ kill $serve $serve2 $peer; exec 7>&-; wait $serve $serve2 $peer 2>/dev/null; true
  $ for p in $port $port2; do python3 -c 'import socket,sys
  > try:
  >     socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2); print("listening")
  > except OSError: print("nothing listens")' $port; done
  nothing listens
  nothing listens
