yot import-fossil and yot submanifest convert: the texts of the command
line and of the driver for both verb names, the re-mint of a history that
yot itself wrote (merge, tag) checked from outside with ls and cat, and the
URL form against a local yot serve (a transient flat store cloned without
a working tree and removed afterwards; --compatible gives a clone with the
origin's project code that pulls from it). The server is stopped by its
pid; nothing listens at the end.

  $ set -o pipefail
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY YOT_PASSWORD
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT
  $ H() { sed 's/[0-9a-f]\{64\}/HASH/g;s/[0-9a-f]\{40\}/CODE/g;s/([0-9][0-9]*s)/(Ns)/;s/ [0-9]*s\([,]\)/ Ns\1/g;s/ [0-9]*s$/ Ns/;s/ [0-9]* bytes/ N bytes/g'; }

A source written by yot: a root, two children, their merge, a tag.

  $ yot init -q src && cd src
  $ mkdir d1 d2 && for i in 1 2 3 4 5 6 7 8; do echo "a$i" > d1/f$i; echo "b$i" > d2/g$i; done
  $ ls d1/* d2/* | yot-test-seed track . -
  $ R=$(yot-test-seed commit . --branch trunk --date 2026-03-01T09:00:00 --comment root)
  $ echo left > d1/f1 && L=$(yot-test-seed commit . --parent $R --date 2026-03-01T10:00:00 --comment left)
  $ echo right > d2/g2 && G=$(yot-test-seed commit . --parent $R --date 2026-03-01T11:00:00 --comment right)
  $ M=$(yot-test-seed commit . --parent $L --merge $G --date 2026-03-01T12:00:00 --comment merge)
  $ yot-test-seed control . --date 2026-03-01T13:00:00 "+sym-release $L" >/dev/null
  $ cd ..

The command line, and the driver's refusals before any work.

  $ yot import-fossil src x; echo "exit $?"
  yot import-fossil: choose --compatible or --submanifest. The difference is
  permanent: --compatible keeps the corpus verbatim and stays in sync with the
  origin; --submanifest re-mints history as sub-manifest trees under a new
  project code and can never sync with the origin again.
  exit 2
  $ yot import-fossil --bogus -h | head -2; yot import-fossil src x y --bogus; echo "exit $?"
  usage: yot import-fossil SOURCE DIR (--compatible | --submanifest)
                           [--k N] [-h|--help]
  yot import-fossil: unexpected argument 'y'
  try 'yot import-fossil --help'
  exit 2
  $ yot import-fossil src x --compatible --submanifest; echo "exit $?"
  yot import-fossil: --compatible and --submanifest are exclusive; the choice is the point
  exit 2
  $ yot import-fossil src x --compatible --k 3; echo "exit $?"
  yot import-fossil: --k belongs to --submanifest
  exit 2
  $ yot import-fossil src x --k 300 --submanifest; echo "exit $?"
  yot import-fossil: --k wants an integer 1..12 (got '300')
  exit 2
  $ yot import-fossil src x --submanifest --k 0; echo "exit $?"
  yot import-fossil: --k wants 1..12 (got 0)
  exit 1
  $ yot submanifest convert src x --k 0; echo "exit $?"
  yot submanifest convert: --k wants 1..12 (got 0)
  exit 1
  $ yot import-fossil nowhere x --submanifest; echo "exit $?"
  yot import-fossil: 'nowhere' is neither a sync URL nor a yot repository
  exit 1
  $ yot submanifest convert HTTPS://nowhere x; echo "exit $?"
  yot submanifest convert: 'HTTPS://nowhere' is neither a sync URL nor a yot repository
  exit 1
  $ mkdir taken && yot import-fossil src taken --submanifest; echo "exit $?"
  yot import-fossil: 'taken' already exists; remove it or choose another DIR
  exit 1
  $ yot submanifest convert src taken --k 2; echo "exit $?"
  yot submanifest convert: 'taken' already exists; remove it or choose another DIR
  exit 1
  $ ls -A taken; ls -A | grep yot-tmp; rmdir taken

The re-mint: k from the sweep, the census, the phases, the summary.

  $ yot import-fossil src out --submanifest 2> err | H
  k=2 minimizes the \xc2\xa76.3 objective over the source tip's 16 names (esc)
  census: 23 artifacts \xe2\x80\x94 4 check-ins to re-mint (0 signed: signatures strip), 18 content blobs carried verbatim (esc)
  census: 1 control, 0 wiki, 0 ticket, 0 attachment, 0 technote, 0 forum \xe2\x80\x94 carried, re-minting only where a reference remaps (esc)
  converted: 4 check-ins re-minted as sub-manifest trees (k=2), 18 blobs and 0 artifacts carried verbatim, 1 control artifact(s) remapped, 0 cluster(s) dropped, 0 signature(s) stripped, 1 provenance note(s) minted; every pair verified file-set-equivalent
  the result is a NEW project: it cannot sync with the origin. open it with 'yot open' inside 'out'
  store: flat source N bytes, converted N bytes (delta-encoded as written against the source's own chains)
  next: run 'yot pack' in 'out' \xe2\x80\x94 it finds better bases and usually shrinks the store several-fold (esc)
  $ H < err
  import-fossil: k sweep (Ns)
  import-fossil: classified and carried content blobs (Ns)
  import-fossil:   of which source enumeration Ns, tree builds Ns, pair proofs Ns
  import-fossil: re-minted and verified check-ins (Ns)
  import-fossil: carried structural artifacts (Ns)
  import-fossil: minted provenance (Ns)
  $ ls -A out
  .yot
  .yot-checkout

From outside: the same files at the tip and at the remapped tag, the same
bytes, the merge with two parents, and a project code of its own.

  $ yot ls tip --long -R src > a && yot ls tip --long -R out > b && cmp a b && wc -l < a
  16
  $ yot ls release --long -R src > a && yot ls release --long -R out > b && cmp a b && echo same
  same
  $ yot cat d1/f1 release -R out
  left
  $ yot info tip -R out | grep -c -e '^parent:' -e '^merge:'
  2
  $ yot stat -R src | grep project-code > a; yot stat -R out | grep project-code > b; cmp -s a b || echo differs
  differs

Over a sync URL: a transient flat store, cloned without a working tree and
gone afterwards; one left in the way stops the run at once; a failed clone
shows its URL without the password.

  $ (cd src && exec yot serve --port 0) 2> serve.err & serve=$!; pids="$pids $serve"
  $ for i in $(seq 400); do grep -qs listening serve.err && break; sleep 0.05; done
  $ U=http://127.0.0.1:$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' serve.err)/
  $ yot import-fossil $U viaurl --submanifest --k 3 2>/dev/null | H | sed "s#$U#U#"
  import-fossil: cloning the fossil into a transient flat store first
  clone from U: transferred 23 artifacts in 2 rounds; deriving caches
  cloned 23 artifacts into viaurl.yot-tmp-flat in 2 rounds
  project-code: CODE
  k=3 pinned by --k
  census: 23 artifacts \xe2\x80\x94 4 check-ins to re-mint (0 signed: signatures strip), 18 content blobs carried verbatim (esc)
  census: 1 control, 0 wiki, 0 ticket, 0 attachment, 0 technote, 0 forum \xe2\x80\x94 carried, re-minting only where a reference remaps (esc)
  converted: 4 check-ins re-minted as sub-manifest trees (k=3), 18 blobs and 0 artifacts carried verbatim, 1 control artifact(s) remapped, 0 cluster(s) dropped, 0 signature(s) stripped, 1 provenance note(s) minted; every pair verified file-set-equivalent
  the result is a NEW project: it cannot sync with the origin. open it with 'yot open' inside 'viaurl'
  store: flat source N bytes, converted N bytes (delta-encoded as written against the source's own chains)
  next: run 'yot pack' in 'viaurl' \xe2\x80\x94 it finds better bases and usually shrinks the store several-fold (esc)
  $ ls -A | grep yot-tmp; ls -A viaurl
  .yot
  .yot-checkout
  $ yot ls tip --long -R viaurl | cmp - <(yot ls tip --long -R src) && echo same
  same
  $ mkdir again.yot-tmp-flat && yot import-fossil $U again --submanifest; echo "exit $?"
  yot import-fossil: 'again.yot-tmp-flat' already exists; remove it or choose another DIR
  exit 1
  $ rmdir again.yot-tmp-flat
  $ yot submanifest convert http://alice:secret@127.0.0.1:1/ bad 2>&1 >/dev/null | tail -1; echo "exit $?"
  yot submanifest convert: the clone of 'http://alice@127.0.0.1:1/' did not complete; nothing was converted
  exit 1
  $ ls -A | grep -e bad -e yot-tmp
  [1]

A sparse clone lacks the content outside its cone, and is refused; nothing
is published.

  $ yot clone --no-open --cone=d1 $U sparse >/dev/null 2>&1
  $ yot import-fossil sparse x --submanifest --k 2 2>&1 >/dev/null | grep yot; echo "exit $?"
  yot import-fossil: the source corpus has holes; pull to convergence first
  exit 1
  $ ls -A | grep -e '^x$' -e yot-tmp
  [1]

--compatible is the clone: the origin's project code, and it pulls from it.

  $ yot import-fossil $U compat --compatible 2>&1 | H | sed "s#$U#U#"
  compatible import: preserving the corpus verbatim via the sync protocol
  clone from U: transferred 23 artifacts in 2 rounds; deriving caches
  cloned 23 artifacts into compat in 2 rounds
  project-code: CODE
  opened HASH on trunk
  $ yot stat -R src | grep project-code > a; yot stat -R compat | grep project-code > b; cmp a b && echo same
  same
  $ cd compat && yot pull 2>&1 | H | sed "s#127\.0\.0\.1:[0-9]*#H#"; cd ..
  pull from http://H/: already in sync

Stopped by its pid; nothing listens.

  $ kill $serve && wait $serve 2>/dev/null; echo stopped
  stopped
