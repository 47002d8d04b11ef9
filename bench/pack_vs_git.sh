#!/usr/bin/env bash
# Repacking a store, yot beside git on one generated history (see
# bench/pack_history_bench.cpp): N check-ins (default 100,000) over 1,000
# files, written into a store and, through git fast-import, into git.
# Then, each on its own copy, `yot pack`, `git repack -adf` and
# `git gc --aggressive`: wall time, size after and peak RSS
# (/usr/bin/time -v), with the ratios and the load average. Run once with
# flat check-ins and once with sub-manifests.
#   bench/pack_vs_git.sh [N] [flat|tree|both]
# With KEEP=DIR the generated histories are left in DIR/{flat,tree}/{y,g}
# for the later maintenance and inspection benchmarks.
set -euo pipefail
n=${1:-100000}
modes=${2:-both}
[ "$modes" = both ] && modes="flat tree"
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target yot pack_history_bench >/dev/null
yot="$build/yot"
work=${KEEP:-$(mktemp -d)}
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
export USER=bench YOT_CONFIG=/dev/null

. "$root/bench/measure_lib.sh"
size_of() { du -sb "$1" | cut -f1; }

for mode in $modes; do
  d="$work/$mode"
  rm -rf "$d" && mkdir -p "$d"
  "$yot" init -q "$d/y"
  t0=$(date +%s.%N)
  "$build/pack_history_bench" "$d/y" "$d/g" "$n" "$mode"
  printf '\n%s: %d check-ins generated in %.1f s; load average %s\n' "$mode" "$n" \
    "$(python3 -c "print($(date +%s.%N) - $t0)")" "$(cut -d' ' -f1-3 /proc/loadavg)"
  cp -a "$d/g" "$d/g-repack" && cp -a "$d/g" "$d/g-gc"
  cp -a "$d/y" "$d/y-pack"
  y_before=$(size_of "$d/y/.yot")
  g_before=$(size_of "$d/g/.git/objects")
  read -r y_t y_rss < <(measure "$d/y-pack" "$yot" pack)
  y_after=$(size_of "$d/y-pack/.yot")
  read -r r_t r_rss < <(measure "$d/g-repack" git repack -adf -q)
  r_after=$(size_of "$d/g-repack/.git/objects")
  read -r a_t a_rss < <(measure "$d/g-gc" git gc --aggressive -q)
  a_after=$(size_of "$d/g-gc/.git/objects")
  printf 'sizes before: store %d bytes, git objects %d bytes\n' "$y_before" "$g_before"
  printf '%-22s %10s %14s %12s\n' "" "wall s" "size after" "peak RSS KB"
  printf '%-22s %10s %14s %12s\n' "yot pack" "$y_t" "$y_after" "$y_rss"
  printf '%-22s %10s %14s %12s\n' "git repack -adf" "$r_t" "$r_after" "$r_rss"
  printf '%-22s %10s %14s %12s\n' "git gc --aggressive" "$a_t" "$a_after" "$a_rss"
  printf 'yot/repack: time %s, size %s, RSS %s; yot/gc-aggressive: time %s, size %s, RSS %s\n' \
    "$(ratio "$y_t" "$r_t")" "$(ratio "$y_after" "$r_after")" "$(ratio "$y_rss" "$r_rss")" \
    "$(ratio "$y_t" "$a_t")" "$(ratio "$y_after" "$a_after")" "$(ratio "$y_rss" "$a_rss")"
  printf 'load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
  rm -rf "$d/g-repack" "$d/g-gc" "$d/y-pack"
done
