yot config pull over HTTPS through nginx in front of yot serve --fronted,
the client trusting the test's own CA through SSL_CERT_FILE: the shun
rows of the served repository adopted, a second pull adopting none, the
user area answered with no rows, and a certificate the CA did not sign
refused at connect with the store untouched. Every server is stopped by
its pid, and nothing listens at the end.

  $ command -v nginx >/dev/null || PATH=$PATH:/usr/sbin
  $ command -v nginx >/dev/null || exit 80
  $ set -o pipefail
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY YOT_PASSWORD SSL_CERT_DIR
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT
  $ freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
  $ ossl() { openssl "$@" 2>/dev/null >/dev/null; }

A CA and a certificate it signs for 127.0.0.1; a second CA and a
certificate of its own for the same address.

  $ for ca in ca other; do ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $ca.key -out $ca.pem -days 2 -subj "/CN=yot test $ca"; done
  $ cert() {
  >   printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' > $1.ext
  >   ossl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $1.key -out $1.csr -subj /CN=$1
  >   ossl x509 -req -in $1.csr -CA $2.pem -CAkey $2.key -set_serial $3 -days 2 -out $1.pem -extfile $1.ext
  > }
  $ cert front ca 1 && cert stray other 2
  $ card() { printf 'config %s %d\n%s\n' "$1" "$(printf %s "$2" | wc -c)" "$2"; }

A served repository and its front.

  $ yot init -q a && cd a
  $ printf 'a1\n' > a.txt && yot-test-seed track . a.txt
  $ A1=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-01T09:00:00 --comment root)
  $ { card /shun "1700000100 '$(printf 'e%.0s' $(seq 64))' scom 'spam'"; card /shun "1700000101 '$(printf 'd%.0s' $(seq 40))' scom ''"; } > ../rows
  $ yot config import ../rows
  shun: 2 rows added; 2 in the table
  $ cd ..
  $ export YOT_FRONT_TOKEN=0123456789abcdef0123456789abcdef-front
  $ (cd a && exec yot serve --port 0 --fronted) 2> serve.err & serve=$!; pids="$pids $serve"
  $ for i in $(seq 400); do grep -qs listening serve.err && break; sleep 0.05; done
  $ sport=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' serve.err)
  $ good=$(freeport) && bad=$(freeport)
  $ mkdir -p ng/tmp ng/logs
  $ server() {
  >   printf '  server {\n    listen 127.0.0.1:%s ssl;\n    ssl_certificate %s/%s.pem;\n    ssl_certificate_key %s/%s.key;\n' $1 $PWD $2 $PWD $2
  >   printf '    location / {\n      proxy_pass http://127.0.0.1:%s;\n      proxy_http_version 1.1;\n' $sport
  >   printf '      proxy_set_header Host 127.0.0.1;\n      proxy_set_header X-Yot-Front-Token %s;\n    }\n  }\n' $YOT_FRONT_TOKEN
  > }
  $ { printf 'daemon off;\nmaster_process off;\nworker_processes 1;\npid %s/ng/nginx.pid;\nerror_log %s/ng/logs/error.log;\n' $PWD $PWD
  >   printf 'events { worker_connections 64; }\nhttp {\n  access_log %s/ng/logs/access.log;\n' $PWD
  >   for t in client_body proxy fastcgi uwsgi scgi; do printf '  %s_temp_path %s/ng/tmp/%s;\n' $t $PWD $t; done
  >   server $good front; server $bad stray; printf '}\n'; } > ng/nginx.conf
  $ nginx -p $PWD/ng -c $PWD/ng/nginx.conf -e $PWD/ng/logs/early.log & ngx=$!; pids="$pids $ngx"
  $ for i in $(seq 400); do python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1",int(sys.argv[1])),timeout=1)' $good 2>/dev/null && break; sleep 0.05; done
  $ P() { sed "s/127\.0\.0\.1:$good/127.0.0.1:G/g;s/127\.0\.0\.1:$bad/127.0.0.1:B/g"; }

The shun area over HTTPS, twice; the user area is not served.

  $ yot init -q b && cd b
  $ SSL_CERT_FILE=../ca.pem yot config pull shun https://127.0.0.1:$good/
  shun: 2 new rows adopted
  $ SSL_CERT_FILE=../ca.pem yot config pull shun https://127.0.0.1:$good/
  shun: 0 new rows adopted
  $ cp .yot ../b.before
  $ SSL_CERT_FILE=../ca.pem yot config pull user https://127.0.0.1:$good/
  yot config: the peer offered no user rows
  yot config: fossil serves the user area to an administrator only -- pass --user=NAME (and --password=, or $YOT_PASSWORD)
  [1]

A certificate the trusted CA did not sign: refused at connect.

  $ SSL_CERT_FILE=../ca.pem yot config pull shun https://127.0.0.1:$bad/ 2>&1 | P
  yot config: cannot connect to https://127.0.0.1:B/
  [1]
  $ cmp .yot ../b.before

Stopped by their pids; nothing listens.

  $ kill $ngx $serve; wait $ngx $serve 2>/dev/null; true
  $ for p in $good $bad $sport; do python3 -c 'import socket,sys
  > try:
  >     socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2); print("listening")
  > except OSError: print("nothing listens")' $p; done
  nothing listens
  nothing listens
  nothing listens
