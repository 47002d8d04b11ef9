#!/usr/bin/env bash
# Purging one leaf check-in, yot beside git on one generated history (the
# generator of bench/pack_vs_git.sh): N check-ins (default 100,000) over
# 1,000 files, written into a store and, through git fast-import, into git.
# The newest check-in is the leaf: `yot purge checkins --dry-run` and
# `--force` of it, then `yot purge undo` of the event, beside the nearest
# removal git has, `git reset --hard HEAD~1 && git reflog expire
# --expire=now --all && git gc --prune=now`, and `yot pack` on a copy of the
# same store (the plan reads and parses every stored artifact and the
# purge rewrites the store, so a purge costs about one pack). Wall time and
# peak RSS (/usr/bin/time -v), with the ratios and the load average, once
# with flat check-ins and once with sub-manifests. After the undo the store
# must hold exactly the artifacts it held before.
#   bench/purge_bench.sh [N] [flat|tree|both]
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
  cp -a "$d/y" "$d/y-pack"
  # The newest check-in, named in full; this first read also builds the
  # derived caches a user's store already has, so no timed run pays for it.
  tip=$(cd "$d/y" && "$yot" info tip | head -1)
  [[ "$tip" =~ ^[0-9a-f]{64}$ ]] || { echo "no tip found" >&2; exit 1; }
  (cd "$d/y" && "$yot" stat --artifacts | sort) >"$d/before"
  printf '\n%s: %d check-ins; store %d bytes, git objects %d bytes; load average %s\n' "$mode" "$n" \
    "$(du -sb "$d/y/.yot" | cut -f1)" "$(du -sb "$d/g/.git/objects" | cut -f1)" "$(cut -d' ' -f1-3 /proc/loadavg)"
  (cd "$d/y" && "$yot" purge checkins --dry-run "$tip")
  read -r dry_t dry_rss < <(measure "$d/y" "$yot" purge checkins --dry-run "$tip")
  read -r force_t force_rss < <(measure "$d/y" "$yot" purge checkins --force "$tip")
  read -r undo_t undo_rss < <(measure "$d/y" "$yot" purge undo 1)
  read -r pack_t pack_rss < <(measure "$d/y-pack" "$yot" pack)
  read -r git_t git_rss < <(measure "$d/g" bash -c \
    'git reset -q --hard HEAD~1 && git reflog expire --expire=now --all && git gc -q --prune=now')
  (cd "$d/y" && "$yot" stat --artifacts | sort) | cmp -s - "$d/before" ||
    { echo "the undo did not restore the store's artifacts" >&2; exit 1; }
  printf '%-34s %10s %12s\n' "" "wall s" "peak RSS KB"
  printf '%-34s %10s %12s\n' "yot purge checkins --dry-run" "$dry_t" "$dry_rss"
  printf '%-34s %10s %12s\n' "yot purge checkins --force" "$force_t" "$force_rss"
  printf '%-34s %10s %12s\n' "yot purge undo" "$undo_t" "$undo_rss"
  printf '%-34s %10s %12s\n' "yot pack (same store)" "$pack_t" "$pack_rss"
  printf '%-34s %10s %12s\n' "git reset + reflog expire + gc" "$git_t" "$git_rss"
  printf 'purge --force/pack: time %s, RSS %s (goal: time at most 1.50); plan share (dry-run/force): %s\n' \
    "$(ratio "$force_t" "$pack_t")" "$(ratio "$force_rss" "$pack_rss")" "$(ratio "$dry_t" "$force_t")"
  printf 'yot/git: dry-run time %s, RSS %s; force time %s, RSS %s; force+undo time %s\n' \
    "$(ratio "$dry_t" "$git_t")" "$(ratio "$dry_rss" "$git_rss")" "$(ratio "$force_t" "$git_t")" \
    "$(ratio "$force_rss" "$git_rss")" "$(ratio "$(python3 -c "print($force_t + $undo_t)")" "$git_t")"
  printf 'load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
  rm -rf "$d"
done
