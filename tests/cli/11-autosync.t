Autosync: commit pulls from the saved remote before it records and
pushes after; update and merge pull first. It is quiet without a saved
remote or with autosync off (in the repository or the global settings
file), never pushes for pullonly, never changes the caller's exit status
and never writes to its standard output; --no-sync skips it. Every
server is stopped by its pid, and nothing listens at the end.

  $ set -o pipefail
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY YOT_PASSWORD XDG_CONFIG_HOME
  $ export YOT_CONFIG=$PWD/global-settings
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT
  $ freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

A served repository (pushes signed by alice) and a copy b of it that
saves it as its remote and alice's login.

  $ yot init -q a && cd a
  $ printf 'a1\n' > a.txt && yot-test-seed track . a.txt
  $ A1=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-01T09:00:00 --comment root)
  $ cd .. && cp -a a b
  $ (cd a && YOT_PASSWORD=hunter2 exec yot serve --port 0 --user alice) > /dev/null 2> serve.err & pids="$pids $!"
  $ for i in $(seq 400); do grep -qs listening serve.err && break; sleep 0.05; done
  $ U=http://127.0.0.1:$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' serve.err)/
  $ DEAD=http://127.0.0.1:$(freeport)/
  $ P() { sed "s#$U#U/#g;s#$DEAD#DEAD/#g;s/^check-in [0-9a-f]* on/check-in H on/"; }
  $ n=0
  $ ci() { # a commit of a new file; its stdout, then its stderr, then its status
  >   n=$((n+1)); printf '%s\n' $n > f$n.txt && yot add f$n.txt >/dev/null
  >   yot commit --user bob -m "change $n" "$@" > out 2> err; rc=$?
  >   P < out; echo --; P < err | grep -v ' added$'; echo "exit $rc"
  > }

No saved remote: no session, nothing said.

  $ cd b && ci
  check-in H on trunk
  --
  exit 0

With the remote and the login saved: the pull before, the push after,
both reported on standard error.

  $ yot remote $U >/dev/null
  $ YOT_PASSWORD=hunter2 yot push --user alice | P
  push to U/: sent 2 artifacts in 2 rounds
  $ ci
  check-in H on trunk
  --
  pull from U/: already in sync
  push to U/: sent 2 artifacts in 2 rounds
  exit 0

Off in the global settings file, off in the repository: no session
either way. pullonly: the pull, no push.

  $ printf 'autosync off\n' > $YOT_CONFIG
  $ ci
  check-in H on trunk
  --
  exit 0
  $ rm $YOT_CONFIG && yot settings autosync off
  autosync off
  $ ci
  check-in H on trunk
  --
  exit 0
  $ yot settings autosync pullonly
  autosync pullonly
  $ ci
  check-in H on trunk
  --
  pull from U/: already in sync
  exit 0

--no-sync skips both.

  $ ci --no-sync
  check-in H on trunk
  --
  exit 0

An unreachable remote: each failure is the verb's own line and the
continuing line; the check-in is recorded and the commit exits 0.

  $ yot remote $DEAD >/dev/null && yot settings autosync on
  autosync on
  $ ci
  check-in H on trunk
  --
  yot pull: cannot connect to DEAD/
  yot commit: autosync pull failed; continuing locally
  yot push: cannot connect to DEAD/
  yot commit: autosync push failed; continuing locally
  exit 0
  $ yot status | grep -c 'comment: *change 7 '
  1

Update and merge pull first: a check-in made on the served side is
fetched before update looks for it; another arrives before the merge
takes it. Their standard output carries no report of the pull.

  $ yot remote $U >/dev/null && yot push >/dev/null 2>&1
  $ cd ../a && printf 'a2\n' > a.txt
  $ A2=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-02T09:00:00 --comment served)
  $ cd ../b && yot update $A2 > out 2> err; echo "exit $?"; P < err | head -1; grep -c 'pull from' out
  exit 0
  pull from U/: received 2 artifacts in 2 rounds
  0
  [1]
  $ cat a.txt
  a2
  $ ci --no-sync >/dev/null
  $ cd ../a && printf 'a3\n' > a.txt
  $ A3=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-03T09:00:00 --comment again)
  $ cd ../b && yot merge $A3 > out 2> err; echo "exit $?"; P < err; grep -c "pull from" out
  exit 0
  pull from U/: received 2 artifacts in 2 rounds
  0
  [1]
  $ cat a.txt
  a3

With --no-sync neither pulls: a check-in only the server holds stays
unknown.

  $ cd ../a && printf 'a4\n' > a.txt
  $ A4=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-04T09:00:00 --comment fourth)
  $ cd ../b && yot commit -q --no-sync --user bob -m merged >/dev/null
  $ yot update --no-sync $A4 2>&1 | P
  yot update: check-in '7dcdc1384b8feb991d9141f13fb732bebece02557193390d809a6fd534c526c0' not found
  [1]
  $ yot merge --no-sync $A4 2>&1 | P
  yot merge: check-in '7dcdc1384b8feb991d9141f13fb732bebece02557193390d809a6fd534c526c0' not found
  [1]

Update's demand fetch reaches the real pull: b holds a served check-in's
manifest but not the content its store's sparse cone elides; update
(without the autosync pull) fetches it from the saved remote and moves.

  $ cd ../a && printf 'e\n' > e.txt && yot-test-seed track . e.txt
  $ A5=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-05T09:00:00 --comment elided)
  $ yot-test-seed show . $A5 > ../m5.txt
  $ cd ../b && yot-test-seed put . ../m5.txt
  $ printf '\001\003\000src' > .yot-cache/store-cone
  $ yot update --no-sync $A5 > out 2> err; echo "exit $?"; P < err | head -1; P < out | grep '^pull'
  exit 0
  yot update: content is elided by the store's sparse cone; fetching from the saved remote
  pull from U/: received 3 artifacts in 2 rounds
  $ cat e.txt
  e

The pull of autosync never takes YOT_PASSWORD; the push after the commit
does. A copy c whose remote names alice: the pull goes anonymous, the
push is signed and lands.

  $ cd .. && cp -a a c && cd c
  $ yot remote $(echo $U | sed 's#://#://alice@#') >/dev/null
  $ printf 'c\n' > c.txt && yot add c.txt >/dev/null
  $ YOT_PASSWORD=hunter2 yot commit --user carol -m signed 2>&1 >/dev/null | sed "s#$(echo $U | sed 's#://#://alice@#')#V/#g" | grep -v ' added$'
  yot: no password for 'alice' from the remote URL (set YOT_PASSWORD or pass --user/--password); continuing anonymously
  pull from V/: already in sync
  push to V/: sent 2 artifacts in 2 rounds

Stopped by their pids; nothing listens.

  $ kill $pids; wait $pids 2>/dev/null; true
