yot push and yot sync against a real yot serve: a push signed by the
served login lands and shows in the served repository's log; an anonymous
push to a read-only server is refused in the peer's words with nothing
changed; an empty --user pushes anonymously although a login is saved;
sync sends and receives in one session. Every server is stopped by its
pid, and nothing listens at the end.

  $ set -o pipefail
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY YOT_PASSWORD
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT
  $ start() { # DIR [serve options]: a server on a free port, its lines in DIR.err
  >   d=$1; shift; (cd $d && exec yot serve --port 0 "$@") > /dev/null 2> $d.err & pids="$pids $!"
  >   for i in $(seq 400); do grep -qs listening $d.err && break; sleep 0.05; done
  > }
  $ url() { echo http://127.0.0.1:$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' $1.err)/; }
  $ P() { sed "s#$U#U/#g;s#$R#R/#g"; }

A repository with one check-in, and two copies of it (one project): one
served read-only, one served to the login alice, and a clone-like copy b
that works against them.

  $ yot init -q a && cd a
  $ printf 'a1\n' > a.txt && yot-test-seed track . a.txt
  $ A1=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-01T09:00:00 --comment root)
  $ cd .. && cp -a a ro && cp -a a b
  $ YOT_PASSWORD=hunter2 start a --user alice && U=$(url a)
  $ start ro && R=$(url ro)

b saves alice's server as its remote (a saved login answers only for
it); nothing new to push yet.

  $ cd b && yot remote $U | P
  remote set to U/
  $ yot push | P
  push to U/: already in sync

A new check-in in b. An anonymous push to the read-only server is
refused in its words; neither store changes.

  $ printf 'b1\n' > b.txt && yot add b.txt >/dev/null
  $ yot commit -q --no-sync --user bob -m second >/dev/null
  $ cp .yot ../b.before && cp ../ro/.yot ../ro.before
  $ yot push $R 2>&1 | P
  yot push: the peer refused: not authorized
  [1]
  $ cmp .yot ../b.before && cmp ../ro/.yot ../ro.before

Signed by alice it lands; the login is saved and the store becomes
owner-only; the served log lists the check-in.

  $ YOT_PASSWORD=hunter2 yot push --user alice $U | P
  push to U/: sent 2 artifacts in 2 rounds
  $ stat -c %a .yot
  600
  $ yot push | P
  push to U/: already in sync
  $ B=$(yot status | sed -n 's/^checkout: *\([0-9a-f]*\) .*/\1/p')
  $ (cd ../a && yot log trunk) | grep -c "^checkin $B"
  1

One artifact: a check-in whose only new artifact is its manifest (a
push takes two rounds against yot serve: its announcement, then the
content asked for).

  $ printf 'a1\n' > c.txt && yot add c.txt >/dev/null
  $ yot commit -q --no-sync --user bob -m third >/dev/null
  $ yot push $U | P
  push to U/: sent 1 artifact in 2 rounds

An empty --user pushes anonymously although alice's login is saved: the
server refuses it.

  $ printf 'd\n' > d.txt && yot add d.txt >/dev/null
  $ yot commit -q --no-sync --user bob -m fourth >/dev/null
  $ yot push --user '' $U 2>&1 | P
  yot push: the peer refused: not authorized
  [1]
  $ yot push $U | P
  push to U/: sent 2 artifacts in 2 rounds

Sync both ways: a check-in made on the served side and one made in b
cross in one session.

  $ cd ../a && printf 'a2\n' > a.txt
  $ A2=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-02T09:00:00 --comment served)
  $ cd ../b && printf 'e\n' > e.txt && yot add e.txt >/dev/null
  $ yot commit -q --no-sync --user bob -m fifth >/dev/null
  $ yot sync $U | P
  sync with U/: sent 2, received 2 in 2 rounds
  $ yot sync $U | P
  sync with U/: already in sync
  $ yot log $A2 | head -1 | cut -c1-20
  checkin 23284d943824

Stopped by their pids; nothing listens.

  $ kill $pids; wait $pids 2>/dev/null; true
