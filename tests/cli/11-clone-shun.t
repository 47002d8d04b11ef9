A clone adopts the origin's shun rows into its new store: the hashes the
origin refuses are refused here too. A row whose hash is no artifact name
(39 digits, through a proxy that shortens one the origin sends) is counted
as skipped. The servers are stopped by their pids.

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

Through a proxy that shortens the 40-digit hash to 39 digits on its way,
that row is unreadable: the other is adopted, and that one is counted.

  $ B39=${B:0:39}
  $ mkdir rec && mkfifo rp.in
  $ python3 "$TESTDIR/../tools/syncproxy.py" 127.0.0.1 $port rec --config-replace $B $B39 < rp.in > rp.out & rp=$!
  $ trap 'kill -9 $pid $rp 2>/dev/null' EXIT
  $ exec 8>rp.in; for i in $(seq 200); do grep -qs port rp.out && break; sleep 0.05; done
  $ yot clone http://127.0.0.1:$(sed -n 's/^port //p' rp.out)/ c39 2>&1 | sed -n '1p'
  adopted 1 shun row from the origin; 1 unreadable and skipped
  $ (cd c39 && yot shun --list) | cut -d' ' -f1
  aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
  $ for f in rec/*.reply; do grep -qi uncompressed ${f%.reply}.type && o=--plain || o=
  >   python3 "$TESTDIR/../tools/synccheck.py" $o $f; done | grep -o 'row shun -\|hash=[0-9a-f]*' | sort
  hash=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
  row shun -
  $ exec 8>&-; wait $rp
  $ kill -TERM $pid; wait $pid 2>/dev/null; true
