yot clone and yot open against a real yot serve on a free loopback port:
the whole road (clone, commit, push, a second clone, pull, update, sync),
the edge cases of clone, a failed clone removing what it made, the cone
clone and its fetches, and the open verb's own texts. Every server is
stopped by its pid, and nothing listens at the end.

  $ set -o pipefail
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY YOT_PASSWORD
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT
  $ start() { # DIR [serve options]: a server on a free port, its lines in DIR.err
  >   d=$1; shift; rm -f $d.err; (cd $d && exec yot serve --port 0 "$@") > /dev/null 2> $d.err & pid=$!; pids="$pids $pid"
  >   for i in $(seq 400); do grep -qs listening $d.err && break; kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  >   port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' $d.err)
  > }
  $ refused() { python3 -c 'import socket,sys
  > try:
  >     socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2); print("listening")
  > except OSError: print("nothing listens")' "$1"; }
  $ P() { sed "s#127\.0\.0\.1:$port#H#g;s#[0-9a-f]\{64\}#HASH#g;s#[0-9a-f]\{40\}#CODE#g"; }
  $ tree() { (cd $1 && find . -path ./.yot-cache -prune -o -type f ! -name '.yot*' -printf '%p %m\n' | sort); }

A served repository: nested directories, an executable file, a file
deleted in the second check-in, a tag, and a second branch.

  $ yot init -q srv && cd srv
  $ mkdir -p src/lib doc && printf 'main\n' > src/main.c && printf 'lib\n' > src/lib/util.c
  $ printf 'readme\n' > doc/README && printf 'old\n' > gone.txt
  $ printf '#!/bin/sh\necho hi\n' > run.sh && chmod +x run.sh
  $ yot add src doc gone.txt run.sh >/dev/null && yot commit -q --no-sync --user alice -m first
  $ yot rm gone.txt >/dev/null && printf 'main2\n' > src/main.c && yot commit -q --no-sync --user alice -m second
  $ yot tag add v1 trunk >/dev/null
  $ printf 'feat\n' > src/feat.c && yot add src/feat.c >/dev/null
  $ yot commit -q --no-sync --user alice --branch feature -m feature
  $ yot update -q trunk >/dev/null 2>&1; yot update trunk >/dev/null 2>&1; cd ..
  $ YOT_PASSWORD=hunter2 start srv --user alice

The clone creates NAME from the URL, prints its lines, opens the tip of
trunk, and its working tree is the served check-in's.

  $ yot clone http://127.0.0.1:$port/proj | P
  clone from http://H/proj: transferred 11 artifacts in 2 rounds; deriving caches
  cloned 11 artifacts into proj in 2 rounds
  project-code: CODE
  opened HASH on trunk
  $ tree proj
  ./doc/README 644
  ./run.sh 755
  ./src/lib/util.c 644
  ./src/main.c 644
  $ cat proj/src/main.c proj/src/lib/util.c proj/doc/README proj/run.sh
  main2
  lib
  readme
  #!/bin/sh
  echo hi
  $ test "$(cd proj && yot status | sed -n 's/^checkout: *\([0-9a-f]*\) .*/\1/p')" = "$(cd srv && yot status | sed -n 's/^checkout: *\([0-9a-f]*\) .*/\1/p')" && echo same check-in
  same check-in
  $ cd proj && yot remote | P
  http://H/proj
  $ yot status | sed -n 's/^tags: *//p'
  trunk, v1

A commit in the clone, pushed as alice.

  $ printf 'from proj\n' > src/new.c && yot add src/new.c >/dev/null
  $ yot commit -q --no-sync --user alice -m "from proj"
  $ YOT_PASSWORD=hunter2 yot push --user alice | P
  push to http://H/proj: sent 2 artifacts in 2 rounds
  $ stat -c %a .yot
  600
  $ cd ..

A second clone, made before the next commit, pulls it and update shows
it; then sync goes both ways.

  $ yot clone http://127.0.0.1:$port/two >/dev/null && cd two
  $ test -f src/new.c && echo present
  present
  $ cd ../proj && printf 'again\n' > src/new.c && yot commit -q --no-sync --user alice -m again
  $ YOT_PASSWORD=hunter2 yot sync --user alice | P
  sync with http://H/proj: sent 2, received 0 in 2 rounds
  $ cd ../two && yot pull | P
  pull from http://H/two: received 2 artifacts in 2 rounds
  $ yot update --no-sync 2>/dev/null; cat src/new.c
  again
  $ printf 'from two\n' > two.txt && yot add two.txt >/dev/null && yot commit -q --no-sync --user alice -m two
  $ YOT_PASSWORD=hunter2 yot sync --user alice | P
  sync with http://H/two: sent 2, received 0 in 2 rounds
  $ cd ../proj && yot sync | P
  sync with http://H/proj: sent 0, received 2 in 2 rounds
  $ yot update --no-sync 2>/dev/null; cat two.txt
  from two
  $ cd ..

On a terminal: the password prompt, the round progress line and the
exchange's summary on standard error.

  $ python3 "$TESTDIR/../tools/ptyrun.py" --answer 'hunter2\n' -- yot clone --no-open --user alice http://127.0.0.1:$port/tty | P | sed 's/: [0-9]* bytes/: N bytes/g;s/[0-9]* protocol bytes received, [0-9]* sent/B protocol bytes received, S sent/'
  echo at prompt: off
  clone from http://H/tty: transferred 17 artifacts in 2 rounds; deriving caches
  cloned 17 artifacts into tty in 2 rounds
  project-code: CODE
  tty: 'Password for alice: \r\n\rround 1: N bytes received\rround 2: N bytes received\r\nclone exchange: 2 rounds, B protocol bytes received, S sent\r\n'
  exit 0
  $ test -f tty/.yot && stat -c %a tty/.yot
  600

The edge cases. A last segment NAME.fossil gives NAME, a host-only URL
gives no name and creates nothing, an ftp URL fails before DIR exists.

  $ yot clone --no-open http://127.0.0.1:$port/sub/named.fossil/ >/dev/null && test -f named/.yot && echo named
  named
  $ yot clone http://127.0.0.1:$port/
  yot clone: no target directory given
  try 'yot clone --help'
  [2]
  $ yot clone ftp://127.0.0.1/ftpdir || test -e ftpdir || echo no ftpdir
  yot clone: unsupported URL scheme in 'ftp://127.0.0.1/ftpdir' (use http or https)
  no ftpdir

A DIR that is not an empty directory is refused before anything is
contacted; one holding a repository keeps init's refusal. Neither changes.

  $ mkdir full && echo keep > full/file && ln -s full link && echo text > afile
  $ for d in full link afile; do yot clone http://127.0.0.1:$port/x $d; done
  yot clone: 'full' exists and is not an empty directory
  yot clone: 'link' exists and is not an empty directory
  yot clone: 'afile' exists and is not an empty directory
  [1]
  $ cat full/file afile; ls full
  keep
  text
  file
  $ before=$(cd proj && find . -type f | sort | xargs sha1sum | sha1sum)
  $ yot clone http://127.0.0.1:$port/x proj 2>&1 | sed "s#$PWD#CWD#"
  yot: a yot repository already exists at CWD/proj/.yot
  [1]
  $ test "$before" = "$(cd proj && find . -type f | sort | xargs sha1sum | sha1sum)" && echo untouched
  untouched
  $ mkdir empty && yot clone --no-open http://127.0.0.1:$port/x empty >/dev/null && test -f empty/.yot && echo into empty
  into empty

A user in the URL without a password or a terminal clones anonymously;
the same user by --user fails before anything is made.

  $ yot clone --no-open http://alice@127.0.0.1:$port/anon < /dev/null 2>&1 | P
  yot clone: no password for 'alice' from the URL (set YOT_PASSWORD or pass --user/--password); cloning anonymously
  clone from http://alice@H/anon: transferred 17 artifacts in 2 rounds; deriving caches
  cloned 17 artifacts into anon in 2 rounds
  project-code: CODE
  $ yot clone --user alice http://127.0.0.1:$port/byuser < /dev/null; test -e byuser || echo nothing made
  yot clone: no password for 'alice' (give --password, set YOT_PASSWORD, or run on a terminal)
  nothing made

A user and password in the URL: the password is used from YOT_PASSWORD,
never saved; the remote keeps the user alone, the store is owner-only and
holds a login. --once saves no remote but keeps the login.

  $ YOT_PASSWORD=hunter2 yot clone --no-open http://alice:hunter2@127.0.0.1:$port/pw | P
  clone from http://alice@H/pw: transferred 17 artifacts in 2 rounds; deriving caches
  cloned 17 artifacts into pw in 2 rounds
  project-code: CODE
  $ (cd pw && yot remote | P; stat -c %a .yot; grep -c hunter2 .yot)
  http://alice@H/pw
  600
  0
  [1]
  $ YOT_PASSWORD=hunter2 yot clone --no-open --once --user alice http://127.0.0.1:$port/once >/dev/null
  $ (cd once && yot remote)
  no remote set
  $ grep -c hunter2 once/.yot
  0
  [1]

The cone's limits and help: 255 members are accepted, a 256th is a usage
error; -h wins over a wrong option before it.

  $ many=$(for i in $(seq 255); do printf ' --cone=m%d' $i; done)
  $ yot clone $many --cone=m256 http://127.0.0.1:$port/x
  yot clone: too many --cone members (the cone holds at most 255); 'm256' is one too many
  try 'yot clone --help'
  [2]
  $ yot clone --bogus -h | head -1
  usage: yot clone URL [DIR] [--user U [--password P]] [--no-open] [--once]
  $ ls -d x 2>/dev/null || echo no x
  no x

An empty served repository: the clone opens it with the empty message.

  $ yot init -q bare && port0=$port && pid0=$pid && start bare
  $ yot clone http://127.0.0.1:$port/bare2 | P
  clone from http://H/bare2: transferred 0 artifacts in 2 rounds; deriving caches
  cloned 0 artifacts into bare2 in 2 rounds
  project-code: CODE
  open: no check-in on 'trunk' yet; the working tree is already in its correct (empty) state
  $ (cd bare2 && yot open trunk)
  yot open: check-in 'trunk' not found
  [1]
  $ kill -TERM $pid; wait $pid; port=$port0; pid=$pid0

Faults. Each is a clear error with exit 1, DIR is gone, and the same
clone run again completes. The proxy passes the first request on and
holds the second half-sent.

  $ proxy() {
  >   rm -f pin pout && mkfifo pin
  >   python3 "$TESTDIR/../tools/cutproxy.py" $port 1 < pin > pout & proxy=$!; pids="$pids $proxy"
  >   exec 7>pin
  >   for i in $(seq 200); do grep -qs port pout && break; sleep 0.05; done
  >   X=http://127.0.0.1:$(sed -n 's/^port //p' pout)/cut
  > }
  $ held() { for i in $(seq 400); do grep -qs held pout && break; sleep 0.05; done; grep -c held pout; }
  $ unproxy() { kill $proxy; exec 7>&-; wait $proxy 2>/dev/null; true; }

The connection cut half-way through the exchange.

  $ proxy
  $ yot clone --no-open $X > clone.out 2>&1 & c=$!
  $ held
  1
  $ echo >&7; wait $c; echo "exit $?"; sed "s#$X#X#" clone.out; ls -d cut 2>/dev/null || echo no cut
  exit 1
  yot clone: cannot connect to X
  no cut
  $ unproxy

SIGINT to the clone while it waits for a reply.

  $ proxy
  $ yot clone --no-open $X > clone.out 2>&1 & c=$!
  $ held
  1
  $ kill -INT $c; wait $c; echo "exit $?"; cat clone.out; ls -d cut 2>/dev/null || echo no cut
  exit 1
  yot clone: interrupted; the partial clone was removed
  no cut
  $ unproxy

A garbage reply.

  $ python3 -c 'import http.server, sys
  > class H(http.server.BaseHTTPRequestHandler):
  >     def do_POST(self):
  >         self.rfile.read(int(self.headers["Content-Length"]))
  >         body = b"this is no sync reply\n"
  >         self.send_response(200); self.send_header("Content-Type", "application/x-fossil-uncompressed")
  >         self.send_header("Content-Length", str(len(body))); self.end_headers(); self.wfile.write(body)
  >     def log_message(self, *a): pass
  > s = http.server.HTTPServer(("127.0.0.1", 0), H); print(s.server_port, flush=True); s.serve_forever()' > garbage.port & g=$!; pids="$pids $g"
  $ for i in $(seq 200); do test -s garbage.port && break; sleep 0.05; done
  $ yot clone --no-open http://127.0.0.1:$(cat garbage.port)/junk 2>&1 | sed 's/127.0.0.1:[0-9]*/G/'; ls -d junk 2>/dev/null || echo no junk
  yot clone: the peer sent a fatal protocol error
  no junk
  $ kill $g; wait $g 2>/dev/null; true

The server killed by its pid while the second request is half in; then,
with the server back, the same clone completes.

  $ proxy
  $ yot clone --no-open $X > clone.out 2>&1 & c=$!
  $ held
  1
  $ kill -9 $pid; wait $pid 2>/dev/null; echo >&7; wait $c; echo "exit $?"; sed "s#$X#X#" clone.out; ls -d cut 2>/dev/null || echo no cut
  exit 1
  yot clone: cannot connect to X
  no cut
  $ unproxy
  $ YOT_PASSWORD=hunter2 start srv --user alice
  $ yot clone http://127.0.0.1:$port/cut | P
  clone from http://H/cut: transferred 17 artifacts in 2 rounds; deriving caches
  cloned 17 artifacts into cut in 2 rounds
  project-code: CODE
  opened HASH on trunk

A cone clone keeps only what src needs; update to a check-in that needs
more fetches it from the saved remote. With the remote unreachable the
store's cone is put back and the move refuses; open outside the cone
likewise.

  $ yot clone --cone=src http://127.0.0.1:$port/cone | P
  clone from http://H/cone: transferred 13 artifacts in 2 rounds; deriving caches
  cloned 13 artifacts into cone in 2 rounds (0 elided by the cone)
  project-code: CODE
  opened HASH on trunk
  $ tree cone
  ./src/lib/util.c 644
  ./src/main.c 644
  ./src/new.c 644
  $ yot clone --no-open --cone=src http://127.0.0.1:$port/cone2 >/dev/null
  $ cp cone2/.yot-cache/store-cone cone2.cone
  $ (cd cone2 && yot remote http://127.0.0.1:1/ >/dev/null && yot open 2>&1)
  yot open: 3 file(s) are elided by the store's sparse cone; fetching from the saved remote
  yot pull: cannot connect to http://127.0.0.1:1/
  [1]
  $ cmp cone2/.yot-cache/store-cone cone2.cone && echo cone put back
  cone put back
  $ (cd cone2 && yot remote http://127.0.0.1:$port/cone2 >/dev/null && yot open 2>&1 | P)
  yot open: 3 file(s) are elided by the store's sparse cone; fetching from the saved remote
  pull from http://H/cone2: received 4 artifacts in 2 rounds
  opened HASH on trunk
  $ tree cone2
  ./doc/README 644
  ./run.sh 755
  ./src/lib/util.c 644
  ./src/main.c 644
  ./src/new.c 644
  ./two.txt 644
  $ cd cone && yot remote http://127.0.0.1:1/ >/dev/null && cp .yot-cache/store-cone ../cone.cone
  $ yot update --no-sync --dense 2>&1 | head -3
  yot update: content is elided by the store's sparse cone; fetching from the saved remote
  yot pull: cannot connect to http://127.0.0.1:1/
  yot update: 'doc/README': content 72489fe510c5aa0372cd23a28113c353e75293faf42a0e82ec6efd363bdbadbe is not in this repository
  [1]
  $ cmp .yot-cache/store-cone ../cone.cone && echo cone put back
  cone put back
  $ yot remote http://127.0.0.1:$port/cone >/dev/null && yot update --no-sync --dense 2>&1 | P | head -2
  yot update: content is elided by the store's sparse cone; fetching from the saved remote
  pull from http://H/cone: received 4 artifacts in 2 rounds
  $ tree .
  ./doc/README 644
  ./run.sh 755
  ./src/lib/util.c 644
  ./src/main.c 644
  ./src/new.c 644
  ./two.txt 644
  $ cd ..

A cone clone with no saved remote: open outside the cone gives the three
lines and writes nothing; open inside the cone needs nothing elided.

  $ yot clone --once --no-open --cone=src http://127.0.0.1:$port/sparse >/dev/null && cd sparse
  $ yot open
  yot open: 3 file(s) of this check-in are elided by the store's sparse cone, starting with 'doc/README'
  yot open: no saved remote to fetch them from; open inside the cone
  yot open: ('yot open --cone=...'), set a remote ('yot remote URL'), or re-clone
  [1]
  $ ls
  $ yot open --cone=src | P
  opened HASH on trunk
  $ tree .
  ./src/lib/util.c 644
  ./src/main.c 644
  ./src/new.c 644
  $ cd ..

An independent reading of the road: the recording proxy captures every
request and reply of a logged-in clone, a push and a pull, and a table
of expectations holds on the captured texts.

  $ mkdir rec && mkfifo rp.in
  $ python3 "$TESTDIR/../tools/syncproxy.py" 127.0.0.1 $port rec < rp.in > rp.out & rp=$!; pids="$pids $rp"
  $ exec 8>rp.in; for i in $(seq 200); do grep -qs port rp.out && break; sleep 0.05; done
  $ R=http://127.0.0.1:$(sed -n 's/^port //p' rp.out)/rec
  $ YOT_PASSWORD=hunter2 yot clone --user alice $R recd >/dev/null && mkdir s1 && mv rec/* s1/
  $ cd recd && printf 'rec\n' > rec.txt && yot add rec.txt >/dev/null && yot commit -q --no-sync --user alice -m rec
  $ yot push >/dev/null && mkdir ../s2 && mv ../rec/* ../s2/
  $ yot pull >/dev/null && mkdir ../s3 && mv ../rec/* ../s3/ && cd ..
  $ for k in clone-login:s1 push:s2 pull:s3; do python3 "$TESTDIR/../tools/clonecheck.py" ${k%%:*} ${k#*:}; done
  clone-login: 2 exchanges, 6 of 6 expectations hold
  push: 2 exchanges, 2 of 2 expectations hold
  pull: 1 exchanges, 2 of 2 expectations hold
  $ exec 8>&-; wait $rp

Given a URL, open is clone with the same words, also behind a cone
option.

  $ yot open --cone=src http://127.0.0.1:$port/viaopen | P
  clone from http://H/viaopen: transferred 14 artifacts in 2 rounds; deriving caches
  cloned 14 artifacts into viaopen in 2 rounds (0 elided by the cone)
  project-code: CODE
  opened HASH on trunk
  $ tree viaopen
  ./src/lib/util.c 644
  ./src/main.c 644
  ./src/new.c 644

Nothing listens at the end.

  $ kill -TERM $pid; wait $pid; refused $port
  nothing listens
