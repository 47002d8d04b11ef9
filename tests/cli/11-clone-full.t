A clone onto a full disk, as a process: the target on a small tmpfs the
test mounts (root with mount rights; elsewhere the whole transcript is
skipped). The clone says so, exits 1 and leaves nothing behind; the same
clone with room succeeds.

  $ test "$(id -u)" = 0 || exit 80
  $ mkdir small && mount -t tmpfs -o size=192k tmpfs small 2>/dev/null || exit 80
  $ set -o pipefail
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY YOT_PASSWORD
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done; umount small 2>/dev/null' EXIT

A served repository with a file of 400 KiB that does not compress.

  $ yot init -q srv && cd srv
  $ head -c 409600 /dev/urandom > big.bin && yot add big.bin >/dev/null && yot commit -q --no-sync --user alice -m big
  $ cd ..
  $ (cd srv && exec yot serve --port 0) > /dev/null 2> serve.err & pid=$!; pids="$pids $pid"
  $ for i in $(seq 400); do grep -qs listening serve.err && break; sleep 0.05; done
  $ port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' serve.err)

  $ yot clone http://127.0.0.1:$port/big small/big 2>&1 | sed "s/127.0.0.1:$port/H/"
  yot: cannot initialize repository at small/big: cannot write the cloned repository: no space left on device
  [1]
  $ ls -A small
  $ yot clone http://127.0.0.1:$port/big roomy | sed "s/127.0.0.1:$port/H/;s/[0-9a-f]\{40,64\}/HASH/"
  clone from http://H/big: transferred 2 artifacts in 2 rounds; deriving caches
  cloned 2 artifacts into roomy in 2 rounds
  project-code: HASH
  opened HASH on trunk
  $ cmp roomy/big.bin srv/big.bin && echo same
  same
  $ kill -TERM $pid; wait $pid; umount small
