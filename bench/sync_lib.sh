# Servers for the sync benchmarks, on free loopback ports, each started in
# the background and stopped by its pid when the script exits (whatever
# the outcome). Source it; it sets $work (removed on exit) and provides:
#
#   sync_start_serve DIR [ARGS...]  yot serve --port 0 --fronted in DIR;
#                                   sets $serve_pid and $serve_port
#   sync_make_ca                    a CA and a certificate for 127.0.0.1
#                                   and localhost in $work/tls ($sync_ca)
#   sync_start_fcgiwrap             fcgiwrap on the unix socket
#                                   $work/fcgiwrap.sock
#   sync_start_nginx GIT_ROOT       nginx before yot serve and before git's
#                                   smart HTTP (git http-backend through
#                                   fcgiwrap, repositories under GIT_ROOT),
#                                   each over HTTP and HTTPS; sets
#                                   $yot_http $yot_https $git_http $git_https
#   sync_rss PID                    "peak KiB / now KiB" of a process
#
# Both sides pay the same front: one nginx, the same TLS set-up, the same
# proxy hop (yot serve by proxy_pass, git by fastcgi_pass). yot serve is
# fronted and trusts only requests that carry the token nginx adds.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
# Every server runs in a process group of its own (setsid), so that the
# children it forks (fcgiwrap's) go with it: each is stopped by its pid's
# group, SIGTERM first.
sync_pids=()
sync_stop_all() {
  local p
  for p in "${sync_pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null; done
  for p in "${sync_pids[@]}"; do
    for _ in $(seq 50); do kill -0 -- "-$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  sync_pids=()
}
trap 'sync_stop_all; rm -rf "$work"' EXIT

sync_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

sync_wait_port() {  # until 127.0.0.1:$1 accepts connections (at most 10 s)
  python3 - "$1" <<'PY'
import socket, sys, time
for _ in range(200):
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close(); sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit(1)
PY
}

sync_front_token=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')

sync_start_serve() {
  local dir=$1; shift
  (cd "$dir" && YOT_FRONT_TOKEN=$sync_front_token exec setsid "$yot" serve --port 0 --fronted "$@" 2>"$work/serve.err") &
  serve_pid=$!
  sync_pids+=("$serve_pid")
  for _ in $(seq 600); do grep -qs listening "$work/serve.err" && break; sleep 0.1; done
  serve_port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' "$work/serve.err")
  [ -n "$serve_port" ] || { echo "yot serve did not start:" >&2; cat "$work/serve.err" >&2; exit 1; }
}

sync_make_ca() {
  mkdir -p "$work/tls"
  (cd "$work/tls" &&
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem \
      -days 2 -subj "/CN=yot bench ca" 2>/dev/null &&
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' > front.ext &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout front.key -out front.csr \
      -subj /CN=front 2>/dev/null &&
    openssl x509 -req -in front.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 2 -out front.pem \
      -extfile front.ext 2>/dev/null) || { echo "openssl could not make the CA" >&2; exit 1; }
  sync_ca="$work/tls/ca.pem"
}

sync_start_fcgiwrap() {
  local fcgiwrap
  fcgiwrap=$(PATH="$PATH:/usr/sbin:/sbin" command -v fcgiwrap) || { echo "fcgiwrap is not installed" >&2; exit 1; }
  setsid "$fcgiwrap" -c 2 -s "unix:$work/fcgiwrap.sock" </dev/null >/dev/null 2>&1 &
  sync_pids+=("$!")
  for _ in $(seq 100); do [ -S "$work/fcgiwrap.sock" ] && break; sleep 0.05; done
}

sync_start_nginx() {
  local git_root=$1 nginx backend
  nginx=$(PATH="$PATH:/usr/sbin:/sbin" command -v nginx) || { echo "nginx is not installed" >&2; exit 1; }
  backend=$(git --exec-path)/git-http-backend
  yot_http=$(sync_free_port) yot_https=$(sync_free_port) git_http=$(sync_free_port) git_https=$(sync_free_port)
  local d="$work/nginx"
  mkdir -p "$d/tmp" "$d/logs"
  cat > "$d/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $d/nginx.pid;
error_log $d/logs/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $d/tmp/client_body;
  proxy_temp_path $d/tmp/proxy;
  fastcgi_temp_path $d/tmp/fastcgi;
  uwsgi_temp_path $d/tmp/uwsgi;
  scgi_temp_path $d/tmp/scgi;
  client_max_body_size 512m;
  ssl_certificate $work/tls/front.pem;
  ssl_certificate_key $work/tls/front.key;
  server {
    listen 127.0.0.1:$yot_http;
    listen 127.0.0.1:$yot_https ssl;
    location / {
      proxy_pass http://127.0.0.1:$serve_port;
      proxy_http_version 1.1;
      proxy_set_header Host \$http_host;
      proxy_set_header X-Yot-Front-Token $sync_front_token;
      proxy_buffering off;
    }
  }
  server {
    listen 127.0.0.1:$git_http;
    listen 127.0.0.1:$git_https ssl;
    location / {
      fastcgi_pass unix:$work/fcgiwrap.sock;
      fastcgi_param SCRIPT_FILENAME $backend;
      fastcgi_param GIT_PROJECT_ROOT $git_root;
      fastcgi_param GIT_HTTP_EXPORT_ALL "";
      fastcgi_param PATH_INFO \$uri;
      fastcgi_param QUERY_STRING \$query_string;
      fastcgi_param REQUEST_METHOD \$request_method;
      fastcgi_param CONTENT_TYPE \$content_type;
      fastcgi_param CONTENT_LENGTH \$content_length;
      fastcgi_param GIT_PROTOCOL \$http_git_protocol;
      fastcgi_buffering off;
    }
  }
}
CONF
  setsid "$nginx" -p "$d" -c "$d/nginx.conf" -e "$d/logs/early.log" </dev/null >/dev/null 2>&1 &
  sync_pids+=("$!")
  local p
  for p in $yot_http $yot_https $git_http $git_https; do
    sync_wait_port "$p" || { echo "nginx did not start:" >&2; cat "$d/logs/"*.log >&2; exit 1; }
  done
}

sync_rss() {
  awk '/^VmHWM/ {h=$2} /^VmRSS/ {r=$2} END {printf "%d KiB peak / %d KiB now", h, r}' "/proc/$1/status"
}
