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
# and, for a branch m10 that rewrote 10 files against a target t10 that
# rewrote 10 others (made by real commits in both systems), one run each on
# a fresh copy (the copy is not timed):
#   yot landing accept ID -R .  beside  git merge-tree --write-tree +
#   yot landing update ID               git commit-tree + git update-ref
#   yot landing accept ID (checkout)  beside  git merge --no-ff -m
# with `yot landing ls` (the fold every landing action starts with) as the
# fold's share of the first two.
# Every command runs once before it is measured (the first open of the
# store after the generator builds its sidecars).
#   bench/landing_vs_git.sh [N] [L]
# With REUSE=DIR the flat history that `KEEP=DIR bench/pack_vs_git.sh`
# left is copied and used instead of generating one. With BEFORE=BINARY an
# earlier yot build is measured beside: ls and show on a copy of the same
# store made before either build ran (so that neither reads caches the other
# wrote in a format it does not know, and rebuilds them in its own), and each
# landing right after the same landing by this build, on its own fresh copy.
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
[ -z "${BEFORE:-}" ] || cp -a "$d/y" "$d/yb"

# Warm both sides once; the store's sidecars are built here.
(cd "$d/y" && "$yot" landing ls >/dev/null && "$yot" landing show "$id" >/dev/null)
if [ -n "${BEFORE:-}" ]; then
  (cd "$d/yb" && "$BEFORE" landing ls >/dev/null && "$BEFORE" landing show "$id" >/dev/null)
  (cd "$d/yb" && "$BEFORE" landing ls) > "$work/ls.before"
  (cd "$d/yb" && "$BEFORE" landing show "$id") > "$work/show.before"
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
  read -r b_ls b_ls_rss < <(ten "$d/yb" "$BEFORE" landing ls)
  read -r b_sh b_sh_rss < <(ten "$d/yb" "$BEFORE" landing show "$id")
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

# ---- landing a branch ------------------------------------------------------------
m="$work/merge"
mkdir -p "$m"
cp -a "$d/y" "$m/y"
git clone -q "$d/g" "$m/g"
tipname=$(cd "$m/y" && "$yot" info tip | head -1)
(cd "$m/y" && { "$yot" open "$tipname" >/dev/null 2>&1 || "$yot" update "$tipname" >/dev/null 2>&1; })
mapfile -t files < <(cd "$m/y" && "$yot" ls | head -20)
(
  cd "$m/y"
  for f in "${files[@]:0:10}"; do echo "branch edit" >>"$f"; done
  "$yot" commit -q -m m10 --branch m10 --no-sync >/dev/null 2>&1
  "$yot" update "$tipname" >/dev/null 2>&1
  for f in "${files[@]:10:10}"; do echo "target edit" >>"$f"; done
  "$yot" commit -q -m t10 --branch t10 --no-sync >/dev/null 2>&1
)
lid=$(cd "$m/y" && "$yot" landing open --branch m10 --to t10 -m 'Land m10')
(
  cd "$m/g"
  git -c advice.detachedHead=false checkout -q "$(git rev-parse origin/trunk)"
  git checkout -q -b m10
  for f in "${files[@]:0:10}"; do echo "branch edit" >>"$f"; done
  git commit -qam m10
  git checkout -q -b t10 origin/trunk
  for f in "${files[@]:10:10}"; do echo "target edit" >>"$f"; done
  git commit -qam t10
)
# The copy is written back before the command runs: the store's first
# durable append would otherwise wait for the writeback of the whole copied
# store (a quarter of a second and more), which is the copy's cost, not
# the command's.
fresh() { rm -rf "$m/c"; cp -a "$m/$1" "$m/c"; sync -f "$m/c"; }
fresh y
read -r y_fold y_fold_rss < <(measure "$m/c" "$yot" landing ls)
read -r y_bare y_bare_rss < <(measure "$m/c" "$yot" landing accept "$lid" -R .)
if [ -n "${BEFORE:-}" ]; then
  fresh y
  (cd "$m/c" && "$BEFORE" landing ls >/dev/null)
  read -r b_bare b_bare_rss < <(measure "$m/c" "$BEFORE" landing accept "$lid" -R .)
fi
fresh y
read -r y_upd y_upd_rss < <(measure "$m/c" "$yot" landing update "$lid")
if [ -n "${BEFORE:-}" ]; then
  fresh y
  read -r b_upd b_upd_rss < <(measure "$m/c" "$BEFORE" landing update "$lid")
fi
fresh y
(cd "$m/c" && "$yot" update t10 >/dev/null 2>&1)
read -r y_co y_co_rss < <(measure "$m/c" "$yot" landing accept "$lid")
if [ -n "${BEFORE:-}" ]; then
  fresh y
  (cd "$m/c" && "$BEFORE" update t10 >/dev/null 2>&1)
  read -r b_co b_co_rss < <(measure "$m/c" "$BEFORE" landing accept "$lid")
fi
fresh g
read -r g_mt3 g_mt3_rss < <(measure "$m/c" bash -c \
  't=$(git merge-tree --write-tree t10 m10) && c=$(git commit-tree "$t" -p t10 -p m10 -m land) && git update-ref refs/heads/t10 "$c"')
fresh g
read -r g_ff g_ff_rss < <(measure "$m/c" git merge -q --no-ff -m land m10)

printf '\nlanding m10 (10 files) on t10 (10 other files), one run each\n'
printf '%-40s %10s %12s\n' "yot landing ls (the fold)" "$y_fold" "$y_fold_rss"
printf '%-40s %10s %12s\n' "yot landing accept ID -R ." "$y_bare" "$y_bare_rss"
printf '%-40s %10s %12s\n' "yot landing update ID" "$y_upd" "$y_upd_rss"
printf '%-40s %10s %12s\n' "git merge-tree + commit-tree + update-ref" "$g_mt3" "$g_mt3_rss"
printf '%-40s %10s %12s\n' "yot landing accept ID (checkout)" "$y_co" "$y_co_rss"
printf '%-40s %10s %12s\n' "git merge --no-ff -m" "$g_ff" "$g_ff_rss"
printf 'accept -R yot/git merge-tree path: time %s, RSS %s\n' "$(ratio "$y_bare" "$g_mt3")" \
  "$(ratio "$y_bare_rss" "$g_mt3_rss")"
printf 'update yot/git merge-tree path: time %s, RSS %s\n' "$(ratio "$y_upd" "$g_mt3")" \
  "$(ratio "$y_upd_rss" "$g_mt3_rss")"
printf 'accept in a checkout yot/git merge --no-ff: time %s, RSS %s\n' "$(ratio "$y_co" "$g_ff")" \
  "$(ratio "$y_co_rss" "$g_ff_rss")"
if [ -n "${BEFORE:-}" ]; then
  printf '%-40s %10s %12s\n' "BEFORE landing accept ID -R ." "$b_bare" "$b_bare_rss"
  printf '%-40s %10s %12s\n' "BEFORE landing update ID" "$b_upd" "$b_upd_rss"
  printf '%-40s %10s %12s\n' "BEFORE landing accept ID (checkout)" "$b_co" "$b_co_rss"
  printf 'BEFORE yot/git: accept -R %s, update %s, accept in a checkout %s\n' "$(ratio "$b_bare" "$g_mt3")" \
    "$(ratio "$b_upd" "$g_mt3")" "$(ratio "$b_co" "$g_ff")"
fi
printf 'load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
