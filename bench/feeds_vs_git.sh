#!/usr/bin/env bash
# The machine feeds, yot beside git on one generated history (the generator
# of bench/pack_vs_git.sh: N check-ins, default 100,000, over 1,000 files,
# written into a store and, through git fast-import, into git). One run,
# wall time and peak RSS (/usr/bin/time -v) of:
#   - the frames bootstrap read (`yot frames --since=0 > /dev/null`, every
#     artifact verified) beside `git cat-file --batch-all-objects --batch`
#     (which verifies nothing);
#   - an idle poll with a current cursor beside `git rev-parse HEAD` (each
#     run 100 times in a row, the time per run);
#   - crosslink with the cache as a read leaves it, and with --no-cache,
#     beside `git log --raw --no-abbrev --format='%H %ct %P%n%an%n%B'`;
# with the ratios and the load average.
#   bench/feeds_vs_git.sh [N]
# With KEEP=DIR the history is generated into DIR/flat/{y,g} (as
# bench/pack_vs_git.sh leaves it) unless it is there already; either way it
# is measured on a copy, so DIR is never written to by the measurements.
# With OLD=PROGRAM another yot (an older build) is measured beside this one
# on the same copy, each row's commands run in turn; TRIES=K (default 3)
# sets how many runs each figure is the best of.
set -euo pipefail
n=${1:-100000}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target yot pack_history_bench >/dev/null
yot="$build/yot"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export USER=bench YOT_CONFIG=/dev/null

. "$root/bench/measure_lib.sh"
# frames exits 3 when nothing is new.
export MEASURE_OK="0 3"
old=${OLD:-}
tries=${TRIES:-3}
# The best of $tries runs (the machine is shared): "SECONDS RSS_KB".
best() {
  local b="" r
  for ((try = 0; try < tries; try++)); do
    r=$(measure "$@")
    if [ -z "$b" ] || python3 -c "import sys; sys.exit(0 if ${r%% *} < ${b%% *} else 1)"; then b=$r; fi
  done
  echo "$b"
}
# A command too short for the timer's hundredths, run $reps times in a row
# in DIR: "SECONDS_PER_RUN RSS_KB", the best of three such loops.
reps=100
each() {
  local dir=$1 r
  shift
  r=$(best "$dir" bash -c 'for ((i = 0; i < '$reps'; i++)); do "$@" >/dev/null; s=$?; [ $s = 0 ] || [ $s = 3 ] || exit $s; done' _ "$@")
  python3 -c "print('%.5f %s' % (${r%% *} / $reps, '${r##* }'))"
}

src=${KEEP:-$work/gen}
if [ ! -e "$src/flat/y/.yot" ] || [ ! -d "$src/flat/g/.git" ]; then
  rm -rf "$src/flat" && mkdir -p "$src/flat"
  "$yot" init -q "$src/flat/y"
  t0=$(date +%s.%N)
  "$build/pack_history_bench" "$src/flat/y" "$src/flat/g" "$n" flat
  printf '%d check-ins generated in %.1f s\n' "$n" "$(python3 -c "print($(date +%s.%N) - $t0)")"
fi
d="$work/flat"
mkdir -p "$d"
if [ "$src" = "$work/gen" ]; then
  mv "$src/flat/y" "$src/flat/g" "$d"
else
  cp -a "$src/flat/y" "$src/flat/g" "$d"
fi
printf 'store %d bytes; load average %s\n' "$(stat -c %s "$d/y/.yot")" "$(cut -d' ' -f1-3 /proc/loadavg)"

# The log-index sidecar and the repository cache as the verbs leave them.
"$yot" ls -R "$d/y" >/dev/null 2>&1 || true
"$yot" frames -R "$d/y" --since=0 >/dev/null 2>&1 || true
trailer=$("$yot" frames -R "$d/y" --structural | tail -n 1)
read -r _ cur tok <<<"$trailer"

# The old program's figure of a row, or "- -" without one.
old_best() { if [ -n "$old" ]; then best "$@"; else echo "- -"; fi; }
old_each() { if [ -n "$old" ]; then each "$@"; else echo "- -"; fi; }
read -r fb_t fb_rss < <(best "$d/y" "$yot" frames --since=0)
read -r ob_t ob_rss < <(old_best "$d/y" "$old" frames --since=0)
read -r gb_t gb_rss < <(best "$d/g" git cat-file --batch-all-objects --batch)
read -r fp_t fp_rss < <(each "$d/y" "$yot" frames "--since=$cur" "--verify=$tok")
read -r op_t op_rss < <(old_each "$d/y" "$old" frames "--since=$cur" "--verify=$tok")
read -r gp_t gp_rss < <(each "$d/g" git rev-parse HEAD)
# crosslink writes its cache when it had to derive; a first run leaves it
# as a read leaves it.
(cd "$d/y" && "$yot" crosslink >/dev/null)
read -r cc_t cc_rss < <(best "$d/y" "$yot" crosslink)
read -r oc_t oc_rss < <(old_best "$d/y" "$old" crosslink)
read -r cn_t cn_rss < <(best "$d/y" "$yot" crosslink --no-cache)
read -r on_t on_rss < <(old_best "$d/y" "$old" crosslink --no-cache)
read -r gl_t gl_rss < <(best "$d/g" git log --raw --no-abbrev '--format=%H %ct %P%n%an%n%B')
# The two crosslink streams are one.
(cd "$d/y" && "$yot" crosslink >"$work/with" && "$yot" crosslink --no-cache >"$work/without")
cmp -s "$work/with" "$work/without" && same=identical || same=DIFFERENT
if [ -n "$old" ]; then
  (cd "$d/y" && "$old" crosslink --no-cache >"$work/old")
  cmp -s "$work/with" "$work/old" && same="$same, the old program's identical" || same="$same, the old program's DIFFERENT"
fi

printf 'repository cache %d bytes; records cache %d bytes; crosslink stream %d bytes, with and without the cache %s\n' \
  "$(stat -c %s "$d/y/.yot-cache/repo")" "$(stat -c %s "$d/y/.yot-cache/records")" "$(stat -c %s "$work/with")" "$same"
row() { printf '%-40s %10s %12s\n' "$@"; }
row "" "wall s" "peak RSS KB"
row "yot frames --since=0" "$fb_t" "$fb_rss"
[ -z "$old" ] || row "  old yot" "$ob_t" "$ob_rss"
row "git cat-file --batch-all-objects" "$gb_t" "$gb_rss"
row "yot frames (idle poll, per run)" "$fp_t" "$fp_rss"
[ -z "$old" ] || row "  old yot" "$op_t" "$op_rss"
row "git rev-parse HEAD (per run)" "$gp_t" "$gp_rss"
row "yot crosslink" "$cc_t" "$cc_rss"
[ -z "$old" ] || row "  old yot" "$oc_t" "$oc_rss"
row "yot crosslink --no-cache" "$cn_t" "$cn_rss"
[ -z "$old" ] || row "  old yot" "$on_t" "$on_rss"
row "git log --raw" "$gl_t" "$gl_rss"
printf 'bootstrap/cat-file %s (goal 1.5); idle poll/rev-parse %s (goal 5); crosslink/log %s (goal below 1); --no-cache/log %s (goal 2)\n' \
  "$(ratio "$fb_t" "$gb_t")" "$(ratio "$fp_t" "$gp_t")" "$(ratio "$cc_t" "$gl_t")" "$(ratio "$cn_t" "$gl_t")"
if [ -n "$old" ]; then
  printf 'new/old: bootstrap %s; idle poll %s; crosslink %s; --no-cache %s\n' \
    "$(ratio "$fb_t" "$ob_t")" "$(ratio "$fp_t" "$op_t")" "$(ratio "$cc_t" "$oc_t")" "$(ratio "$cn_t" "$on_t")"
fi
printf 'load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
