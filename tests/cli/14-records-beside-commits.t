`ticket set` beside other writers. Its check that a stored artifact carries
the ticket id reads the whole store without the store lock, then takes the
lock and reads only what was appended since (YOT_RECORD_LOCK=1 tells how
many entries that was): commits go on while it scans, and an id that lands
while it scans is found.

  $ set -o pipefail
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
  $ export USER=alice
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT
  $ start() {
  >   d=$1; shift; rm -f "$d.err"; (cd "$d" && exec yot serve --port 0 "$@") 2>"$d.err" & pid=$!; pids="$pids $pid"
  >   for i in $(seq 400); do grep -qs listening "$d.err" && break; kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  >   port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' "$d.err")
  > }
  $ P() { sed "s/127\.0\.0\.1:$port/127.0.0.1:P/g"; }
  $ entries() { yot stat | awk '$1 == "artifacts" {print $2}'; }
  $ queued() { grep -Eq "^[0-9]+: -> FLOCK +ADVISORY +WRITE +$1 " /proc/locks; }
  $ state() { cut -d' ' -f3 "/proc/$1/stat"; }

A repository with some history, and a copy of it where a teammate mints a
ticket (served, so that its ticket can be pulled).

  $ yot init -q r && cd r
  $ for i in $(seq 1 15); do echo "$i" > "f$i.txt"; yot add "f$i.txt" >/dev/null && yot commit -m "c$i" >/dev/null 2>&1 || echo "commit $i failed"; done
  $ cd .. && cp -a r t
  $ ID=$(yot ticket new -R t status=open "title=found by bob" | cut -d' ' -f1)
  $ start t
  $ U=http://127.0.0.1:$port/
  $ cd r && entries
  30

Another writer holds the store lock (here the shell). `ticket set` of the
id, not stored here yet, reads the whole store and then queues for the
lock: its scan did not wait for the writer, nor did the writer wait for it.

  $ exec 9<.yot && flock 9
  $ YOT_RECORD_LOCK=1 yot ticket set "$ID" status=closed > set.out 2> set.err & set=$!
  $ until queued $set; do kill -0 $set || break; sleep 0.05; done
  $ queued $set && echo queued
  queued

It is held between its scan and the lock (stopped, so that it cannot take
the lock first). The lock is released and commits run, and a pull brings
the teammate's ticket: the id is stored while `ticket set` is under way.

  $ kill -STOP $set
  $ until [ "$(state $set)" = T ]; do sleep 0.05; done
  $ flock -u 9 && exec 9<&-
  $ for i in 1 2 3; do echo "loop $i" >> f1.txt; yot commit -m "loop $i" >/dev/null 2>&1 || echo "commit $i failed"; done
  $ yot pull $U | P
  pull from http://127.0.0.1:P/: received 1 artifact in 2 rounds
  $ kill -TERM $pid; wait $pid; echo "exit $?"
  exit 0
  $ for i in 4 5; do echo "loop $i" >> f1.txt; yot commit -m "loop $i" >/dev/null 2>&1 || echo "commit $i failed"; done
  $ entries
  41

Let go, it takes the lock and reads only what was appended since its scan,
up to the pulled ticket (three commits' six entries and the ticket, of the
store's 41), and records the change.

  $ kill -CONT $set && wait $set; echo "exit $?"
  exit 0
  $ sed 's/held [0-9]* us/held N us/' set.err
  record-lock: held N us, scanned 7 entries
  $ yot artifact "$(cat set.out)" | sed -n 2p
  type: ticket

A free-running loop of commits beside `ticket new` and `ticket set` of the
id just minted: every commit and every change is recorded, and what each
`ticket set` read under the lock is at most what the loop appended
meanwhile, never the whole store.

  $ (for i in $(seq 6 15); do echo "loop $i" >> f2.txt; yot commit -m "loop $i" >/dev/null 2>&1 || echo "commit $i failed"; done) > loop.out 2>&1 & loop=$!
  $ for i in 1 2 3; do
  >   id=$(yot ticket new status=open | cut -d' ' -f1) &&
  >   YOT_RECORD_LOCK=1 yot ticket set "$id" status=closed 2>&1 >/dev/null | sed -n 's/.* scanned \([0-9]*\) entries$/\1/p'
  > done > scanned
  $ wait $loop; echo "exit $?"
  exit 0
  $ cat loop.out
  $ wc -l < scanned
  3
  $ awk '$1 > 20' scanned
  $ yot timeline -n 100 -F oneline | grep -c ' loop '
  15
  $ entries
  68
