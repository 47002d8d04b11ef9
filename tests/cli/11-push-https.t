yot push and yot sync over HTTPS through nginx in front of yot serve
--fronted --user alice, the client trusting the test's own CA through
SSL_CERT_FILE. Every server is stopped by its pid, and nothing listens at
the end.

  $ command -v nginx >/dev/null || PATH=$PATH:/usr/sbin
  $ command -v nginx >/dev/null || exit 80
  $ set -o pipefail
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY YOT_PASSWORD SSL_CERT_DIR
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT
  $ freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
  $ ossl() { openssl "$@" 2>/dev/null >/dev/null; }

A CA and a certificate it signs for 127.0.0.1.

  $ ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=yot test ca"
  $ printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' > front.ext
  $ ossl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout front.key -out front.csr -subj /CN=front
  $ ossl x509 -req -in front.csr -CA ca.pem -CAkey ca.key -set_serial 1 -days 2 -out front.pem -extfile front.ext

A served repository taking pushes signed by alice, its front, and a copy
b of the same project.

  $ yot init -q a && cd a
  $ printf 'a1\n' > a.txt && yot-test-seed track . a.txt
  $ A1=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-01T09:00:00 --comment root)
  $ cd .. && cp -a a b
  $ export YOT_FRONT_TOKEN=0123456789abcdef0123456789abcdef-front
  $ (cd a && YOT_PASSWORD=hunter2 exec yot serve --port 0 --fronted --user alice) > /dev/null 2> serve.err & serve=$!; pids="$pids $serve"
  $ for i in $(seq 400); do grep -qs listening serve.err && break; sleep 0.05; done
  $ sport=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' serve.err)
  $ good=$(freeport)
  $ mkdir -p ng/tmp ng/logs
  $ { printf 'daemon off;\nmaster_process off;\nworker_processes 1;\npid %s/ng/nginx.pid;\nerror_log %s/ng/logs/error.log;\n' $PWD $PWD
  >   printf 'events { worker_connections 64; }\nhttp {\n  access_log %s/ng/logs/access.log;\n' $PWD
  >   for t in client_body proxy fastcgi uwsgi scgi; do printf '  %s_temp_path %s/ng/tmp/%s;\n' $t $PWD $t; done
  >   printf '  server {\n    listen 127.0.0.1:%s ssl;\n    ssl_certificate %s/front.pem;\n    ssl_certificate_key %s/front.key;\n' $good $PWD $PWD
  >   printf '    location / {\n      proxy_pass http://127.0.0.1:%s;\n      proxy_http_version 1.1;\n' $sport
  >   printf '      proxy_set_header Host 127.0.0.1;\n      proxy_set_header X-Yot-Front-Token %s;\n    }\n  }\n}\n' $YOT_FRONT_TOKEN
  > } > ng/nginx.conf
  $ nginx -p $PWD/ng -c $PWD/ng/nginx.conf -e $PWD/ng/logs/early.log & ngx=$!; pids="$pids $ngx"
  $ for i in $(seq 400); do python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1",int(sys.argv[1])),timeout=1)' $good 2>/dev/null && break; sleep 0.05; done
  $ export SSL_CERT_FILE=$PWD/ca.pem
  $ U=https://127.0.0.1:$good/
  $ P() { sed "s#$U#U/#g"; }

A new check-in in b pushed as alice; then nothing more to push; the
served log lists it.

  $ cd b && yot remote $U >/dev/null
  $ printf 'b1\n' > b.txt && yot add b.txt >/dev/null
  $ yot commit -q --no-sync --user bob -m second >/dev/null
  $ YOT_PASSWORD=hunter2 yot push --user alice | P
  push to U/: sent 2 artifacts in 2 rounds
  $ yot push | P
  push to U/: already in sync
  $ B=$(yot status | sed -n 's/^checkout: *\([0-9a-f]*\) .*/\1/p')
  $ (cd ../a && yot log trunk) | grep -c "^checkin $B"
  1

Sync both ways.

  $ cd ../a && printf 'a2\n' > a.txt
  $ A2=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-02T09:00:00 --comment served)
  $ cd ../b && printf 'c\n' > c.txt && yot add c.txt >/dev/null
  $ yot commit -q --no-sync --user bob -m third >/dev/null
  $ yot sync | P
  sync with U/: sent 2, received 2 in 2 rounds
  $ yot sync | P
  sync with U/: already in sync
  $ yot log $A2 | cut -c1-20
  checkin 23284d943824
  checkin 2ae5796ac95c

Stopped by their pids; nothing listens.

  $ kill $ngx $serve; wait $ngx $serve 2>/dev/null; true
  $ for p in $good $sport; do python3 -c 'import socket,sys
  > try:
  >     socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2); print("listening")
  > except OSError: print("nothing listens")' $p; done
  nothing listens
  nothing listens
