#!/usr/bin/env bash
# Reading history, yot beside git on one generated history of N check-ins
# (default 100,000; see bench/generated_history.hpp): the newest 20 of the
# log, the whole log, the log of one path and the newest 50 of the
# timeline, and the open leaves, against git log -20, git log and
# git log -- PATH on the same DAG. Each figure is the best of five runs with
# the output discarded, after one untimed run that builds the caches.
#   bench/history_vs_git.sh [N]
set -euo pipefail
n=${1:-100000}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
cmake --build "$build" --target yot history_gen_bench >/dev/null
yot="$build/yot"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export USER=bench

"$yot" init "$work/y" >/dev/null
t0=$(date +%s.%N)
"$build/history_gen_bench" "$work/y" "$work/g" "$n"
printf '%d check-ins generated in %.1f s; load average %s\n' "$n" \
  "$(python3 -c "print($(date +%s.%N) - $t0)")" "$(cut -d' ' -f1-3 /proc/loadavg)"

best() {  # best wall time in ms of five runs of "$@" in directory $dir (output discarded)
  (cd "$dir" && python3 - "$@" <<'PY'
import subprocess, sys, time
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
best = None
for _ in range(5):
    t = time.perf_counter()
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    d = (time.perf_counter() - t) * 1000
    best = d if best is None or d < best else best
print("%.1f" % best)
PY
  )
}
row() {  # label, yot ms, git ms (or -)
  if [ "$3" = - ]; then
    printf '%-28s yot %9s ms\n' "$1" "$2"
  else
    printf '%-28s yot %9s ms   git %9s ms   yot/git %6.2f\n' "$1" "$2" "$3" "$(python3 -c "print($2/$3)")"
  fi
}

path=src/file3.c
y() { dir="$work/y" best "$yot" "$@"; }
g() { dir="$work/g" best git "$@"; }
row "log -n 20" "$(y log -n 20 trunk)" "$(g log -20)"
row "log (all)" "$(y log trunk)" "$(g log)"
row "log PATH" "$(y log trunk $path)" "$(g log -- $path)"
row "timeline -n 50" "$(y timeline -n 50)" "$(g log -50)"
row "leaves" "$(y leaves)" -
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
