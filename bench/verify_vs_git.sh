#!/usr/bin/env bash
# Checking a store, yot beside git on one generated history (the generator
# of bench/pack_vs_git.sh): N check-ins (default 100,000) over 1,000 files,
# written into a store and, through git fast-import, into git. Then
# `yot verify` beside `git fsck --full`: wall time and peak RSS
# (/usr/bin/time -v), with the ratios and the load average, once with flat
# check-ins and once with sub-manifests. The store is checked as generated
# and again after `yot pack`, and git after `git repack -adf` (the packed
# forms, where delta chains are long).
#   bench/verify_vs_git.sh [N] [flat|tree|both]
# With REUSE=DIR the histories that `KEEP=DIR bench/pack_vs_git.sh` left
# are used instead of generating new ones (they are copied, not changed).
set -euo pipefail
n=${1:-100000}
modes=${2:-both}
[ "$modes" = both ] && modes="flat tree"
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target yot pack_history_bench >/dev/null
yot="$build/yot"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export USER=bench YOT_CONFIG=/dev/null

. "$root/bench/measure_lib.sh"

for mode in $modes; do
  d="$work/$mode"
  mkdir -p "$d"
  if [ -n "${REUSE:-}" ]; then
    cp -a "$REUSE/$mode/y" "$d/y" && cp -a "$REUSE/$mode/g" "$d/g"
  else
    "$yot" init -q "$d/y"
    "$build/pack_history_bench" "$d/y" "$d/g" "$n" "$mode"
  fi
  printf '\n%s: %d check-ins; store %d bytes, git objects %d bytes; load average %s\n' "$mode" "$n" \
    "$(du -sb "$d/y/.yot" | cut -f1)" "$(du -sb "$d/g/.git/objects" | cut -f1)" "$(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-26s %10s %12s\n' "" "wall s" "peak RSS KB"
  for form in generated packed; do
    if [ $form = packed ]; then
      (cd "$d/y" && "$yot" pack >/dev/null)
      git -C "$d/g" repack -adf -q
    fi
    read -r y_t y_rss < <(measure "$d/y" "$yot" verify)
    read -r g_t g_rss < <(measure "$d/g" git fsck --full --no-progress)
    printf '%-26s %10s %12s\n' "yot verify ($form)" "$y_t" "$y_rss"
    printf '%-26s %10s %12s\n' "git fsck --full ($form)" "$g_t" "$g_rss"
    printf 'yot/git (%s): time %s, RSS %s\n' "$form" "$(ratio "$y_t" "$g_t")" "$(ratio "$y_rss" "$g_rss")"
  done
  printf 'load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
  rm -rf "$d"
done
