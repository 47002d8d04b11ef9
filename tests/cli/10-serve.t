yot serve: the usage text, its refusals, and one real server on a free
loopback port answering raw HTTP requests from tests/tools/serveclient.py.
Every server is stopped by its pid, and nothing listens at the end.

  $ T="$TESTDIR/../tools/serveclient.py"
  $ C="$TESTDIR/../tools/synccheck.py"
  $ F="$TESTDIR/../fixtures/sync"
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT
  $ start() {
  >   rm -f serve.err; yot serve --port 0 "$@" 2>serve.err & pid=$!; pids="$pids $pid"
  >   for i in $(seq 400); do grep -qs listening serve.err && break; kill -0 $pid 2>/dev/null || break; sleep 0.05; done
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

A configuration push is refused too.

  $ printf "0 'submanifest-k' value '6'" > cfg.txt
  $ { printf 'push 0 %s\nconfig /config %s\n' "$PC" $(wc -c < cfg.txt); cat cfg.txt; echo; } > cfg.msg
  $ python3 "$T" $port cfg.msg --out cfg.reply
  status 200
  $ python3 "$C" --plain cfg.reply | cut -c1-40
  card 2 error not\\sauthorized\\sto\\spus
  $ stop
  exit 0

With --user, a push signed with that login (the password from
YOT_PASSWORD; the login computed here with sha1sum, never with yot) is
taken; a wrong signature, and an unsigned push, are refused.

  $ YOT_PASSWORD=hunter2 start --user alice
  $ sign() {
  >   secret=$(printf '%s' "$PC/alice/hunter2" | sha1sum | cut -c1-40)
  >   nonce=$(sha1sum < "$1" | cut -c1-40)
  >   sig=$(printf '%s%s' "$nonce" "${2:-$secret}" | sha1sum | cut -c1-40)
  >   printf 'login alice %s %s\n' "$nonce" "$sig"; cat "$1"
  > }
  $ sign push.msg 0000000000000000000000000000000000000000 > wrong.msg
  $ python3 "$T" $port wrong.msg --out wrong.reply
  status 200
  $ python3 "$C" --plain wrong.reply
  card 2 error not\\sauthorized text not\x20authorized
  $ python3 "$T" $port push.msg --out push.reply
  status 200
  $ python3 "$C" --plain push.reply
  card 2 error not\\sauthorized text not\x20authorized
  $ test "$(sha256sum < .yot)" = "$sum0" && echo unchanged
  unchanged
  $ sign push.msg > signed.msg
  $ python3 "$T" $port signed.msg --out signed.reply
  status 200
  $ python3 "$C" --plain signed.reply | grep -c error
  0
  [1]
  $ printf 'pull 0 0\ngimme %s\n' "$H" > gimme.msg
  $ python3 "$T" $port gimme.msg --out gimme.reply
  status 200
  $ grep -a "^file $H" gimme.reply | cut -c1-4
  file

A configuration push with a body login is applied before the reply; with
the login only in the cookie it is refused.

  $ printf 'pull 0 0\nreqconfig /config\n' > reqcfg.msg
  $ sign cfg.msg > cfg-signed.msg
  $ python3 "$T" $port cfg-signed.msg --out cfg.reply
  status 200
  $ python3 "$T" $port reqcfg.msg --out reqcfg.reply
  status 200
  $ grep -a submanifest-k reqcfg.reply
  0 'submanifest-k' value '6'
  $ printf "0 'submanifest-k' value '7'" > cfg7.txt
  $ { printf 'push 0 %s\nconfig /config %s\n' "$PC" $(wc -c < cfg7.txt); cat cfg7.txt; echo; } > cfg7.msg
  $ secret=$(printf '%s' "$PC/alice/hunter2" | sha1sum | cut -c1-40)
  $ nonce=$(python3 -c 'import hashlib,struct,zlib,sys; print(hashlib.sha1(open(sys.argv[1],"rb").read()).hexdigest())' cfg7.msg)
  $ sig=$(printf '%s%s' "$nonce" "$secret" | sha1sum | cut -c1-40)
  $ python3 "$T" $port cfg7.msg --header "Cookie: x-f-l-c=login+alice+$nonce+$sig" --out cfg7.reply
  status 200
  $ python3 "$C" --plain cfg7.reply | cut -c1-40
  card 2 error not\\sauthorized\\sto\\spus
  $ python3 "$T" $port reqcfg.msg --out reqcfg.reply
  status 200
  $ grep -a submanifest-k reqcfg.reply
  0 'submanifest-k' value '6'
  $ stop
  exit 0

Behind a front: every request must carry the front's token, or it is
403 with nothing more read; with it the Host check is the front's, the
protect header is honoured (431 when over 4096 bytes), and a push needs
no login.

  $ export YOT_FRONT_TOKEN=0123456789abcdef0123456789abcdef-front
  $ start --fronted
  $ python3 "$T" $port pull.msg
  status 403
  $ python3 "$T" $port pull.msg --header 'X-Yot-Front-Token: 0123456789abcdef0123456789abcdef-fronx'
  status 403
  $ python3 "$T" $port pull.msg --header "X-Yot-Front-Token: $YOT_FRONT_TOKEN" --header "X-Yot-Front-Token: $YOT_FRONT_TOKEN"
  status 403
  $ python3 "$T" $port pull.msg --header "X-Yot-Front-Token: $YOT_FRONT_TOKEN" --host git.example.org --out fr.reply
  status 200
  $ python3 "$T" $port pull.msg --header "X-Yot-Front-Token: $YOT_FRONT_TOKEN" --header "X-Yot-Protect: $big"
  status 431
  $ printf 'b2\n' > b2.txt
  $ H2=$(python3 -c 'import hashlib,sys; print(hashlib.sha3_256(open(sys.argv[1],"rb").read()).hexdigest())' b2.txt)
  $ { printf 'push 0 %s\nfile %s 3\n' "$PC" "$H2"; cat b2.txt; } > push2.msg
  $ python3 "$T" $port push2.msg --header "X-Yot-Front-Token: $YOT_FRONT_TOKEN" --out push2.reply
  status 200
  $ python3 "$C" --plain push2.reply | grep -c error
  0
  [1]

SIGTERM while a push is being received: the connection is answered in
full and its push committed, then the server ends with status 0 and
nothing listens.

  $ printf 'b3\n' > b3.txt
  $ H3=$(python3 -c 'import hashlib,sys; print(hashlib.sha3_256(open(sys.argv[1],"rb").read()).hexdigest())' b3.txt)
  $ { printf 'push 0 %s\nfile %s 3\n' "$PC" "$H3"; cat b3.txt; } > push3.msg
  $ python3 "$T" $port push3.msg --header "X-Yot-Front-Token: $YOT_FRONT_TOKEN" --pause 1 --ready half > push3.out & client=$!
  $ until test -e half; do sleep 0.05; done; kill -TERM $pid; wait $client; cat push3.out
  status 200
  $ wait $pid; echo "exit $?"
  exit 0
  $ refused $port
  nothing listens
  $ start --fronted
  $ printf 'pull 0 0\ngimme %s\n' "$H3" > gimme3.msg
  $ python3 "$T" $port gimme3.msg --header "X-Yot-Front-Token: $YOT_FRONT_TOKEN" --out gimme3.reply
  status 200
  $ grep -a "^file $H3" gimme3.reply | cut -c1-4
  file

A second signal ends it at once, even with a connection open.

  $ python3 "$T" $port --silent 4 --ready open > silent.out & client=$!
  $ until test -e open; do sleep 0.05; done; sleep 0.2; kill -TERM $pid; sleep 0.2; kill -TERM $pid; wait $pid; echo "exit $?"
  exit 143
  $ wait $client; cat silent.out
  dropped after 0 s
  $ unset YOT_FRONT_TOKEN

Each server above ended on SIGTERM with status 0; nothing listens on the
ports they had.

  $ refused $port
  nothing listens
