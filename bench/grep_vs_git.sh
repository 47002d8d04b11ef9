#!/usr/bin/env bash
# grep and its pickaxes beside git, and stat beside git count-objects, on the
# shared history of the maintenance and inspection benchmarks (the generator
# of bench/pack_vs_git.sh: N check-ins over 1,000 files in 40 directories,
# one to three files changed by a few lines in each, a branch merged back
# every 500), flat check-ins.
#   bench/grep_vs_git.sh [N] [RUNS]
# REUSE=DIR takes DIR/flat/{y,g} as written by `KEEP=DIR bench/pack_vs_git.sh`
# (copied first: grep writes its caches); without it the history is
# generated. YOT_BUILD names a build directory that holds yot and
# pack_history_bench already (default: a Release build in build/bench).
# YOT_OLD=<older yot> times that build in the same rounds, on the same copy.
# ROWS=REGEX runs only the rows whose label matches.
#
# Every row is timed as the first run after the caches of the history
# itself are warm (the repository cache, the log index and the per-path
# change index) but before grep has proven any check-in ("cold"), then as
# the best of RUNS further runs ("warm"); git has its commit-graph. The
# rows that visit every check-in run once each way.
set -euo pipefail
n=${1:-100000} runs=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YOT_BUILD:-$root/build/bench}
if [ -z "${YOT_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
  cmake --build "$build" -j3 --target yot pack_history_bench >/dev/null
fi
yot="$build/yot"
old=${YOT_OLD:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/grepbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
y="$work/y" g="$work/g"
if [ -n "${REUSE:-}" ]; then
  cp -a "$REUSE/flat/y" "$y" && cp -a "$REUSE/flat/g" "$g"
  chmod -R u+w "$y" "$g"
else
  "$yot" init -q "$y"
  t0=$(date +%s)
  "$build/pack_history_bench" "$y" "$g" "$n" flat
  echo "generated $n check-ins over 1,000 files in $(( $(date +%s) - t0 )) s"
fi
export USER=bench YOT_CONFIG=/dev/null

ms() {  # wall time in ms of one run of "$@" (output discarded)
  python3 - "$@" <<'PY'
import subprocess, sys, time
t = time.perf_counter()
rc = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False).returncode
print("%.1f" % ((time.perf_counter() - t) * 1000))
if rc not in (0, 1):
    sys.exit("exit status %d: %s" % (rc, " ".join(sys.argv[1:])))
PY
}
best() {  # best of $1 runs of the rest
  local k=$1 b="" t
  shift
  for _ in $(seq 1 "$k"); do
    t=$(ms "$@")
    b=$(python3 -c "print(min($t, ${b:-$t}))")
  done
  echo "$b"
}
ratio() { python3 -c "print('%.2f' % ($1 / $2) if $2 else '-')"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

printf '%-30s %10s %10s %10s %10s %8s %8s  %s\n' row "old ms" "cold ms" "warm ms" "git ms" "warm/git" "old/git" load
row() {  # label, k (runs), yot words..., "::", git command...
  local label=$1 k=$2
  shift 2
  [[ $label =~ ${ROWS:-.} ]] || return 0
  local args=()
  while [ "$1" != :: ]; do args+=("$1"); shift; done
  shift
  local o=- c w gt
  rm -f "$y/.yot-cache/gproof"
  # The verb first, then -R.
  args=("${args[0]}" -R "$y" "${args[@]:1}")
  c=$(ms "$yot" "${args[@]}")
  w=$(best "$k" "$yot" "${args[@]}")
  [ -n "$old" ] && o=$(best "$k" "$old" "${args[@]}")
  gt=$(best "$k" "$@")
  printf '%-30s %10s %10s %10s %10s %8s %8s  %s\n' "$label" "$o" "$c" "$w" "$gt" "$(ratio "$w" "$gt")" \
    "$([ "$o" = - ] && echo - || ratio "$o" "$gt")" "$(load)"
}

pat='x - 42;' file=d13/f0345.c dir=d13
# Warm: the repository cache, the log index and the per-path change index.
"$yot" leaves -R "$y" >/dev/null
"$yot" grep -R "$y" -S "$pat" no/such/path >/dev/null 2>&1 || true
git -C "$g" commit-graph write --reachable 2>/dev/null || true
git -C "$g" log --all -S "$pat" -1 >/dev/null
revs=$(git -C "$g" rev-list --all -- "$file")
echo "load before: $(load)"
echo "commits touching $file: $(echo "$revs" | wc -l); versions yot finds: $("$yot" grep -R "$y" -c "$pat" "$file" | wc -l)"

# The answers agree before anything is timed: the check-ins each pickaxe
# reports, against git's, by comment (for the paths no merge moves a
# string in or out of, the sets are the same).
for m in -S -G; do
  a=$("$yot" grep -R "$y" "$m" "$pat" "$file" | wc -l)
  b=$(git -C "$g" log --all "$m" "$pat" --format=%H -- "$file" | wc -l)
  echo "$m $file: yot $a check-ins, git $b commits"
done

row "grep PAT FILE" "$runs" grep "$pat" "$file" :: sh -c "git -C '$g' grep '$pat' $(echo $revs) -- '$file'"
row "grep -S PAT FILE" "$runs" grep -S "$pat" "$file" :: git -C "$g" log --all -S "$pat" --format=%H -- "$file"
row "grep -G PAT FILE" "$runs" grep -G "$pat" "$file" :: git -C "$g" log --all -G "$pat" --format=%H -- "$file"
row "grep -S PAT DIR (25 files)" "$runs" grep -S "$pat" "$dir" :: git -C "$g" log --all -S "$pat" --format=%H -- "$dir"
row "grep -G PAT DIR (25 files)" "$runs" grep -G "$pat" "$dir" :: git -C "$g" log --all -G "$pat" --format=%H -- "$dir"
row "grep -S PAT (no PATH)" 1 grep -S "$pat" :: git -C "$g" log --all -S "$pat" --format=%H
row "grep -G PAT (no PATH)" 1 grep -G "$pat" :: git -C "$g" log --all -G "$pat" --format=%H
row "stat / count-objects -v" "$runs" stat :: git -C "$g" count-objects -v
echo "store $(stat -c %s "$y/.yot") bytes; $("$yot" stat -R "$y" | head -3 | tr '\n' ';')"
echo "load after: $(load)"
