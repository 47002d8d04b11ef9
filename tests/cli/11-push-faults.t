yot push when the session breaks: the connection cut half-way through
the push's request, and the server killed by its pid while it receives
one. Each is one clear line and exit 1, the served store stays byte for
byte as it was, and the next push completes. Every server is stopped by
its pid, and nothing listens at the end.

  $ set -o pipefail
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY YOT_PASSWORD
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT
  $ export YOT_PASSWORD=hunter2
  $ serve() {
  >   (cd a && exec yot serve --port 0 --user alice) > /dev/null 2> serve.err & serve=$!; pids="$pids $serve"
  >   for i in $(seq 400); do grep -qs listening serve.err && break; sleep 0.05; done
  >   sport=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' serve.err)
  > }
  $ proxy() { # passes the first request of a push on, holds the second half-sent
  >   rm -f pin pout && mkfifo pin
  >   python3 "$TESTDIR/../tools/cutproxy.py" $sport 1 < pin > pout & proxy=$!; pids="$pids $proxy"
  >   exec 7>pin
  >   for i in $(seq 200); do grep -qs port pout && break; sleep 0.05; done
  >   X=http://127.0.0.1:$(sed -n 's/^port //p' pout)/
  > }
  $ held() { for i in $(seq 400); do grep -qs held pout && break; sleep 0.05; done; grep -c held pout; }

A served repository, and a copy b of it with a check-in of a file large
enough that a request carrying it is sent in many pieces.

  $ yot init -q a && cd a
  $ printf 'a1\n' > a.txt && yot-test-seed track . a.txt
  $ A1=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-01T09:00:00 --comment root)
  $ cd .. && cp -a a b && serve
  $ python3 -c 'import random; random.seed(7); print("".join(random.choice("abcdef\n") for _ in range(400000)))' > b/big.txt
  $ (cd b && yot add big.txt >/dev/null && yot commit -q --no-sync --user bob -m big >/dev/null)
  $ cp a/.yot a.before

The request cut half-way: the client says so, nothing lands.

  $ proxy
  $ (cd b && yot push --user alice $X) > push.out 2>&1 & push=$!; pids="$pids $push"
  $ held
  1
  $ echo >&7; wait $push; echo "exit $?"; sed "s#$X#X/#" push.out
  exit 1
  yot push: cannot connect to X/
  $ cmp a/.yot a.before
  $ kill $proxy; exec 7>&-; wait $proxy 2>/dev/null; true

The server killed by its pid while half the request is in: the same.

  $ proxy
  $ (cd b && yot push --user alice $X) > push.out 2>&1 & push=$!; pids="$pids $push"
  $ held
  1
  $ kill -9 $serve; wait $serve 2>/dev/null; echo >&7; wait $push; echo "exit $?"; sed "s#$X#X/#" push.out
  exit 1
  yot push: cannot connect to X/
  $ cmp a/.yot a.before
  $ kill $proxy; exec 7>&-; wait $proxy 2>/dev/null; true

The next push, to the server started again, completes.

  $ serve && (cd b && yot push --user alice http://127.0.0.1:$sport/) | sed 's/127\.0\.0\.1:[0-9]*/127.0.0.1:P/'
  push to http://127.0.0.1:P/: sent 2 artifacts in 2 rounds
  $ (cd b && yot push http://127.0.0.1:$sport/) | sed 's/127\.0\.0\.1:[0-9]*/127.0.0.1:P/'
  push to http://127.0.0.1:P/: already in sync

Stopped by their pids; nothing listens.

  $ kill $serve; wait $serve 2>/dev/null; true
  $ python3 -c 'import socket,sys
  > try:
  >     socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2); print("listening")
  > except OSError: print("nothing listens")' $sport
  nothing listens
