#!/usr/bin/env bash
# export-git beside git on one generated history (bench/pack_history_bench.cpp):
# N check-ins (default 100,000) over 1,000 files, written into a store and,
# through git fast-import, into a Git repository.
#   first:        yot export-git STORE DEST   beside
#                 git fast-export --all | git fast-import  (the same history
#                 from the generated Git repository into an empty one)
#   incremental:  one new check-in, then yot export-git again   beside
#                 git fast-import of a one-commit stream into the same copy
# Wall time and peak RSS (/usr/bin/time -v; for a pipeline, its largest
# process), the ratios, the load average.
#   bench/export_git_vs_git.sh [N]
set -euo pipefail
n=${1:-100000}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target yot yot-test-seed pack_history_bench >/dev/null
yot="$build/yot"
seed="$build/yot-test-seed"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export USER=bench YOT_CONFIG=/dev/null GIT_CONFIG_NOSYSTEM=1

source "$root/bench/measure_lib.sh"
row() { printf '%-12s %9s s %8s KiB   %9s s %8s KiB   %6s %6s\n' "$@"; }

"$yot" init -q "$work/y"
t0=$(date +%s.%N)
"$build/pack_history_bench" "$work/y" "$work/g" "$n" flat
printf '%d check-ins generated in %.1f s; load average %s\n\n' "$n" \
  "$(python3 -c "print($(date +%s.%N) - $t0)")" "$(cut -d' ' -f1-3 /proc/loadavg)"
git init -q --bare "$work/f.git"

row "" "yot" "" "git" "" "time" "rss"
read -r y_t y_rss < <(measure "$work" "$yot" export-git y e.git)
read -r g_t g_rss < <(measure "$work" bash -c "git -C g fast-export --all --signed-tags=strip | git -C f.git fast-import --quiet")
row first "$y_t" "$y_rss" "$g_t" "$g_rss" "$(ratio "$y_t" "$g_t")" "$(ratio "$y_rss" "$g_rss")"

# One new check-in: the tip's manifest with one file's content replaced.
tip=$("$yot" leaves -R "$work/y" | head -1 | sed 's/^.*\[\([0-9a-f]*\)\].*$/\1/')
tip=$("$yot" artifact -R "$work/y" "$tip" | head -1)
"$yot" artifact -R "$work/y" "$tip" --raw > "$work/tip.txt"
printf 'changed %s\n' "$(date +%s%N)" > "$work/blob"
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
{
  printf 'commit refs/heads/trunk\ncommitter bench <bench@example.org> 1893456000 +0000\ndata 8\none more\n'
  printf 'from refs/heads/trunk^0\nM 100644 inline %s\ndata %d\n' "$file" "$(stat -c %s "$work/blob")"
  cat "$work/blob"
  printf '\n'
} > "$work/one.stream"
read -r y_t y_rss < <(measure "$work" "$yot" export-git y e.git)
read -r g_t g_rss < <(measure "$work" bash -c "git -C f.git fast-import --quiet < one.stream")
row incremental "$y_t" "$y_rss" "$g_t" "$g_rss" "$(ratio "$y_t" "$g_t")" "$(ratio "$y_rss" "$g_rss")"
printf '\nload average %s; commits in the mirror: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)" \
  "$(git -C "$work/e.git" cat-file --batch-all-objects --batch-check='%(objecttype)' | grep -c '^commit$')"
