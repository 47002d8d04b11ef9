#!/usr/bin/env bash
# The round trip of a pull that brings nothing new from `yot serve`, beside
# `git ls-remote` against git's smart HTTP, over HTTP and HTTPS, on one
# generated history of N check-ins (YOT_SERVE_BENCH_CHECKINS, 100,000 by
# default); and serve's memory after 50 such pulls and after a whole clone.
#
# Both servers sit behind the same nginx (bench/sync_lib.sh): yot serve by
# proxy_pass, git http-backend through fcgiwrap, the same certificate and
# TLS settings. One request each: the yot client is curl posting one pull
# message; git speaks protocol version 0, whose ls-remote is one GET of
# info/refs. Each figure is the best of 20 runs of the whole client
# process. Run by hand; not part of the test command.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/sync_lib.sh"
checkins=${YOT_SERVE_BENCH_CHECKINS:-100000}
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
cmake --build "$build" --target yot sync_serve_bench >/dev/null
yot="$build/yot"

"$yot" init "$work/yot" >/dev/null
"$build/sync_serve_bench" "$work" "$checkins"
echo "yot store: $(stat -c %s "$work/yot/.yot") bytes; git pack: $(du -sb "$work/git/repo.git/objects/pack" | cut -f1) bytes"

sync_start_serve "$work/yot"
sync_make_ca
sync_start_fcgiwrap
sync_start_nginx "$work/git"
echo "servers: yot serve on $serve_port; nginx: yot $yot_http (http) $yot_https (https), git $git_http (http) $git_https (https); fcgiwrap on a unix socket"

# The pull message: the project code comes from a clone's first reply.
python3 - "$yot_http" "$work" <<'PY'
import struct, sys, urllib.request, zlib
port, work = sys.argv[1], sys.argv[2]
def post(msg):
    body = struct.pack(">I", len(msg)) + zlib.compress(msg)
    req = urllib.request.Request("http://127.0.0.1:%s/xfer" % port, data=body,
                                 headers={"Content-Type": "application/x-fossil"})
    with urllib.request.urlopen(req) as r:
        data, kind = r.read(), r.headers.get("Content-Type")
    return zlib.decompress(data[4:]) if kind == "application/x-fossil" else data
first = post(b"clone 3 1\n")
pc = [l.split()[2] for l in first.split(b"\n") if l.startswith(b"push ")][0]
msg = b"pull 0 " + pc + b"\n"
open(work + "/pull.body", "wb").write(struct.pack(">I", len(msg)) + zlib.compress(msg))
# Pulls until one mints no clusters (the same reply twice).
last = None
for i in range(20):
    reply = post(msg)
    if reply == last:
        break
    last = reply
print("no-change pull: %d warm-up requests, reply %d bytes" % (i + 1, len(last)))
PY

best20() {  # best and median wall time in ms of 20 runs of "$@"
  python3 - "$@" <<'PY'
import subprocess, sys, time
ts = []
for _ in range(20):
    t = time.perf_counter()
    r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ts.append((time.perf_counter() - t) * 1000)
    if r.returncode != 0:
        print("failed: %s" % " ".join(sys.argv[1:]), file=sys.stderr); sys.exit(1)
ts.sort()
print("%.2f %.2f" % (ts[0], ts[len(ts) // 2]))
PY
}
yot_pull() {  # scheme port
  curl -sf -o /dev/null --cacert "$sync_ca" -H 'Content-Type: application/x-fossil' \
    --data-binary @"$work/pull.body" "$1://localhost:$2/xfer"
}
git_ls() { GIT_SSL_CAINFO="$sync_ca" git -c protocol.version=0 ls-remote "$1://localhost:$2/repo.git"; }

echo
echo "round trip of a pull that brings nothing new (best / median of 20, ms):"
printf '%-6s %-18s %-18s %s\n' scheme "yot serve (curl)" "git ls-remote" "ratio yot/git (best)"
for scheme in http https; do
  if [ $scheme = http ]; then yp=$yot_http gp=$git_http; else yp=$yot_https gp=$git_https; fi
  read -r yb ym < <(best20 bash -c "$(declare -f yot_pull); work=$work sync_ca=$sync_ca; yot_pull $scheme $yp")
  read -r gb gm < <(best20 bash -c "$(declare -f git_ls); sync_ca=$sync_ca; git_ls $scheme $gp")
  printf '%-6s %-18s %-18s %s\n' $scheme "$yb / $ym" "$gb / $gm" "$(python3 -c "print('%.2f' % ($yb / $gb))")"
done

echo
echo "serve's memory (VmHWM is the peak over its life):"
for _ in $(seq 50); do yot_pull http "$yot_http"; done
echo "  after 50 no-change pulls: $(sync_rss "$serve_pid")"
python3 - "$yot_http" <<'PY'
import struct, sys, urllib.request, zlib
port = sys.argv[1]
seq, batches, total = 1, 0, 0
while True:
    msg = b"clone 3 %d\n" % seq
    body = struct.pack(">I", len(msg)) + zlib.compress(msg)
    req = urllib.request.Request("http://127.0.0.1:%s/xfer" % port, data=body,
                                 headers={"Content-Type": "application/x-fossil"})
    with urllib.request.urlopen(req) as r:
        data = r.read()
    batches += 1
    total += len(data)
    nxt = [l for l in data.split(b"\n") if l.startswith(b"clone_seqno ")]
    seq = int(nxt[-1].split()[1]) if nxt else 0
    if seq == 0:
        break
print("  a whole clone: %d requests, %d bytes" % (batches, total))
PY
echo "  after the clone:          $(sync_rss "$serve_pid")"
for _ in $(seq 50); do yot_pull http "$yot_http"; done
echo "  after 50 more pulls:      $(sync_rss "$serve_pid")"
