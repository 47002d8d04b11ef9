#!/usr/bin/env bash
# Sync, yot beside git on one generated history of N check-ins (default
# 100,000; see bench/generated_history.hpp) and on one check-in of F files
# (default 100,000), both behind the same nginx front over HTTP and HTTPS:
# yot serve --fronted for yot, fcgiwrap with git http-backend for git.
# The figures:
#   - one new local check-in pushed to a server holding the whole history
#     (ROUNDS interleaved rounds, best time), and one pulled;
#   - the first push of the whole history into an empty served repository
#     beside git push into an empty bare repository;
#   - the whole history pulled into an empty repository beside git fetch
#     into an empty one (the client's peak RSS shows its memory budget).
# The client pulls once before the pushes: the server mints clusters on a
# pull, and a client holding them announces only what they do not cover.
#   - yot clone beside git clone (both checking out) of the history and of
#     the wide check-in, over HTTP and HTTPS;
#   - the client's peak RSS of a clone of N/10 and of N check-ins side by
#     side, and what each artifact more costs.
# For each: wall time, the client's and the server's peak RSS, and the
# bytes on the wire and the requests as nginx logged them.
#   bench/sync_vs_git.sh [N] [ROUNDS] [F]
# With SYNC_BENCH_ONLY=one only the one-check-in push and pull rows run (no
# whole-history push or pull, no clones, no wide check-in); with
# SYNC_BENCH_HISTORY=DIR the history is copied from DIR/y and DIR/g (as this
# script generates them) instead of generated; with SYNC_BENCH_YOT=PATH
# that yot binary is measured instead of the one built; with SYNC_BENCH_OLD=PATH
# the one-check-in rows also time that (older) yot as a client, interleaved
# with the others, from its own copy of the client repository against the
# same servers. Each one-check-in row also
# gives the CPU time yot serve spent on it, between requests included.
set -euo pipefail
n=${1:-100000}
rounds=${2:-5}
files=${3:-100000}
only=${SYNC_BENCH_ONLY:-}
history=${SYNC_BENCH_HISTORY:-}
[ "$only" = one ] && files=10
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
cmake --build "$build" --target yot history_gen_bench >/dev/null
yot=${SYNC_BENCH_YOT:-$build/yot}
old_yot=${SYNC_BENCH_OLD:-}
PATH=$PATH:/usr/sbin
work=$(mktemp -d)
pids=""
cleanup() {  # the servers by their pids; any still up a second later by SIGKILL
  for p in $pids; do kill "$p" 2>/dev/null || true; done; sleep 1
  for p in $pids; do kill -9 "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"
}
trap cleanup EXIT
export USER=bench GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=b@example.invalid GIT_COMMITTER_NAME=bench
export GIT_COMMITTER_EMAIL=b@example.invalid YOT_FRONT_TOKEN=0123456789abcdef0123456789abcdef-bench
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
waitport() { for _ in $(seq 600); do python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1",int(sys.argv[1])),timeout=1)' "$1" 2>/dev/null && return; sleep 0.05; done; }

t0=$(date +%s.%N)
if [ -n "$history" ]; then
  cp -a "$history/y" "$work/y"; cp -a "$history/g" "$work/g"
  n=$(git -C "$work/g" rev-list --count HEAD)
  printf '%d check-ins copied from %s; load average %s\n' "$n" "$history" "$(cut -d' ' -f1-3 /proc/loadavg)"
else
  "$yot" init "$work/y" >/dev/null
  "$build/history_gen_bench" "$work/y" "$work/g" "$n"
  printf '%d check-ins generated in %.1f s; load average %s\n' "$n" \
    "$(python3 -c "print($(date +%s.%N) - $t0)")" "$(cut -d' ' -f1-3 /proc/loadavg)"
fi

# A tenth of the history, for the memory of a clone against its size.
small=$(( n / 10 > 0 ? n / 10 : 1 ))
[ "$only" = one ] && small=1
"$yot" init "$work/y10" >/dev/null
"$build/history_gen_bench" "$work/y10" "$work/g10" "$small" >/dev/null
# One check-in of F small files in 1,000 directories, in both systems.
mkdir -p "$work/w" && git init -q "$work/gw"
python3 - "$work/w" "$work/gw" "$files" <<'PY'
import os, sys
for root in sys.argv[1:3]:
    for i in range(int(sys.argv[3])):
        d = os.path.join(root, "d%03d" % (i % 1000))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%06d.txt" % i), "w") as f:
            f.write("file %d\n" % i)
PY
t0=$(date +%s.%N)
(cd "$work/w" && "$yot" init -q . && "$yot" add . >/dev/null && "$yot" commit -q --no-sync -m wide >/dev/null)
(cd "$work/gw" && git add -A && git commit -q -m wide && git symbolic-ref HEAD refs/heads/trunk 2>/dev/null; git branch -M trunk)
printf '%d files committed in both in %.1f s\n' "$files" "$(python3 -c "print($(date +%s.%N) - $t0)")"
git clone -q --bare "$work/gw" "$work/gws.git"
git clone -q --bare "$work/g10" "$work/g10s.git"

# The served sides: a copy of the whole history each, and an empty one each.
cp -a "$work/y" "$work/ys"
"$yot" init -q "$work/ye"
git clone -q --bare "$work/g" "$work/gs.git"
git init -q --bare "$work/ge.git"
# The empty yot repository is the history's store cut after its leading
# configuration frames: the same project, no artifact.
cut=$(python3 "$root/tests/tools/storedump.py" "$work/y/.yot" | awk '/^frame at/ && $5 != 3 && !done { sub(":", "", $3); print $3; done = 1 }')
head -c "$cut" "$work/y/.yot" > "$work/ye/.yot"
"$yot" init -q "$work/yp"; head -c "$cut" "$work/y/.yot" > "$work/yp/.yot"; git init -q "$work/gp"
for r in gs.git ge.git; do git -C "$work/$r" config http.receivepack true; done

# A CA and a certificate for 127.0.0.1; clients trust the CA.
ossl() { openssl "$@" >/dev/null 2>&1; }
(cd "$work" && ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=bench ca"
 printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > f.ext
 ossl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout f.key -out f.csr -subj /CN=front
 ossl x509 -req -in f.csr -CA ca.pem -CAkey ca.key -set_serial 1 -days 2 -out f.pem -extfile f.ext)
export SSL_CERT_FILE="$work/ca.pem" GIT_SSL_CAINFO="$work/ca.pem"

serve() {  # DIR: yot serve --fronted there; sets sport and spid
  (cd "$1" && YOT_PASSWORD=bench exec "$yot" serve --port 0 --fronted --user alice) \
    >/dev/null 2>"$1.err" &
  spid=$!; pids="$pids $spid"
  for _ in $(seq 600); do grep -qs listening "$1.err" && break; sleep 0.05; done
  sport=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' "$1.err")
}
serve "$work/ys"; ys_port=$sport ys_pid=$spid
serve "$work/ye"; ye_port=$sport ye_pid=$spid
serve "$work/w"; yw_port=$sport yw_pid=$spid
serve "$work/y10"; y10_port=$sport y10_pid=$spid
fcgiwrap -s "unix:$work/fcgi.sock" & pids="$pids $!"
for _ in $(seq 200); do [ -S "$work/fcgi.sock" ] && break; sleep 0.05; done
http=$(freeport) https=$(freeport)
mkdir -p "$work/ng/tmp" "$work/ng/logs"
{
  printf 'daemon off;\nmaster_process off;\nworker_processes 1;\npid %s/ng/nginx.pid;\nerror_log %s/ng/logs/error.log;\n' "$work" "$work"
  printf 'events { worker_connections 256; }\nhttp {\n'
  printf '  log_format wire "$uri $request_length $bytes_sent";\n  access_log %s/ng/logs/access.log wire;\n' "$work"
  printf '  client_max_body_size 0;\n'
  # A large clone may keep a backend busy past nginx's default minute.
  printf '  proxy_read_timeout 1800s;\n  proxy_send_timeout 1800s;\n  fastcgi_read_timeout 1800s;\n  fastcgi_send_timeout 1800s;\n'
  for t in client_body proxy fastcgi uwsgi scgi; do printf '  %s_temp_path %s/ng/tmp/%s;\n' $t "$work" $t; done
  for port in $http $https; do
    if [ "$port" = "$https" ]; then
      printf '  server {\n    listen 127.0.0.1:%s ssl;\n    ssl_certificate %s/f.pem;\n    ssl_certificate_key %s/f.key;\n' $port "$work" "$work"
    else
      printf '  server {\n    listen 127.0.0.1:%s;\n' $port
    fi
    for pair in "ys $ys_port" "ye $ye_port" "yw $yw_port" "y10 $y10_port"; do
      set -- $pair
      printf '    location /%s/ {\n      proxy_pass http://127.0.0.1:%s/;\n      proxy_http_version 1.1;\n' $1 $2
      printf '      proxy_set_header Host 127.0.0.1;\n      proxy_set_header X-Yot-Front-Token %s;\n    }\n' "$YOT_FRONT_TOKEN"
    done
    printf '    location /git/ {\n      include /etc/nginx/fastcgi_params;\n      fastcgi_pass unix:%s/fcgi.sock;\n' "$work"
    printf '      fastcgi_param SCRIPT_FILENAME /usr/lib/git-core/git-http-backend;\n'
    printf '      fastcgi_param GIT_PROJECT_ROOT %s;\n      fastcgi_param GIT_HTTP_EXPORT_ALL "";\n' "$work"
    printf '      fastcgi_param REMOTE_USER bench;\n'
    printf '      fastcgi_split_path_info ^(/git)(.*)$;\n      fastcgi_param PATH_INFO $fastcgi_path_info;\n    }\n  }\n'
  done
  printf '}\n'
} > "$work/ng/nginx.conf"
nginx -p "$work/ng" -c "$work/ng/nginx.conf" -e "$work/ng/logs/early.log" & pids="$pids $!"
waitport $http; waitport $https
log="$work/ng/logs/access.log"
ticks=$(getconf CLK_TCK)
cpu_ms() { awk -v t="$ticks" '{ print ($14 + $15) * 1000 / t }' /proc/$1/stat; }

wire() {  # requests and bytes (up, down) logged since line $1 for paths under $2
  tail -n +"$(( $1 + 1 ))" "$log" | awk -v p="$2" 'index($1, p) == 1 { n++; up += $2; down += $3 } END { printf "%d req, %d B up, %d B down", n, up, down }'
}
timed() {  # ms, client peak KiB and client CPU ms of "$@" in directory $dir, output discarded
  # The figures are the measured process's own (wait4), its children's
  # included (git's helpers), not those of anything else python started.
  (cd "$dir" && python3 - "$@" <<'PY'
import os, subprocess, sys, tempfile, time
err = tempfile.TemporaryFile()
t = time.perf_counter()
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=err)
_, status, u = os.wait4(p.pid, 0)
d = (time.perf_counter() - t) * 1000
if os.waitstatus_to_exitcode(status) != 0:
    err.seek(0); sys.stderr.write(err.read().decode(errors="replace")); sys.exit(1)
print("%.1f %d %.0f" % (d, u.ru_maxrss, (u.ru_utime + u.ru_stime) * 1000))
PY
  )
}

# Logins saved once, by a pull each: the first pull makes the server mint
# clusters over its history and brings them to the client, so that later
# pushes announce only what no cluster covers (a printed figure of its own).
for scheme in http https; do
  port=$http; [ $scheme = https ] && port=$https
  mark=$(wc -l < "$log")
  read -r tp rp _ < <(dir="$work/y" YOT_PASSWORD=bench timed "$yot" pull --user alice $scheme://127.0.0.1:$port/ys/)
  printf '  first yot pull over %-5s %8.1f ms %7d KiB (%s)\n' $scheme "$tp" "$rp" "$(wire "$mark" /ys/)"
done
git -C "$work/g" remote add http "http://127.0.0.1:$http/git/gs.git"
git -C "$work/g" remote add https "https://127.0.0.1:$https/git/gs.git"
branch=$(git -C "$work/g" symbolic-ref --short HEAD)

best_of() { python3 -c "print(min([x for x in ['$1','$2'] if x], key=float))"; }
# The older client's own copy of the client repository.
if [ -n "$old_yot" ]; then cp -a "$work/y" "$work/yo"; fi
echo "one new check-in on the $n-check-in history, $rounds interleaved rounds:"
for scheme in http https; do
  port=$http; [ $scheme = https ] && port=$https
  best_y="" best_g="" best_o=""
  for i in $(seq "$rounds"); do
    echo "$scheme $i" > "$work/y/bench-$scheme-$i.txt"; echo "$scheme $i" > "$work/g/bench-$scheme-$i.txt"
    (cd "$work/y" && "$yot" add "bench-$scheme-$i.txt" >/dev/null && "$yot" commit -q --no-sync -m "round $i" >/dev/null)
    git -C "$work/g" add "bench-$scheme-$i.txt" && git -C "$work/g" commit -q -m "round $i"
    # The login is saved for the remote's origin: point it at this front.
    (cd "$work/y" && "$yot" remote "$scheme://127.0.0.1:$port/ys/" >/dev/null)
    old_push() {  # the older client's own new check-in, pushed
      echo "old $scheme $i" > "$work/yo/bench-old-$scheme-$i.txt"
      (cd "$work/yo" && "$old_yot" add "bench-old-$scheme-$i.txt" >/dev/null \
        && "$old_yot" commit -q --no-sync -m "old round $i" >/dev/null \
        && "$old_yot" remote "$scheme://127.0.0.1:$port/ys/" >/dev/null)
      read -r to ro uo < <(dir="$work/yo" timed "$old_yot" push)
      printf '  %-5s round %d: old yot %8.1f ms %7d KiB (CPU %s ms)\n' $scheme $i "$to" "$ro" "$uo"
      best_o=$(best_of "$best_o" "$to")
    }
    if [ -n "$old_yot" ] && [ $((i % 2)) = 1 ]; then old_push; fi
    mark=$(wc -l < "$log")
    c0=$(cpu_ms $ys_pid)
    read -r ty ry uy < <(dir="$work/y" timed "$yot" push)
    wy=$(wire "$mark" /ys/)
    mark=$(wc -l < "$log")
    read -r tg rg ug < <(dir="$work/g" timed git push -q $scheme "$branch")
    wg=$(wire "$mark" /git/)
    cs=$(python3 -c "print(round($(cpu_ms $ys_pid) - $c0))")
    if [ -n "$old_yot" ] && [ $((i % 2)) = 0 ]; then old_push; fi
    printf '  %-5s round %d: yot %8.1f ms %7d KiB (%s; CPU %s ms, serve CPU %s ms)   git %8.1f ms %7d KiB (%s; CPU %s ms)\n' \
      $scheme $i "$ty" "$ry" "$wy" "$uy" "$cs" "$tg" "$rg" "$wg" "$ug"
    best_y=$(python3 -c "print(min([x for x in ['$best_y','$ty'] if x], key=float))")
    best_g=$(python3 -c "print(min([x for x in ['$best_g','$tg'] if x], key=float))")
  done
  printf '  %-5s best: yot %s ms, git %s ms, yot/git %.2f; load average %s\n' $scheme "$best_y" "$best_g" \
    "$(python3 -c "print($best_y/$best_g)")" "$(cut -d' ' -f1-3 /proc/loadavg)"
  if [ -n "$old_yot" ]; then printf '  %-5s best: old yot %s ms, old/git %.2f, new/old %.2f\n' $scheme "$best_o" \
    "$(python3 -c "print($best_o/$best_g)")" "$(python3 -c "print($best_y/$best_o)")"; fi
done

if [ "$only" != one ]; then
echo "the whole history into an empty served repository (http):"
mark=$(wc -l < "$log")
read -r ty ry _ < <(dir="$work/y" YOT_PASSWORD=bench timed "$yot" push --user alice "http://127.0.0.1:$http/ye/")
wy=$(wire "$mark" /ye/)
mark=$(wc -l < "$log")
read -r tg rg _ < <(dir="$work/g" timed git push -q "http://127.0.0.1:$http/git/ge.git" "$branch")
wg=$(wire "$mark" /git/)
printf '  yot %9.1f ms %7d KiB (%s)\n  git %9.1f ms %7d KiB (%s)\n  yot/git %.2f\n' "$ty" "$ry" "$wy" "$tg" "$rg" "$wg" \
  "$(python3 -c "print($ty/$tg)")"
echo "the whole history pulled into an empty repository (http):"
mark=$(wc -l < "$log")
read -r ty ry _ < <(dir="$work/yp" timed "$yot" pull "http://127.0.0.1:$http/ys/")
wy=$(wire "$mark" /ys/)
mark=$(wc -l < "$log")
read -r tg rg _ < <(dir="$work/gp" timed git fetch -q "http://127.0.0.1:$http/git/gs.git" "$branch")
wg=$(wire "$mark" /git/)
printf '  yot %9.1f ms %7d KiB (%s)\n  git %9.1f ms %7d KiB (%s)\n  yot/git %.2f\n' "$ty" "$ry" "$wy" "$tg" "$rg" "$wg" \
  "$(python3 -c "print($ty/$tg)")"

fi

echo "one new check-in pulled from the $n-check-in history, $rounds interleaved rounds (yot pull beside git fetch):"
mkdir -p "$work/pulls"
for scheme in http https; do
  port=$http; [ $scheme = https ] && port=$https
  cp -a "$work/y" "$work/yp1-$scheme" && git clone -q "$scheme://127.0.0.1:$port/git/gs.git" "$work/gp1-$scheme"
  (cd "$work/yp1-$scheme" && "$yot" remote "$scheme://127.0.0.1:$port/ys/" >/dev/null)
  if [ -n "$old_yot" ]; then cp -a "$work/yp1-$scheme" "$work/yo1-$scheme"; fi
  best_y="" best_g="" best_o=""
  for i in $(seq "$rounds"); do
    echo "pull $scheme $i" > "$work/y/pull-$scheme-$i.txt"; echo "pull $scheme $i" > "$work/g/pull-$scheme-$i.txt"
    (cd "$work/y" && "$yot" add "pull-$scheme-$i.txt" >/dev/null \
      && "$yot" commit -q --no-sync -m "pull $scheme $i" >/dev/null \
      && "$yot" remote "http://127.0.0.1:$http/ys/" >/dev/null && "$yot" push >/dev/null)
    git -C "$work/g" add "pull-$scheme-$i.txt" && git -C "$work/g" commit -q -m "pull $scheme $i" \
      && git -C "$work/g" push -q http "$branch"
    # The older client goes first in odd rounds and after the others in
    # even ones: the first pull after a push meets the server's carry-over.
    old_pull() {
      read -r to ro uo < <(dir="$work/yo1-$scheme" timed "$old_yot" pull)
      printf '  %-5s round %d: old yot %8.1f ms %7d KiB (CPU %s ms)\n' $scheme $i "$to" "$ro" "$uo"
      best_o=$(best_of "$best_o" "$to")
    }
    if [ -n "$old_yot" ] && [ $((i % 2)) = 1 ]; then old_pull; fi
    mark=$(wc -l < "$log")
    c0=$(cpu_ms $ys_pid)
    read -r ty ry uy < <(dir="$work/yp1-$scheme" timed "$yot" pull)
    cs=$(python3 -c "print(round($(cpu_ms $ys_pid) - $c0))")
    wy=$(wire "$mark" /ys/)
    mark=$(wc -l < "$log")
    read -r tg rg ug < <(dir="$work/gp1-$scheme" timed git fetch -q origin)
    wg=$(wire "$mark" /git/)
    if [ -n "$old_yot" ] && [ $((i % 2)) = 0 ]; then old_pull; fi
    printf '  %-5s round %d: yot %8.1f ms %7d KiB (%s; CPU %s ms, serve CPU %s ms)   git %8.1f ms %7d KiB (%s; CPU %s ms)\n' \
      $scheme $i "$ty" "$ry" "$wy" "$uy" "$cs" "$tg" "$rg" "$wg" "$ug"
    best_y=$(python3 -c "print(min([x for x in ['$best_y','$ty'] if x], key=float))")
    best_g=$(python3 -c "print(min([x for x in ['$best_g','$tg'] if x], key=float))")
  done
  printf '  %-5s best: yot %s ms, git %s ms, yot/git %.2f; load average %s\n' $scheme "$best_y" "$best_g" \
    "$(python3 -c "print($best_y/$best_g)")" "$(cut -d' ' -f1-3 /proc/loadavg)"
  if [ -n "$old_yot" ]; then printf '  %-5s best: old yot %s ms, old/git %.2f, new/old %.2f\n' $scheme "$best_o" \
    "$(python3 -c "print($best_o/$best_g)")" "$(python3 -c "print($best_y/$best_o)")"; fi
done
if [ "$only" = one ]; then
  kill $ys_pid $ye_pid $yw_pid $y10_pid; wait $ys_pid $ye_pid $yw_pid $y10_pid 2>/dev/null || true
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

bytes() { sed -n 's/.*, \([0-9]*\) B up, \([0-9]*\) B down/\1 \2/p' <<< "$1"; }
clone_row() {  # LABEL YOT-PATH GIT-REPO SCHEME: yot clone beside git clone, both checking out
  local label=$1 ypath=$2 grepo=$3 scheme=$4 port=$http
  [ "$scheme" = https ] && port=$https
  rm -rf "$work/cy" "$work/cg"
  mark=$(wc -l < "$log")
  read -r ty ry _ < <(dir="$work" timed "$yot" clone "$scheme://127.0.0.1:$port/$ypath/" cy)
  wy=$(wire "$mark" "/$ypath/")
  mark=$(wc -l < "$log")
  read -r tg rg _ < <(dir="$work" timed git clone -q "$scheme://127.0.0.1:$port/git/$grepo" cg)
  wg=$(wire "$mark" /git/)
  read -r uy dy < <(bytes "$wy"); read -r ug dg < <(bytes "$wg")
  printf '  %-22s %-5s yot %9.1f ms %7d KiB (%s)\n  %-22s %-5s git %9.1f ms %7d KiB (%s)\n' \
    "$label" $scheme "$ty" "$ry" "$wy" "" $scheme "$tg" "$rg" "$wg"
  printf '  %-22s %-5s yot/git: time %.2f, bytes %.2f\n' "" $scheme "$(python3 -c "print($ty/$tg)")" \
    "$(python3 -c "print(($uy+$dy)/max(1,$ug+$dg))")"
}
echo "clones, both checking out:"
for scheme in http https; do
  clone_row "$n check-ins" ys gs.git $scheme
  clone_row "$files files" yw gws.git $scheme
done

echo "client peak RSS of a clone against the history's size (http, --no-open):"
peak_of() {  # PATH DIR: peak KiB and artifacts of one clone
  rm -rf "$work/$2"
  local out
  out=$(cd "$work" && python3 - "$yot" clone --no-open "http://127.0.0.1:$http/$1/" "$2" <<'PY'
import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], capture_output=True, text=True)
if r.returncode != 0:
    sys.stderr.write(r.stderr); sys.exit(1)
n = [l.split()[1] for l in r.stdout.splitlines() if l.startswith("cloned ")][0]
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, n)
PY
  )
  echo "$out"
}
read -r k10 a10 < <(peak_of y10 c10)
read -r k100 a100 < <(peak_of ys c100)
printf '  %d check-ins: %d artifacts, %d KiB   %d check-ins: %d artifacts, %d KiB   %.0f bytes per artifact more\n' \
  "$small" "$a10" "$k10" "$n" "$a100" "$k100" "$(python3 -c "print(($k100-$k10)*1024/max(1,$a100-$a10))")"

hwm() { awk '/^VmHWM:/ { print $2 }' /proc/$1/status; }
echo "server peak RSS: yot serve (full history) $(hwm $ys_pid) KiB, yot serve (first push) $(hwm $ye_pid) KiB,"
echo "  yot serve (wide check-in) $(hwm $yw_pid) KiB, yot serve (tenth history) $(hwm $y10_pid) KiB"
kill $ys_pid $ye_pid $yw_pid $y10_pid; wait $ys_pid $ye_pid $yw_pid $y10_pid 2>/dev/null || true
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
