A clone adopts the origin's shun rows into its new store: the hashes the
origin refuses are refused here too. The server is stopped by its pid.

  $ export USER=alice
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY YOT_PASSWORD
  $ yot init -q srv && cd srv
  $ printf 'x\n' > f && yot add f >/dev/null && yot commit -q --no-sync -m one
  $ A=$(printf 'a%.0s' $(seq 64)); B=$(printf 'b%.0s' $(seq 40))
  $ yot shun --force $A $B
  shunned: 2 hashes recorded; none is held here, so nothing was removed
  $ cd ..
  $ (cd srv && exec yot serve --port 0) > /dev/null 2> srv.err & pid=$!
  $ trap 'kill -9 $pid 2>/dev/null' EXIT
  $ for i in $(seq 400); do grep -qs listening srv.err && break; sleep 0.05; done
  $ port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' srv.err)
  $ yot clone http://127.0.0.1:$port/ c 2>&1 | sed -n '1p'
  adopted 2 shun rows from the origin
  $ (cd c && yot shun --list) | cut -d' ' -f1 | sort
  aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
  bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb
  $ kill -TERM $pid; wait $pid 2>/dev/null; true
