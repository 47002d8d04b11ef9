#!/usr/bin/env bash
# Landings, yot beside git on one generated history (the generator of
# bench/pack_vs_git.sh, flat check-ins): N check-ins (default 100,000), then
# L branches (default 1,000) of one check-in each off the trunk tip, in both
# systems, and in the store one landing per branch with ten replies each
# and as many other forum posts (bench/landing_gen.py).
#
# Measured (the mean wall time of ROUNDS runs and the largest peak RSS,
# through /usr/bin/time -v), with the ratios and the load average:
#   yot landing ls            beside  git for-each-ref refs/heads
#   yot landing show ID       beside  git log trunk..BRANCH  plus
#                                     git merge-tree --write-tree trunk BRANCH
# Every command runs once before it is measured (the first open of the
# store after the generator builds its sidecars).
#   bench/landing_vs_git.sh [N] [L]
# With REUSE=DIR the flat history that `KEEP=DIR bench/pack_vs_git.sh`
# left is copied and used instead of generating one. With BEFORE=BINARY an
# earlier yot build is measured beside, on the same store.
set -euo pipefail
n=${1:-100000}
landings=${2:-1000}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target yot yot-test-seed pack_history_bench >/dev/null
yot="$build/yot"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export USER=bench YOT_CONFIG=/dev/null

. "$root/bench/measure_lib.sh"

d="$work/flat"
mkdir -p "$d"
if [ -n "${REUSE:-}" ]; then
  cp -a "$REUSE/flat/y" "$d/y" && cp -a "$REUSE/flat/g" "$d/g"
else
  "$yot" init -q "$d/y"
  "$build/pack_history_bench" "$d/y" "$d/g" "$n" flat
fi
id=$(python3 "$root/bench/landing_gen.py" "$yot" "$build/yot-test-seed" "$d/y" "$d/g" "$landings")
branch=b$(printf '%04d' $((landings / 2)))

# Warm both sides once; the store's sidecars are built here.
(cd "$d/y" && "$yot" landing ls >/dev/null && "$yot" landing show "$id" >/dev/null)
if [ -n "${BEFORE:-}" ]; then
  (cd "$d/y" && "$BEFORE" landing ls >/dev/null && "$BEFORE" landing show "$id" >/dev/null)
  (cd "$d/y" && "$BEFORE" landing ls) > "$work/ls.before"
  (cd "$d/y" && "$BEFORE" landing show "$id") > "$work/show.before"
  (cd "$d/y" && "$yot" landing ls | cmp - "$work/ls.before" && "$yot" landing show "$id" | cmp - "$work/show.before") ||
    echo "ls or show differs from the BEFORE build"
fi
git -C "$d/g" for-each-ref refs/heads >/dev/null
git -C "$d/g" log "trunk..$branch" >/dev/null
git -C "$d/g" merge-tree --write-tree trunk "$branch" >/dev/null

shown=$(cd "$d/y" && "$yot" landing ls | wc -l)
printf '\n%d check-ins, %d landings (%d open), %d branches in git; store %d bytes; load average %s\n' \
  "$n" "$landings" "$shown" "$(git -C "$d/g" for-each-ref refs/heads | wc -l)" \
  "$(du -sb "$d/y/.yot" | cut -f1)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'show of %s: %s\n' "$branch" "$(cd "$d/y" && "$yot" landing show "$id" | grep '^merges')"
printf '%-40s %10s %12s\n' "" "wall s" "peak RSS KB"

# Each command runs ROUNDS (default 10) times under one measure: the time is
# the mean (git's are a few milliseconds), the RSS the largest run's.
rounds=${ROUNDS:-10}
ten() {
  local dir=$1
  shift
  local t rss
  read -r t rss < <(measure "$dir" bash -c 'for i in $(seq '$rounds'); do "$@" >/dev/null; done' ten "$@")
  printf '%s %s\n' "$(python3 -c "print('%.3f' % ($t / $rounds))")" "$rss"
}
read -r y_ls y_ls_rss < <(ten "$d/y" "$yot" landing ls)
read -r g_ls g_ls_rss < <(ten "$d/g" git for-each-ref refs/heads)
read -r y_sh y_sh_rss < <(ten "$d/y" "$yot" landing show "$id")
if [ -n "${BEFORE:-}" ]; then
  read -r b_ls b_ls_rss < <(ten "$d/y" "$BEFORE" landing ls)
  read -r b_sh b_sh_rss < <(ten "$d/y" "$BEFORE" landing show "$id")
fi
read -r g_log g_log_rss < <(ten "$d/g" git log "trunk..$branch")
read -r g_mt g_mt_rss < <(ten "$d/g" git merge-tree --write-tree trunk "$branch")
g_pair=$(python3 -c "print('%.3f' % ($g_log + $g_mt))")
g_pair_rss=$((g_log_rss > g_mt_rss ? g_log_rss : g_mt_rss))

printf '%-40s %10s %12s\n' "yot landing ls" "$y_ls" "$y_ls_rss"
printf '%-40s %10s %12s\n' "git for-each-ref refs/heads" "$g_ls" "$g_ls_rss"
printf '%-40s %10s %12s\n' "yot landing show ID" "$y_sh" "$y_sh_rss"
printf '%-40s %10s %12s\n' "git log trunk..BRANCH" "$g_log" "$g_log_rss"
printf '%-40s %10s %12s\n' "git merge-tree --write-tree trunk BRANCH" "$g_mt" "$g_mt_rss"
printf '%-40s %10s %12s\n' "git pair (sum, larger RSS)" "$g_pair" "$g_pair_rss"
printf 'ls yot/git: time %s, RSS %s\n' "$(ratio "$y_ls" "$g_ls")" "$(ratio "$y_ls_rss" "$g_ls_rss")"
printf 'show yot/git pair: time %s, RSS %s\n' "$(ratio "$y_sh" "$g_pair")" "$(ratio "$y_sh_rss" "$g_pair_rss")"
if [ -n "${BEFORE:-}" ]; then
  printf '%-40s %10s %12s\n' "BEFORE landing ls" "$b_ls" "$b_ls_rss"
  printf '%-40s %10s %12s\n' "BEFORE landing show ID" "$b_sh" "$b_sh_rss"
  printf 'BEFORE ls yot/git: time %s; show yot/git pair: time %s\n' "$(ratio "$b_ls" "$g_ls")" "$(ratio "$b_sh" "$g_pair")"
fi
printf 'load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
