#!/usr/bin/env bash
# The re-mint of a flat history as sub-manifest trees, beside the flat import
# that made it and beside git, on the generated linear history of COMMITS
# commits (tests/tools/mkgitrepos.py; one of 100 files changed by each):
#   flat    yot import-git --no-submanifests SRC FLAT
#   remint  yot import-fossil FLAT TREE --submanifest
#   pipe    git fast-export ... | git fast-import into an empty repository
#           (the nearest peer that builds the same trees), with the options
#           import-git gives the same git
# in ROUNDS interleaved rounds: best and median wall time, peak RSS
# (/usr/bin/time -f %M), the ratios, the sizes of FLAT, TREE and the pipe's
# repository, the re-mint's own phase lines, and the load average. The
# re-mint is also run on a history a tenth as long, for its peak RSS against
# the store's size.
#
# The sources are kept in BENCH_DATA (default: a temporary directory removed
# at the end) and reused when they are there; set YOT to time another
# program instead of building one.
#   bench/remint_bench.sh [COMMITS] [ROUNDS]   (100000 2)
set -euo pipefail
commits=${1:-100000} rounds=${2:-2}
small=$(( commits / 10 > 0 ? commits / 10 : 1 ))
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/measure_lib.sh"
bench_prologue remint-bench yot
fast_export_args

run_flat() {  # $1: source, $2: FLAT's name
  rm -rf "${work:?}/$2"
  measure "$work" "$yot" import-git --quiet --no-submanifests "$1" "$2"
}
run_remint() {  # $1: FLAT's name, $2: TREE's name, $3: log of its stderr
  rm -rf "${work:?}/$2"
  MEASURE_STDOUT="$3.out" measure_lines "$work" "$3" "$yot" import-fossil "$1" "$2" --submanifest
}

printf 'the re-mint beside the flat import and git: %s; load average before %s\n' "$(git --version)" "$(load)"
src=$(git_source "$data" linear "$commits")
declare -a ft fr rt rr pt pr
for r in $(seq "$rounds"); do
  read -r t rss < <(run_flat "$src" flat); ft+=("$t"); fr+=("$rss")
  read -r t rss < <(run_remint flat tree "$work/remint.log"); rt+=("$t"); rr+=("$rss")
  read -r t rss < <(measure_pipe "$work" "$src" fi.git); pt+=("$t"); pr+=("$rss")
done
fm=$(median "${ft[@]}") rm_=$(median "${rt[@]}") pm=$(median "${pt[@]}")
printf '\nlinear history of %s commits (%s rounds)\n' "$commits" "$rounds"
printf '  %-7s %9s %9s %11s\n' "" "best s" "median s" "peak KiB"
printf '  %-7s %9s %9s %11s\n' flat "$(best_of "${ft[@]}")" "$fm" "$(median "${fr[@]}")"
printf '  %-7s %9s %9s %11s\n' remint "$(best_of "${rt[@]}")" "$rm_" "$(median "${rr[@]}")"
printf '  %-7s %9s %9s %11s\n' pipe "$(best_of "${pt[@]}")" "$pm" "$(median "${pr[@]}")"
printf '  remint/flat %s, remint/pipe %s, flat/pipe %s (median times); RSS remint/flat %s\n' \
  "$(ratio "$rm_" "$fm")" "$(ratio "$rm_" "$pm")" "$(ratio "$fm" "$pm")" \
  "$(ratio "$(median "${rr[@]}")" "$(median "${fr[@]}")")"
grep -v '^[0-9.]*$' "$work/remint.log" | sed 's/^/  remint stderr at /' || true
sed 's/^/  remint: /' "$work/remint.log.out"
git -C "$work/fi.git" gc -q
printf '  sizes: FLAT %s, TREE %s, git after gc %s bytes\n' "$(stat -c %s "$work/flat/.yot")" \
  "$(stat -c %s "$work/tree/.yot")" "$(du -sb "$work/fi.git" | cut -f1)"

# Peak RSS of the re-mint against the store's size.
src_small=$(git_source "$data" linear "$small")
run_flat "$src_small" flat-small >/dev/null
read -r _ rss_small < <(run_remint flat-small tree-small "$work/small.log")
printf '\npeak RSS of the re-mint: %s KiB at %s commits (FLAT %s bytes), %s KiB at %s (FLAT %s bytes)\n' \
  "$rss_small" "$small" "$(stat -c %s "$work/flat-small/.yot")" "$(median "${rr[@]}")" "$commits" \
  "$(stat -c %s "$work/flat/.yot")"
printf 'load average after %s\n' "$(load)"
