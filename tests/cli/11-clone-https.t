The road over HTTPS: nginx in front of yot serve --fronted (the token set
in nginx's configuration), the client trusting the test's own CA through
SSL_CERT_FILE. A clone, a commit pushed as alice, a second clone pulling
it, and sync. Every server is stopped by its pid, and nothing listens at
the end.

  $ command -v nginx >/dev/null || PATH=$PATH:/usr/sbin
  $ command -v nginx >/dev/null || exit 80
  $ set -o pipefail
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY YOT_PASSWORD SSL_CERT_DIR
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT
  $ freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
  $ ossl() { openssl "$@" 2>/dev/null >/dev/null; }
  $ refused() { python3 -c 'import socket,sys
  > try:
  >     socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2); print("listening")
  > except OSError: print("nothing listens")' "$1"; }

A CA and a certificate it signs for 127.0.0.1.

  $ ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=yot test ca"
  $ printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' > front.ext
  $ ossl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout front.key -out front.csr -subj /CN=front
  $ ossl x509 -req -in front.csr -CA ca.pem -CAkey ca.key -set_serial 1 -days 2 -out front.pem -extfile front.ext
  $ export SSL_CERT_FILE=$PWD/ca.pem

A served repository with two check-ins in nested directories, one file
executable; served to the login alice behind its front.

  $ yot init -q srv && cd srv
  $ mkdir -p src/lib && printf 'main\n' > src/main.c && printf 'lib\n' > src/lib/util.c
  $ printf '#!/bin/sh\n' > run.sh && chmod +x run.sh
  $ yot add src run.sh >/dev/null && yot commit -q --no-sync --user alice -m first
  $ printf 'main2\n' > src/main.c && yot commit -q --no-sync --user alice -m second
  $ cd ..
  $ export YOT_FRONT_TOKEN=0123456789abcdef0123456789abcdef-front
  $ (cd srv && YOT_PASSWORD=hunter2 exec yot serve --port 0 --fronted --user alice) 2> serve.err & serve=$!; pids="$pids $serve"
  $ for i in $(seq 400); do grep -qs listening serve.err && break; sleep 0.05; done
  $ sport=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' serve.err)
  $ good=$(freeport)
  $ mkdir -p ng/tmp ng/logs
  $ { printf 'daemon off;\nmaster_process off;\nworker_processes 1;\npid %s/ng/nginx.pid;\nerror_log %s/ng/logs/error.log;\n' $PWD $PWD
  >   printf 'events { worker_connections 64; }\nhttp {\n  access_log %s/ng/logs/access.log;\n' $PWD
  >   for t in client_body proxy fastcgi uwsgi scgi; do printf '  %s_temp_path %s/ng/tmp/%s;\n' $t $PWD $t; done
  >   printf '  server {\n    listen 127.0.0.1:%s ssl;\n    ssl_certificate %s/front.pem;\n    ssl_certificate_key %s/front.key;\n' $good $PWD $PWD
  >   printf '    location / {\n      proxy_pass http://127.0.0.1:%s;\n      proxy_http_version 1.1;\n' $sport
  >   printf '      proxy_set_header Host 127.0.0.1;\n      proxy_set_header X-Yot-Front-Token %s;\n    }\n  }\n}\n' $YOT_FRONT_TOKEN; } > ng/nginx.conf
  $ nginx -p $PWD/ng -c $PWD/ng/nginx.conf -e $PWD/ng/logs/early.log & ngx=$!; pids="$pids $ngx"
  $ for i in $(seq 400); do python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1",int(sys.argv[1])),timeout=1)' $good 2>/dev/null && break; sleep 0.05; done
  $ P() { sed "s/127\.0\.0\.1:$good/G/g;s#[0-9a-f]\{64\}#HASH#g;s#[0-9a-f]\{40\}#CODE#g"; }
  $ tree() { (cd $1 && find . -path ./.yot-cache -prune -o -type f ! -name '.yot*' -printf '%p %m\n' | sort); }

The clone over HTTPS, logged in as alice; its tree is the served one.

  $ YOT_PASSWORD=hunter2 yot clone --user alice https://127.0.0.1:$good/proj | P
  clone from https://G/proj: transferred 6 artifacts in 2 rounds; deriving caches
  cloned 6 artifacts into proj in 2 rounds
  project-code: CODE
  opened HASH on trunk
  $ tree proj && cat proj/src/main.c
  ./run.sh 755
  ./src/lib/util.c 644
  ./src/main.c 644
  main2
  $ stat -c %a proj/.yot
  600

A commit pushed with the saved login, a second clone pulling it, update
showing it, and sync both ways.

  $ yot clone https://127.0.0.1:$good/two >/dev/null
  $ cd proj && printf 'new\n' > src/new.c && yot add src/new.c >/dev/null
  $ yot commit -q --no-sync --user alice -m new && yot push | P
  push to https://G/proj: sent 2 artifacts in 2 rounds
  $ cd ../two && yot pull | P
  pull from https://G/two: received 2 artifacts in 2 rounds
  $ yot update --no-sync >/dev/null 2>&1; cat src/new.c
  new
  $ printf 'two\n' > two.txt && yot add two.txt >/dev/null && yot commit -q --no-sync --user alice -m two
  $ YOT_PASSWORD=hunter2 yot sync --user alice | P
  sync with https://G/two: sent 2, received 0 in 2 rounds
  $ cd ../proj && yot sync | P && yot update --no-sync >/dev/null 2>&1; cat two.txt
  sync with https://G/proj: sent 0, received 2 in 2 rounds
  two
  $ cd ..

Stopped by their pids; nothing listens.

  $ kill -TERM $serve $ngx; wait $serve $ngx 2>/dev/null; refused $good; refused $sport
  nothing listens
  nothing listens
