yot pull against a real yot serve on a free loopback port: the first pull,
a pull with nothing new, the saved remote, a new check-in seen by update,
the usage faults and the set-up failures. Every server is stopped by its
pid, and nothing listens at the end.

  $ set -o pipefail
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT
  $ start() {
  >   d=$1; shift; rm -f "$d.err"; (cd "$d" && exec yot serve --port 0 "$@") 2>"$d.err" & pid=$!; pids="$pids $pid"
  >   for i in $(seq 400); do grep -qs listening "$d.err" && break; kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  >   port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' "$d.err")
  > }
  $ stop() { kill -TERM $pid; wait $pid; echo "exit $?"; }
  $ refused() { python3 -c 'import socket,sys
  > try:
  >     socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2); print("listening")
  > except OSError: print("nothing listens")' "$1"; }
  $ P() { sed "s/127\.0\.0\.1:$port/127.0.0.1:P/g"; }

A served repository with two check-ins.

  $ yot init -q a && cd a
  $ printf 'a1\n' > a.txt && yot-test-seed track . a.txt
  $ A1=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-01T09:00:00 --comment root)
  $ printf 'b1\n' > b.txt && yot-test-seed track . b.txt
  $ A2=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-01T10:00:00 --comment second)
  $ cd ..
  $ start a
  $ U=http://127.0.0.1:$port/

A new repository pulls it by URL, then finds nothing new.

  $ yot init -q b && cd b
  $ yot pull $U | P
  pull from http://127.0.0.1:P/: received 4 artifacts in 2 rounds
  $ yot pull $U | P
  pull from http://127.0.0.1:P/: already in sync

The saved remote, and a bare pull using it; -h wins over every fault.

  $ yot pull
  yot pull: no repository URL given and no saved remote
  set one with 'yot remote URL', or pass the URL explicitly
  [2]
  $ yot remote $U | P
  remote set to http://127.0.0.1:P/
  $ yot pull | P
  pull from http://127.0.0.1:P/: already in sync
  $ yot pull -h extra --bogus | head -1
  usage: yot pull [URL] [--user U [--password P]] [-R <path>] [-h|--help]

A new check-in on the served side, pulled and then checked out by update.

  $ cd ../a && printf 'a2\n' > a.txt
  $ A3=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-01T11:00:00 --comment third)
  $ cd ../b
  $ yot pull 2>err | P
  pull from http://127.0.0.1:P/: received 2 artifacts in 2 rounds
  $ wc -c < err
  0
  $ yot update $A3 >/dev/null 2>&1 && cat a.txt b.txt
  a2
  b1

With standard error on a terminal, one progress line is redrawn after
every round and ended by a line feed before the report.

  $ cd ../a && printf 'a3\n' > a.txt
  $ A4=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-01T12:00:00 --comment fourth)
  $ cd ../b
  $ python3 "$TESTDIR/../tools/ptyrun.py" -- yot pull | P | sed 's/: [0-9]* bytes/: N bytes/g'
  pull from http://127.0.0.1:P/: received 2 artifacts in 2 rounds
  tty: '\rround 1: N bytes received\rround 2: N bytes received\r\n'
  exit 0

Usage faults.

  $ yot pull --user
  yot pull: unknown option '--user'
  try 'yot pull --help'
  [2]
  $ yot pull $U other 2>&1 | P
  yot pull: unexpected argument 'other'
  try 'yot pull --help'
  [2]
  $ yot pull --user=me
  yot pull: unknown option '--user=me'
  try 'yot pull --help'
  [2]
  $ yot pull --user 'a b' $U
  yot pull: --user must not contain whitespace
  [2]

Set-up failures: a scheme that is not http, a URL that is not one, a peer
that does not listen, and a repository that is not there.

  $ yot pull ftp://example.org/r
  yot pull: unsupported URL scheme in 'ftp://example.org/r' (use http or https)
  [1]
  $ yot pull 'http://[oops'
  yot pull: 'http://[oops' is not a valid URL
  [1]
  $ cd .. && yot pull -R nowhere $U
  yot pull: no such repository: nowhere
  [1]
  $ cd b

The server stopped by its pid: the next pull cannot connect, and the store
is unchanged.

  $ cp .yot ../b.before
  $ stop
  exit 0
  $ refused $port
  nothing listens
  $ yot pull 2>&1 | P
  yot pull: cannot connect to http://127.0.0.1:P/
  [1]
  $ cmp .yot ../b.before
