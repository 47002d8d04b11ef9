yot serve killed by its pid while it answers a pull: a throttling proxy
(tests/tools/cutproxy.py) passes the pull's requests on and holds the
answer that carries the content part-way, with the server blocked in
the middle of sending it; the server is killed then. The pull reports a
lost connection and exits 1, the client's store is byte for byte as it
was, and the next pull against a healthy server completes. Every server
is stopped by its pid, and nothing listens at the end.

  $ set -o pipefail
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY YOT_PASSWORD
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT
  $ serve() {
  >   rm -f serve.err; (cd a && exec yot serve --port 0) 2> serve.err & serve=$!; pids="$pids $serve"
  >   for i in $(seq 400); do grep -qs listening serve.err && break; kill -0 $serve 2>/dev/null || break; sleep 0.05; done
  >   sport=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' serve.err)
  > }

A served repository whose check-in carries 8 MiB that do not compress,
so that the answer carrying it is larger than the sockets can buffer.

  $ yot init -q a && cd a
  $ python3 -c 'import random,sys; random.seed(3); sys.stdout.buffer.write(random.randbytes(8 << 20))' > big.bin
  $ yot-test-seed track . big.bin
  $ A1=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-01T09:00:00 --comment big)
  $ cd .. && serve

The first round (the announcements) passes; the answer to the second,
which carries the content, is held part-way and the server killed.

  $ mkfifo pin
  $ python3 "$TESTDIR/../tools/cutproxy.py" $sport 1 reply < pin > pout & proxy=$!; pids="$pids $proxy"
  $ exec 7>pin
  $ for i in $(seq 200); do grep -qs port pout && break; sleep 0.05; done
  $ X=http://127.0.0.1:$(sed -n 's/^port //p' pout)/
  $ yot init -q b && cp b/.yot b.before
  $ (cd b && yot pull $X) > pull.out 2>&1 & pull=$!; pids="$pids $pull"
  $ for i in $(seq 400); do grep -qs held pout && break; sleep 0.05; done; grep -c held pout
  1
  $ kill -9 $serve; wait $serve 2>/dev/null; echo >&7
  $ wait $pull; echo "exit $?"; sed "s#$X#X/#" pull.out
  exit 1
  yot pull: the connection to X/ was lost before the reply was complete
  $ cmp b/.yot b.before

A healthy server again: the next pull completes.

  $ serve
  $ (cd b && yot pull http://127.0.0.1:$sport/) | sed 's/127\.0\.0\.1:[0-9]*/127.0.0.1:P/'
  pull from http://127.0.0.1:P/: received 2 artifacts in 2 rounds

Stopped by their pids; nothing listens.

  $ kill $serve $proxy; exec 7>&-; wait $serve $proxy 2>/dev/null; true
  $ python3 -c 'import socket,sys
  > try:
  >     socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2); print("listening")
  > except OSError: print("nothing listens")' $sport
  nothing listens
