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
# for the later maintenance and inspection benchmarks. With REUSE=DIR the
# histories an earlier KEEP=DIR run left are used instead of generating new
# ones (they are copied, never changed; N is then only a label).
# BUILD=DIR builds the helpers in that configured build (with the
# benchmarks on) instead of build/bench; with NO_BUILD=1 they are taken
# from DIR as they are. YOT=PROGRAM packs with that program instead of the one built here; with
# OLD=PROGRAM that program packs a copy of the same store too, just before
# the new one (an old/new comparison on the same data). NO_GIT=1 leaves
# out both git runs. The sizes of the packed store's parts (whole and
# delta check-in frames, file contents) are printed after each run.
set -euo pipefail
n=${1:-100000}
modes=${2:-both}
[ "$modes" = both ] && modes="flat tree"
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-"$root/build/bench"}
[ -n "${BUILD:-}" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
targets=(pack_history_bench store_parts_bench)
[ -n "${YOT:-}" ] || targets+=(yot)
[ -n "${NO_BUILD:-}" ] || cmake --build "$build" -j3 --target "${targets[@]}" >/dev/null
yot=${YOT:-"$build/yot"}
old=${OLD:-}
work=${KEEP:-$(mktemp -d)}
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
export USER=bench YOT_CONFIG=/dev/null

. "$root/bench/measure_lib.sh"
size_of() { du -sb "$1" | cut -f1; }

for mode in $modes; do
  d="$work/$mode"
  rm -rf "$d" && mkdir -p "$d"
  if [ -n "${REUSE:-}" ]; then
    cp -a "$REUSE/$mode/y" "$d/y" && cp -a "$REUSE/$mode/g" "$d/g"
    printf '\n%s: the history of %s; load average %s\n' "$mode" "$REUSE/$mode" "$(load)"
  else
    "$yot" init -q "$d/y"
    t0=$(date +%s.%N)
    "$build/pack_history_bench" "$d/y" "$d/g" "$n" "$mode"
    printf '\n%s: %d check-ins generated in %.1f s; load average %s\n' "$mode" "$n" \
      "$(python3 -c "print($(date +%s.%N) - $t0)")" "$(load)"
  fi
  y_before=$(size_of "$d/y/.yot")
  g_before=$(size_of "$d/g/.git/objects")
  printf 'sizes before: store %d bytes, git objects %d bytes\n' "$y_before" "$g_before"
  printf '%-22s %10s %14s %12s  %s\n' "" "wall s" "size after" "peak RSS KB" "load"
  if [ -n "$old" ]; then
    cp -a "$d/y" "$d/y-old"
    read -r o_t o_rss < <(measure "$d/y-old" "$old" pack)
    printf '%-22s %10s %14s %12s  %s\n' "old yot pack" "$o_t" "$(size_of "$d/y-old/.yot")" "$o_rss" "$(load)"
    rm -rf "$d/y-old"
  fi
  cp -a "$d/y" "$d/y-pack"
  read -r y_t y_rss < <(measure "$d/y-pack" "$yot" pack)
  y_after=$(size_of "$d/y-pack/.yot")
  printf '%-22s %10s %14s %12s  %s\n' "yot pack" "$y_t" "$y_after" "$y_rss" "$(load)"
  if [ -z "${NO_GIT:-}" ]; then
    cp -a "$d/g" "$d/g-repack" && cp -a "$d/g" "$d/g-gc"
    read -r r_t r_rss < <(measure "$d/g-repack" git repack -adf -q)
    r_after=$(size_of "$d/g-repack/.git/objects")
    printf '%-22s %10s %14s %12s  %s\n' "git repack -adf" "$r_t" "$r_after" "$r_rss" "$(load)"
    read -r a_t a_rss < <(measure "$d/g-gc" git gc --aggressive -q)
    a_after=$(size_of "$d/g-gc/.git/objects")
    printf '%-22s %10s %14s %12s  %s\n' "git gc --aggressive" "$a_t" "$a_after" "$a_rss" "$(load)"
    printf 'yot/repack: time %s, size %s, RSS %s; yot/gc-aggressive: time %s, size %s, RSS %s\n' \
      "$(ratio "$y_t" "$r_t")" "$(ratio "$y_after" "$r_after")" "$(ratio "$y_rss" "$r_rss")" \
      "$(ratio "$y_t" "$a_t")" "$(ratio "$y_after" "$a_after")" "$(ratio "$y_rss" "$a_rss")"
    [ -z "$old" ] || printf 'new/old: time %s, RSS %s\n' "$(ratio "$y_t" "$o_t")" "$(ratio "$y_rss" "$o_rss")"
  fi
  "$build/store_parts_bench" "$d/y-pack"
  printf 'load average after: %s\n' "$(load)"
  rm -rf "$d/g-repack" "$d/g-gc" "$d/y-pack"
  [ -z "${REUSE:-}" ] || rm -rf "$d"
done
