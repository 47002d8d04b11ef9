yot serve: the usage text, its refusals, and one real server on a free
loopback port answering raw HTTP requests from tests/tools/serveclient.py.
Every server is stopped by its pid, and nothing listens at the end.

  $ T="$TESTDIR/../tools/serveclient.py"
  $ C="$TESTDIR/../tools/synccheck.py"
  $ F="$TESTDIR/../fixtures/sync"
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT
  $ start() {
  >   yot serve --port 0 "$@" 2>serve.err & pid=$!; pids="$pids $pid"
  >   for i in $(seq 400); do grep -q listening serve.err && break; kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  >   port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' serve.err)
  > }
  $ stop() { kill -TERM $pid; wait $pid; echo "exit $?"; }
  $ refused() { python3 -c 'import socket,sys
  > try:
  >     socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2); print("listening")
  > except OSError: print("nothing listens")' "$1"; }

The usage text.

  $ yot serve --help | head -3
  usage: yot serve [--port N] [--fronted] [--user NAME] [-h|--help]
  
  Serve this repository over HTTP so a peer can sync against it. Answers a
  $ yot serve -h | sed -n '/^options:/,$p'
  options:
        --port N  listen on port N (default 8080)
        --fronted honour a trusted front's X-Yot-Protect header
        --user NAME  accept pushes signed by NAME (its password from
                     $YOT_PASSWORD, else a prompt); without it, read-only
    -h, --help    show this help and exit
  
  exit status:
    0  success
    1  operational failure (not a repository, unreadable state, a refused
       action) \xe2\x80\x94 the diagnostic on stderr names it (esc)
    2  usage error (an unknown option or unexpected argument)

Port values and other command-line faults; -h wins over all of them.

  $ yot serve --port 0x10
  yot serve: invalid --port value '0x10'
  [2]
  $ yot serve --port 70000
  yot serve: invalid --port value '70000'
  [2]
  $ yot serve --port
  yot serve: invalid --port value '--port'
  [2]
  $ yot serve --port 70000 -h | head -1
  usage: yot serve [--port N] [--fronted] [--user NAME] [-h|--help]
  $ yot serve --port -h
  yot serve: invalid --port value '-h'
  [2]
  $ yot serve --bogus
  yot serve: unknown option '--bogus'
  try 'yot serve --help'
  [2]
  $ yot serve extra
  yot serve: unexpected argument 'extra'
  try 'yot serve --help'
  [2]
  $ yot serve --user
  yot serve: option '--user' needs a non-empty value
  try 'yot serve --help'
  [2]
  $ yot serve --fronted
  yot serve: --fronted needs YOT_FRONT_TOKEN (at least 32 bytes), the secret the front sends as X-Yot-Front-Token
  [2]
  $ YOT_FRONT_TOKEN=short yot serve --fronted
  yot serve: --fronted needs YOT_FRONT_TOKEN (at least 32 bytes), the secret the front sends as X-Yot-Front-Token
  [2]

Outside a checkout.

  $ yot serve --port 0
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]

A repository with one check-in, served on a free port.

  $ yot init r >/dev/null && cd r
  $ printf 'a1\n' > a.txt && yot-test-seed track . a.txt
  $ A=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-01T09:00:00 --comment root)
  $ start
  $ sed "s/:$port\//:PORT\//" serve.err
  yot serve: listening on http://127.0.0.1:PORT/xfer (Ctrl-C to stop)

A port in use.

  $ yot serve --port $port 2>&1 | sed "s/:$port\$/:PORT/"
  yot serve: cannot bind 127.0.0.1:PORT

A pull and a clone, read by the independent reader.

  $ printf 'pull 0 0\n' > pull.msg
  $ python3 "$T" $port pull.msg --headers --out pull.reply
  status 200
  content-type: application/x-fossil
  content-length: 136
  connection: close
  $ python3 "$C" --plain pull.reply | head -3
  card 2 pragma avoid-submanifests
  card 2 igot 48b9de8d67d2848d5558106dbd93f15ca7a8a8a60a26db956acd429d9d392cf9
  card 2 igot 2ae5796ac95c4a1a8766484adae22b02544c8ba35bd68c5f27979c39f3df8ed3
  $ printf 'clone 3 1\n' > clone.msg
  $ python3 "$T" $port clone.msg --headers --out clone.reply
  status 200
  content-type: application/x-fossil-uncompressed
  content-length: 453
  connection: close
  $ python3 "$C" --plain clone.reply | cut -d' ' -f1-3 | sort | uniq -c | sed 's/^ *//'
  1 card 2 clone_seqno
  1 card 2 pragma
  1 card 3 push
  2 card 4 cfile
  $ PC=$(sed -n 's/^push [0-9a-f]* \([0-9a-f]*\)$/\1/p' clone.reply)

The connection table. A GET is 405, and the next POST is served; any path
is answered alike.

  $ python3 "$T" $port --method GET
  status 405
  $ python3 "$T" $port pull.msg --path /any/where --out any.reply
  status 200
  $ cmp any.reply pull.reply

Media types: the uncompressed one is no request type; the debug one is
read as plain text; none at all is 415 too.

  $ python3 "$T" $port pull.msg --type uncompressed
  status 415
  $ python3 "$T" $port pull.msg --type none
  status 415
  $ python3 "$T" $port pull.msg --type debug --headers --out debug.reply
  status 200
  content-type: application/x-fossil
  content-length: 136
  connection: close
  $ cmp debug.reply pull.reply
  $ python3 "$T" $port pull.msg --type 'Application/X-Fossil; charset=x' --out mixed.reply
  status 200
  $ cmp mixed.reply pull.reply

A client that sends nothing is dropped after 5 seconds; the next is served.

  $ python3 "$T" $port --silent 10
  dropped after 5 s
  $ python3 "$T" $port pull.msg
  status 200

Expect: 100-continue gets the interim reply before the body is sent.

  $ python3 "$T" $port pull.msg --expect --out cont.reply
  continue
  status 200
  $ cmp cont.reply pull.reply
  $ python3 "$T" $port pull.msg --header 'Expect: something-else'
  status 417

Cookie pieces: the header name is not case-sensitive, the piece name is.
A cookie that is passed and is no login is refused; one not passed
leaves an anonymous pull.

  $ python3 "$T" $port pull.msg --header 'cookie: a=b; x-f-l-c=V' --out ck.reply
  status 200
  $ python3 "$C" --plain ck.reply
  card 2 error not\\sauthorized text not\x20authorized
  $ python3 "$T" $port pull.msg --header 'Cookie: X-F-L-C=V' --out ck2.reply
  status 200
  $ cmp ck2.reply pull.reply

Without a front, X-Yot-Protect is ignored whatever its size.

  $ big=$(head -c 10240 /dev/zero | tr '\0' 'x')
  $ python3 "$T" $port pull.msg --header "X-Yot-Protect: $big" --out pr.reply
  status 200
  $ cmp pr.reply pull.reply

Host names other than this machine's loopback are refused, and so is a
request without Host.

  $ for h in localhost localhost:1 127.9.8.7:80 '[::1]:8080' LOCALHOST; do python3 "$T" $port pull.msg --host "$h"; done
  status 200
  status 200
  status 200
  status 200
  status 200
  $ for h in evil.example 127.0.0.1.evil.example 128.0.0.1 '[::2]' localhost:x none; do python3 "$T" $port pull.msg --host "$h"; done
  status 403
  status 403
  status 403
  status 403
  status 403
  status 403
  $ python3 "$T" $port pull.msg --header 'Host: localhost'
  status 403

Body lengths: none is 411, over 512 MiB is 413 before a byte is read, a
container cut after two bytes is 400 and named on standard error.

  $ python3 "$T" $port pull.msg --no-length
  status 411
  $ python3 "$T" $port pull.msg --length 536870913
  status 413
  $ python3 "$T" $port pull.msg --cut 2
  status 400
  $ grep failed serve.err
  yot serve: request failed: RequestMalformed
  $ python3 "$T" $port pull.msg --short 3
  closed

Pushes: this server has neither a login to check nor a front, so a push
is refused and nothing lands.

  $ printf 'b1\n' > b.txt
  $ H=$(python3 -c 'import hashlib,sys; print(hashlib.sha3_256(open(sys.argv[1],"rb").read()).hexdigest())' b.txt)
  $ { printf 'push 0 %s\nfile %s 3\n' "$PC" "$H"; cat b.txt; } > push.msg
  $ sum0=$(sha256sum < .yot)
  $ python3 "$T" $port push.msg --out push.reply
  status 200
  $ python3 "$C" --plain push.reply
  card 2 error not\\sauthorized text not\x20authorized
  $ test "$(sha256sum < .yot)" = "$sum0" && echo unchanged
  unchanged

SIGTERM ends the server with status 0, and nothing listens on its port.

  $ stop
  exit 0
  $ refused $port
  nothing listens
