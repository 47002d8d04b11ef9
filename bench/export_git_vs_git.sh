#!/usr/bin/env bash
# export-git beside git on one history of N check-ins (default 100,000), in
# one of two forms:
#   imported   (the default) the linear history of N commits that
#              tests/tools/mkgitrepos.py makes (one of 100 files changed by
#              each), imported with yot import-git; git's side is that
#              Git repository
#   generated  the history of bench/pack_history_bench.cpp (N check-ins over
#              1,000 files, branches and merges), written into a store and,
#              through git fast-import, into a Git repository
#   blobs      two sources of N commits (default 300): the linear history
#              above, and the same with a blob of 1 to 20 MB every tenth
#              commit (265 MB at 300); each imported, then only the first
#              export of each, to show whether peak RSS follows blob bytes
#              (yot's own peak, and its tree's with the git it runs)
# then (imported and generated)
#   first:        yot export-git STORE DEST   beside
#                 git fast-export --all | git fast-import  (the same history
#                 from the Git repository into an empty one)
#   incremental:  one new check-in, then yot export-git again   beside
#                 git fast-import of a one-commit stream into the same copy
# Wall time and peak RSS (/usr/bin/time -v; for a pipeline, its largest
# process), the ratios, the load average. The imported form keeps its Git
# source in BENCH_DATA when that is set (reused by the import benchmarks);
# set YOT to time another program instead of building one.
#   bench/export_git_vs_git.sh [N] [imported|generated|blobs]
set -euo pipefail
form=${2:-imported}
n=${1:-$([ "$form" = blobs ] && echo 300 || echo 100000)}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/measure_lib.sh"
bench_prologue export-git-bench yot yot-test-seed pack_history_bench
build=$(dirname "$yot")
seed="$build/yot-test-seed"

row() { printf '%-12s %9s s %8s KiB   %9s s %8s KiB   %6s %6s\n' "$@"; }

if [ "$form" = blobs ]; then
  # yot's own peak (its high-water mark, without the git it runs) beside the
  # peak of its whole tree (fast-import holds each blob whole) and git's pipe.
  printf 'first export of %d commits; load average %s\n\n' "$n" "$(load)"
  printf '%-7s %9s %10s %10s   %9s %10s\n' "" "yot s" "own KiB" "tree KiB" "git s" "KiB"
  for kind in linear bigblobs; do
    g=$(git_source "$data" "$kind" "$n")
    rm -rf "$work/y" "$work/e.git" "$work/f.git"
    "$yot" import-git --quiet "$g" "$work/y" >/dev/null
    git init -q --bare "$work/f.git"
    read -r y_t y_own < <(measure_own "$work" "$yot" export-git --quiet y e.git)
    rm -rf "$work/e.git"
    read -r _ y_rss < <(measure "$work" "$yot" export-git --quiet y e.git)
    read -r g_t g_rss < <(measure "$work" bash -c 'git -C "$1" fast-export --all --signed-tags=strip | git -C f.git fast-import --quiet' - "$g")
    printf '%-7s %9s %10s %10s   %9s %10s\n' "$([ "$kind" = linear ] && echo small || echo large)" \
      "$y_t" "$y_own" "$y_rss" "$g_t" "$g_rss"
  done
  printf '\nblob bytes in the large source: %s; load average %s\n' \
    "$(git -C "$g" cat-file --batch-all-objects --batch-check='%(objecttype) %(objectsize)' |
      awk '$1 == "blob" { s += $2 } END { print s }')" "$(load)"
  exit 0
fi

t0=$(date +%s.%N)
case $form in
  imported)
    g=$(git_source "$data" linear "$n")
    "$yot" import-git --quiet "$g" "$work/y" >/dev/null
    what="commits imported" ;;
  generated)
    g="$work/g"
    "$yot" init -q "$work/y"
    "$build/pack_history_bench" "$work/y" "$g" "$n" flat
    what="check-ins generated" ;;
  *) echo "usage: bench/export_git_vs_git.sh [N] [imported|generated|blobs]" >&2; exit 2 ;;
esac
printf '%d %s in %.1f s; load average %s\n\n' "$n" "$what" \
  "$(python3 -c "print($(date +%s.%N) - $t0)")" "$(load)"
git init -q --bare "$work/f.git"

row "" "yot" "" "git" "" "time" "rss"
read -r y_t y_rss < <(measure "$work" "$yot" export-git y e.git)
read -r g_t g_rss < <(measure "$work" bash -c 'git -C "$1" fast-export --all --signed-tags=strip | git -C f.git fast-import --quiet' - "$g")
row first "$y_t" "$y_rss" "$g_t" "$g_rss" "$(ratio "$y_t" "$g_t")" "$(ratio "$y_rss" "$g_rss")"

# One new check-in that changes one file's content; git's side gets the same
# change as a one-commit stream onto its branch. With ROUNDS=K (default 1)
# the incremental row is taken K times, each round on a new check-in; with
# YOT_OLD set, each round also times that program on a check-in of its own,
# the two alternating which goes first, and the medians and ranges follow.
case $form in
  imported)
    # The import leaves a checkout with no working files: open it once.
    file=file1.txt branch=main
    (cd "$work/y" && "$yot" open >/dev/null) ;;
  generated) branch=trunk ;;
esac
new_checkin() {
  printf 'changed %s\n' "$(date +%s%N)" > "$work/blob"
  case $form in
    imported)
      (cd "$work/y" && cp "$work/blob" "$file" && "$yot" commit -q --no-sync -m "one more" >/dev/null) ;;
    generated)
      # The tip's manifest with one file's content replaced, stored directly.
      tip=$("$yot" leaves -R "$work/y" | head -1 | sed 's/^.*\[\([0-9a-f]*\)\].*$/\1/')
      tip=$("$yot" artifact -R "$work/y" "$tip" | head -1)
      "$yot" artifact -R "$work/y" "$tip" --raw > "$work/tip.txt"
      python3 - "$work/tip.txt" "$work/blob" "$tip" > "$work/next.txt" <<'PY'
import hashlib, sys
text = open(sys.argv[1], "rb").read().decode()
blob = hashlib.sha3_256(open(sys.argv[2], "rb").read()).hexdigest()
out, done = [], False
for line in text.split("\n"):
    if line.startswith("Z ") or line == "":
        continue
    if line.startswith("F ") and not done:
        parts = line.split(" ")
        parts[2] = blob
        line, done = " ".join(parts), True
    elif line.startswith("P "):
        line = "P " + sys.argv[3]
    elif line.startswith("D "):
        line = "D 2030-01-01T00:00:00"
    elif line.startswith("C "):
        line = "C one\\smore"
    elif line.startswith("R ") or line.startswith("T "):
        continue
    out.append(line)
body = "\n".join(out) + "\n"
sys.stdout.write(body + "Z " + hashlib.md5(body.encode()).hexdigest() + "\n")
PY
      "$seed" put "$work/y" "$work/blob" >/dev/null
      "$seed" put "$work/y" "$work/next.txt" >/dev/null
      file=$(grep -m1 '^F ' "$work/next.txt" | cut -d' ' -f2)
      ;;
  esac
  {
    printf 'commit refs/heads/%s\ncommitter bench <bench@example.org> 1893456000 +0000\ndata 8\none more\n' "$branch"
    printf 'from refs/heads/%s^0\nM 100644 inline %s\ndata %d\n' "$branch" "$file" "$(stat -c %s "$work/blob")"
    cat "$work/blob"
    printf '\n'
  } > "$work/one.stream"
}
rounds=${ROUNDS:-1}
progs=(new)
[ -n "${YOT_OLD:-}" ] && progs=(old new)
declare -A times
for ((r = 1; r <= rounds; r++)); do
  order=("${progs[@]}")
  if [ $((r % 2)) = 0 ] && [ ${#progs[@]} = 2 ]; then order=(new old); fi
  for p in "${order[@]}"; do
    prog=$yot
    [ "$p" = old ] && prog=$YOT_OLD
    new_checkin
    read -r y_t y_rss < <(measure "$work" "$prog" export-git y e.git)
    times[$p]+="$y_t "
    read -r g_t g_rss < <(measure "$work" bash -c "git -C f.git fast-import --quiet < one.stream")
    times[git]+="$g_t "
    label=incremental
    [ "$rounds" -gt 1 ] || [ ${#progs[@]} -gt 1 ] && label="inc $r $p"
    row "$label" "$y_t" "$y_rss" "$g_t" "$g_rss" "$(ratio "$y_t" "$g_t")" "$(ratio "$y_rss" "$g_rss")"
  done
done
if [ "$rounds" -gt 1 ] || [ ${#progs[@]} -gt 1 ]; then
  printf '\nincremental medians (range) over %d rounds:' "$rounds"
  for p in "${progs[@]}" git; do
    # shellcheck disable=SC2086
    printf '  %s %s s (%s-%s)' "$p" "$(median ${times[$p]})" "$(best_of ${times[$p]})" \
      "$(printf '%s\n' ${times[$p]} | sort -g | tail -1)"
  done
  printf '\n'
fi
printf '\nload average %s; commits in the mirror: %s\n' "$(load)" \
  "$(git -C "$work/e.git" cat-file --batch-all-objects --batch-check='%(objecttype)' | grep -c '^commit$')"
