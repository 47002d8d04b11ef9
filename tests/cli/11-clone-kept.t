Clones whose store is complete but not whole, from an origin that lacks
what its check-in names (its gaps made with yot shun --force): a missing
sub-manifest makes the clone say so and exit 1, keeping what it stored and
starting no yot open; missing file content lets the clone finish, its
yot open child fails, and so does the clone. The server is stopped by its
pid.

  $ export USER=alice
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY YOT_PASSWORD
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT
  $ start() { # DIR: a server on a free port, its lines in DIR.err
  >   d=$1; rm -f $d.err; (cd $d && exec yot serve --port 0) > /dev/null 2> $d.err & pid=$!; pids="$pids $pid"
  >   for i in $(seq 400); do grep -qs listening $d.err && break; kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  >   port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' $d.err)
  > }
  $ P() { sed "s#127\.0\.0\.1:$port#H#g;s#[0-9a-f]\{64\}#HASH#g"; }

An origin whose second check-in is a tree of sub-manifests, one of them
shunned away.

  $ yot init -q tree && cd tree
  $ for i in $(seq 1 200); do echo $i > f$i.txt; done
  $ yot add -q . && yot commit -q --no-sync -m files
  $ yot submanifest enable > /dev/null
  $ echo changed > f1.txt && yot commit -q --no-sync -m tree
  $ TIP=$(yot info | sed -n 's/^checkout: *\([0-9a-f]*\).*/\1/p')
  $ SUB=$(yot artifact $TIP | sed -n 's/^S [^ ]* //p' | sed -n 2p)
  $ yot shun --force $SUB | P
  shunned: 1 hash recorded, 1 artifact removed, 225 -> 224 remaining, * bytes (glob)
  $ cd .. && start tree

The clone stores everything the origin has, says what is missing, exits 1
and starts no yot open: the directory has a store and no working files.

  $ yot clone http://127.0.0.1:$port/ c1 2>&1 | P; echo "exit ${PIPESTATUS[0]}"
  adopted 1 shun row from the origin
  clone from http://H/: transferred 224 artifacts in 2 rounds; deriving caches
  cloned 224 artifacts into c1 in 2 rounds
  project-code: * (glob)
  yot clone: 1 sub-manifest references are missing; the cloned repository cannot enumerate every check-in
  exit 1
  $ ls -A c1
  .yot
  .yot-cache
  .yot-checkout
  $ (cd c1 && yot info | sed -n 's/^checkout: *//p')
  none yet
  $ kill -TERM $pid; wait $pid 2>/dev/null; true

An origin whose check-in lists a file whose content was shunned: the
clone completes, its yot open fails, and the clone exits 1 with the store
complete.

  $ yot init -q flat && cd flat
  $ printf 'kept\n' > a.txt && printf 'lost\n' > b.txt && yot add a.txt b.txt > /dev/null
  $ yot commit -q --no-sync -m two
  $ LOST=$(printf 'lost\n' | python3 -c 'import hashlib,sys; print(hashlib.sha3_256(sys.stdin.buffer.read()).hexdigest())')
  $ yot shun --force $LOST | P
  shunned: 1 hash recorded, 1 artifact removed, 3 -> 2 remaining, * bytes (glob)
  $ cd .. && start flat
  $ yot clone http://127.0.0.1:$port/ c2 2>&1 | P; echo "exit ${PIPESTATUS[0]}"
  adopted 1 shun row from the origin
  clone from http://H/: transferred 2 artifacts in 2 rounds; deriving caches
  cloned 2 artifacts into c2 in 2 rounds
  project-code: * (glob)
  yot open: the tip of 'trunk' is check-in HASH, whose file content this repository does not hold
  yot open: 1 file(s) are missing, starting with 'b.txt'
  yot open: this happens when a repository stores artifacts that parse as check-ins of
  yot open: ANOTHER repository -- imported mirror metadata is the common source -- so they
  yot open: join the branch as check-ins whose blobs were never here. The working tree was
  yot open: not modified. 'yot leaves' shows the branch's check-ins; 'yot update <check-in>'
  yot open: materializes a specific one.
  exit 1
  $ ls -A c2
  .yot
  .yot-cache
  .yot-checkout
  $ kill -TERM $pid; wait $pid 2>/dev/null; true
