The connection table of yot serve over HTTPS: nginx with the test's own
CA and certificate terminates TLS and proxies to yot serve --fronted,
setting the front's token; raw requests from tests/tools/serveclient.py
speak TLS to nginx. Where the front answers a request itself (it sends
the interim reply of Expect, times out a silent client, refuses an
oversized header line or a request without Host) the table shows what
the client gets. A second front that does not send the token is refused
by serve. Every server is stopped by its pid, and nothing listens at the
end.

  $ command -v nginx >/dev/null || PATH=$PATH:/usr/sbin
  $ command -v nginx >/dev/null || exit 80
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY YOT_PASSWORD SSL_CERT_DIR
  $ T="$TESTDIR/../tools/serveclient.py"
  $ C="$TESTDIR/../tools/synccheck.py"
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT
  $ freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
  $ ossl() { openssl "$@" 2>/dev/null >/dev/null; }
  $ ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=yot test ca"
  $ printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' > front.ext
  $ ossl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout front.key -out front.csr -subj /CN=front
  $ ossl x509 -req -in front.csr -CA ca.pem -CAkey ca.key -set_serial 1 -days 2 -out front.pem -extfile front.ext

A repository with one check-in, served behind the front.

  $ yot init r >/dev/null && cd r
  $ printf 'a1\n' > a.txt && yot-test-seed track . a.txt
  $ A=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-01T09:00:00 --comment root)
  $ export YOT_FRONT_TOKEN=0123456789abcdef0123456789abcdef-front
  $ yot serve --port 0 --fronted 2> ../serve.err & serve=$!; pids="$pids $serve"
  $ for i in $(seq 400); do grep -qs listening ../serve.err && break; sleep 0.05; done
  $ sport=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' ../serve.err)
  $ cd ..
  $ good=$(freeport) && bare=$(freeport)
  $ mkdir -p ng/tmp ng/logs
  $ server() {
  >   printf '  server {\n    listen 127.0.0.1:%s ssl;\n    ssl_certificate %s/front.pem;\n    ssl_certificate_key %s/front.key;\n' $1 $PWD $PWD
  >   printf '    client_header_timeout 5s;\n    client_body_timeout 2s;\n    client_max_body_size 0;\n'
  >   printf '    location / {\n      proxy_pass http://127.0.0.1:%s;\n      proxy_http_version 1.1;\n' $sport
  >   printf '      proxy_request_buffering off;\n      proxy_buffering off;\n      proxy_set_header Host 127.0.0.1;\n'
  >   test -n "$2" && printf '      proxy_set_header X-Yot-Front-Token %s;\n' $2
  >   printf '    }\n  }\n'
  > }
  $ { printf 'daemon off;\nmaster_process off;\nworker_processes 1;\npid %s/ng/nginx.pid;\nerror_log %s/ng/logs/error.log;\n' $PWD $PWD
  >   printf 'events { worker_connections 64; }\nhttp {\n  access_log %s/ng/logs/access.log;\n' $PWD
  >   for t in client_body proxy fastcgi uwsgi scgi; do printf '  %s_temp_path %s/ng/tmp/%s;\n' $t $PWD $t; done
  >   server $good $YOT_FRONT_TOKEN; server $bare ""; printf '}\n'; } > ng/nginx.conf
  $ nginx -p $PWD/ng -c $PWD/ng/nginx.conf -e $PWD/ng/logs/early.log & ngx=$!; pids="$pids $ngx"
  $ for i in $(seq 400); do python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1",int(sys.argv[1])),timeout=1)' $good 2>/dev/null && break; sleep 0.05; done
  $ S() { python3 "$T" $good "$@" --header "Connection: close" --tls ca.pem; }

A pull and a clone, read by the independent reader.

  $ printf 'pull 0 0\n' > pull.msg
  $ S pull.msg --out pull.reply
  status 200
  $ python3 "$C" --plain pull.reply | head -2
  card 2 pragma avoid-submanifests
  card 2 igot 48b9de8d67d2848d5558106dbd93f15ca7a8a8a60a26db956acd429d9d392cf9
  $ printf 'clone 3 1\n' > clone.msg
  $ S clone.msg --out clone.reply
  status 200
  $ python3 "$C" --plain clone.reply | cut -d' ' -f1-3 | sort | uniq -c | sed 's/^ *//'
  1 card 2 clone_seqno
  1 card 2 pragma
  1 card 3 push
  2 card 4 cfile
  $ PC=$(sed -n 's/^push [0-9a-f]* \([0-9a-f]*\)$/\1/p' clone.reply)

A GET is 405 and the next POST is served; any path is answered alike.

  $ S --method GET
  status 405
  $ S pull.msg --path /any/where --out any.reply
  status 200
  $ cmp any.reply pull.reply

Media types.

  $ S pull.msg --type uncompressed
  status 415
  $ S pull.msg --type none
  status 415
  $ S pull.msg --type debug --out debug.reply
  status 200
  $ cmp debug.reply pull.reply
  $ S pull.msg --type 'Application/X-Fossil; charset=x' --out mixed.reply
  status 200
  $ cmp mixed.reply pull.reply

A client that sends nothing is dropped after 5 seconds; the next is served.

  $ S --silent 10 | sed 's/after [456] s/after about 5 s/'
  dropped after about 5 s
  $ S pull.msg
  status 200

Expect: 100-continue gets the interim reply (the front's); an expectation
the front does not know is not passed on, and the request is served.

  $ S pull.msg --expect --out cont.reply
  continue
  status 200
  $ cmp cont.reply pull.reply
  $ S pull.msg --header 'Expect: something-else'
  status 200

Cookie pieces.

  $ S pull.msg --header 'cookie: a=b; x-f-l-c=V' --out ck.reply
  status 200
  $ python3 "$C" --plain ck.reply
  card 2 error not\\sauthorized text not\x20authorized
  $ S pull.msg --header 'Cookie: X-F-L-C=V' --out ck2.reply
  status 200
  $ cmp ck2.reply pull.reply

X-Yot-Protect: honoured behind the front, 431 over 4096 bytes; a 10 KB
line is over the front's own header limit.

  $ S pull.msg --header "X-Yot-Protect: $(head -c 5000 /dev/zero | tr '\0' 'x')"
  status 431
  $ S pull.msg --header "X-Yot-Protect: $(head -c 10240 /dev/zero | tr '\0' 'x')"
  status 400

Host: the token stands in for the Host check; a request without Host is
refused by the front.

  $ for h in localhost evil.example '[::2]'; do S pull.msg --host "$h"; done
  status 200
  status 200
  status 200
  $ S pull.msg --host none
  status 400

The token: a client's own is replaced by the front's; a front that sends
none is refused by serve.

  $ S pull.msg --header 'X-Yot-Front-Token: wrong'
  status 200
  $ python3 "$T" $bare pull.msg --header "Connection: close" --tls ca.pem
  status 403

Body lengths: none is 411; over 512 MiB is serve's 413 before a byte is
read (the front streams bodies and sets no limit of its own); a container
cut after two bytes is 400, named on serve's standard error; a body
shorter than declared ends with the front's body timeout (2 s here,
before serve's own).

  $ S pull.msg --no-length
  status 411
  $ S pull.msg --length 536870913
  status 413
  $ S pull.msg --cut 2
  status 400
  $ grep failed serve.err
  yot serve: request failed: RequestMalformed
  $ S pull.msg --short 3
  closed

Pushes behind the front need no login: the front authenticated the user.

  $ printf 'b2\n' > b2.txt
  $ H2=$(python3 -c 'import hashlib,sys; print(hashlib.sha3_256(open(sys.argv[1],"rb").read()).hexdigest())' b2.txt)
  $ { printf 'push 0 %s\nfile %s 3\n' "$PC" "$H2"; cat b2.txt; } > push2.msg
  $ S push2.msg --out push2.reply
  status 200
  $ python3 "$C" --plain push2.reply | grep -c error
  0
  [1]
  $ printf 'pull 0 0\ngimme %s\n' "$H2" > gimme2.msg
  $ S gimme2.msg --out gimme2.reply
  status 200
  $ grep -a "^file $H2" gimme2.reply | cut -c1-4
  file

Stopped by their pids; nothing listens.

  $ kill $ngx $serve; wait $ngx $serve 2>/dev/null; true
  $ for p in $good $bare $sport; do python3 -c 'import socket,sys
  > try:
  >     socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2); print("listening")
  > except OSError: print("nothing listens")' $p; done
  nothing listens
  nothing listens
  nothing listens
