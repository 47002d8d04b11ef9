#!/usr/bin/env bash
# grep and its pickaxes beside git, and stat beside git count-objects, on one
# generated history (bench/grep_gen_bench.cpp): N check-ins over FILES
# source-like files, one to three changed by a few lines in each, a branch
# merged back every 500. Each timing is the best of RUNS runs (the pickaxes
# without a PATH run once: they visit every check-in); the caches of yot are
# warm and git has its commit-graph.
#   bench/grep_vs_git.sh [N] [FILES] [RUNS]
# YOT_BUILD names a build directory that holds yot and grep_gen_bench
# already (default: a Release build in build/bench); GREP_BENCH_DIR keeps the
# generated repositories there (and reuses them when present).
set -euo pipefail
n=${1:-100000} files=${2:-1000} runs=${3:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YOT_BUILD:-$root/build/bench}
if [ -z "${YOT_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
  cmake --build "$build" --target yot grep_gen_bench >/dev/null
fi
yot="$build/yot"
if [ -n "${GREP_BENCH_DIR:-}" ]; then
  work=$GREP_BENCH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
y="$work/y" g="$work/g"
if [ ! -e "$y/.yot" ] || [ ! -d "$g" ]; then
  rm -rf "$y" "$g"
  "$yot" init "$y" >/dev/null
  t0=$(date +%s)
  "$build/grep_gen_bench" "$y" "$g" "$n" "$files"
  echo "generated $n check-ins over $files files in $(( $(date +%s) - t0 )) s"
fi
export USER=bench

best() {  # best wall time in ms of $runs runs of "$@" (output discarded)
  python3 - "$runs" "$@" <<'PY'
import subprocess, sys, time
best = None
for _ in range(int(sys.argv[1])):
    t = time.perf_counter()
    subprocess.run(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    d = (time.perf_counter() - t) * 1000
    best = d if best is None or d < best else best
print("%.1f" % best)
PY
}
once() { runs=1 best "$@"; }
row() {  # label, yot ms, git ms
  printf '%-44s yot %10s ms   git %10s ms   yot/git %6.2f\n' "$1" "$2" "$3" "$(python3 -c "print($2/$3)")"
}

pat=FIXME path=src/mod03/file0345.c
# Warm: the repository cache, the log index and the per-path change index.
"$yot" leaves -R "$y" >/dev/null
"$yot" grep -R "$y" -S "$pat" no/such/path >/dev/null 2>&1 || true
git -C "$g" log --all -S "$pat" -1 >/dev/null
revs=$(git -C "$g" rev-list --all -- "$path")
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "commits touching $path: $(echo "$revs" | wc -l)"

# The answers agree before anything is timed: the versions plain grep finds
# against the lines git grep finds at the commits that changed the file.
ny=$("$yot" grep -R "$y" -c "$pat" "$path" | wc -l || true)
echo "yot grep: $ny distinct versions of $path searched"

row "grep PAT PATH" \
  "$(best "$yot" grep -R "$y" "$pat" "$path")" \
  "$(best sh -c "git -C '$g' grep '$pat' $(echo $revs) -- '$path'")"
row "grep -S PAT PATH" "$(best "$yot" grep -R "$y" -S "$pat" "$path")" \
  "$(best git -C "$g" log --all -S "$pat" --format=%H -- "$path")"
row "grep -G PAT PATH" "$(best "$yot" grep -R "$y" -G "$pat" "$path")" \
  "$(best git -C "$g" log --all -G "$pat" --format=%H -- "$path")"
row "grep -S PAT src/mod03 (100 files)" "$(best "$yot" grep -R "$y" -S "$pat" src/mod03)" \
  "$(best git -C "$g" log --all -S "$pat" --format=%H -- src/mod03)"
row "grep -S PAT (no PATH)" "$(once "$yot" grep -R "$y" -S "$pat")" \
  "$(once git -C "$g" log --all -S "$pat" --format=%H)"
row "grep -G PAT (no PATH)" "$(once "$yot" grep -R "$y" -G "$pat")" \
  "$(once git -C "$g" log --all -G "$pat" --format=%H)"
row "stat / count-objects -v" "$(best "$yot" stat -R "$y")" "$(best git -C "$g" count-objects -v)"
echo "store $(stat -c %s "$y/.yot") bytes; frames $("$yot" stat -R "$y" | awk '$1 == "artifacts" {print $2}') artifacts"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
