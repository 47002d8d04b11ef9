#!/usr/bin/env bash
# The machine feeds, yot beside git on one generated history (the generator
# of bench/pack_vs_git.sh: N check-ins, default 100,000, over 1,000 files,
# written into a store and, through git fast-import, into git). One run,
# wall time and peak RSS (/usr/bin/time -v) of:
#   - the frames bootstrap read (`yot frames --since=0 > /dev/null`, every
#     artifact verified) beside `git cat-file --batch-all-objects --batch`
#     (which verifies nothing);
#   - an idle poll with a current cursor beside `git rev-parse HEAD`;
#   - crosslink with the cache as a read leaves it, and with --no-cache,
#     beside `git log --raw --no-abbrev --format='%H %ct %P%n%an%n%B'`;
# with the ratios and the load average.
#   bench/feeds_vs_git.sh [N]
# With KEEP=DIR the histories are kept in (or, when present, reused from)
# DIR/flat/{y,g}, as bench/pack_vs_git.sh leaves them.
set -euo pipefail
n=${1:-100000}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target yot pack_history_bench >/dev/null
yot="$build/yot"
work=${KEEP:-$(mktemp -d)}
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
export USER=bench YOT_CONFIG=/dev/null

# Runs "$@" in directory $1 under /usr/bin/time -v, standard output to
# /dev/null; prints "SECONDS RSS_KB". Statuses 0 and 3 (frames: nothing
# new) count as success.
measure() {
  local dir=$1
  shift
  local t rc=0
  t=$(mktemp)
  (cd "$dir" && /usr/bin/time -v "$@" >/dev/null 2>"$t") || rc=$?
  if [ "$rc" != 0 ] && [ "$rc" != 3 ]; then cat "$t" >&2; exit 1; fi
  python3 - "$t" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", text).group(1)
parts = [float(p) for p in wall.split(":")]
secs = sum(p * 60 ** (len(parts) - 1 - i) for i, p in enumerate(parts))
rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
print("%.3f %d" % (secs, rss))
PY
  rm -f "$t"
}
# The best of three runs (the machine is shared): "SECONDS RSS_KB".
best() {
  local b="" r
  for _ in 1 2 3; do
    r=$(measure "$@")
    if [ -z "$b" ] || python3 -c "import sys; sys.exit(0 if ${r%% *} < ${b%% *} else 1)"; then b=$r; fi
  done
  echo "$b"
}
ratio() { python3 -c "print('%.2f' % ($1 / $2) if $2 else '-')"; }

d="$work/flat"
if [ ! -e "$d/y/.yot" ] || [ ! -d "$d/g/.git" ]; then
  rm -rf "$d" && mkdir -p "$d"
  "$yot" init -q "$d/y"
  t0=$(date +%s.%N)
  "$build/pack_history_bench" "$d/y" "$d/g" "$n" flat
  printf '%d check-ins generated in %.1f s\n' "$n" "$(python3 -c "print($(date +%s.%N) - $t0)")"
fi
printf 'store %d bytes; load average %s\n' "$(stat -c %s "$d/y/.yot")" "$(cut -d' ' -f1-3 /proc/loadavg)"

# The log-index sidecar and the repository cache as the verbs leave them.
"$yot" ls -R "$d/y" >/dev/null 2>&1 || true
"$yot" frames -R "$d/y" --since=0 >/dev/null 2>&1 || true
trailer=$("$yot" frames -R "$d/y" --structural | tail -n 1)
read -r _ cur tok <<<"$trailer"

read -r fb_t fb_rss < <(best "$d/y" "$yot" frames --since=0)
read -r gb_t gb_rss < <(best "$d/g" git cat-file --batch-all-objects --batch)
read -r fp_t fp_rss < <(best "$d/y" "$yot" frames "--since=$cur" "--verify=$tok")
read -r gp_t gp_rss < <(best "$d/g" git rev-parse HEAD)
read -r cc_t cc_rss < <(best "$d/y" "$yot" crosslink)
read -r cn_t cn_rss < <(best "$d/y" "$yot" crosslink --no-cache)
read -r gl_t gl_rss < <(best "$d/g" git log --raw --no-abbrev '--format=%H %ct %P%n%an%n%B')

printf '%-40s %10s %12s\n' "" "wall s" "peak RSS KB"
printf '%-40s %10s %12s\n' "yot frames --since=0" "$fb_t" "$fb_rss"
printf '%-40s %10s %12s\n' "git cat-file --batch-all-objects" "$gb_t" "$gb_rss"
printf '%-40s %10s %12s\n' "yot frames (idle poll)" "$fp_t" "$fp_rss"
printf '%-40s %10s %12s\n' "git rev-parse HEAD" "$gp_t" "$gp_rss"
printf '%-40s %10s %12s\n' "yot crosslink" "$cc_t" "$cc_rss"
printf '%-40s %10s %12s\n' "yot crosslink --no-cache" "$cn_t" "$cn_rss"
printf '%-40s %10s %12s\n' "git log --raw" "$gl_t" "$gl_rss"
printf 'bootstrap/cat-file %s (goal 1.5); idle poll/rev-parse %s (goal 5); crosslink/log %s (goal below 1); --no-cache/log %s (goal 2)\n' \
  "$(ratio "$fb_t" "$gb_t")" "$(ratio "$fp_t" "$gp_t")" "$(ratio "$cc_t" "$gl_t")" "$(ratio "$cn_t" "$gl_t")"
printf 'load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
