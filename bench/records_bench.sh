#!/usr/bin/env bash
# The record verbs on a large store, beside git: N check-ins (default
# 100,000) generated as bench/pack_vs_git.sh generates them, in a store and
# through git fast-import in git, then R records (default 10,000: tickets,
# wiki pages, forum posts and attachments in turn) added to the store.
#
# Appends: `wiki commit`, `ticket new`, `forum reply` and `attach add`
# (one record, one sync) beside `git -c core.fsync=all notes add -m` (one
# small object and one ref, made durable): best of five, in ms.
# Whole-store readers: `ticket set` (its known-ticket check reads every
# stored artifact, once without the lock, then only what was appended
# since under it) and `attach list`: wall time, peak RSS, and for
# `ticket set` how long it held the store lock.
#   bench/records_bench.sh [N] [R]
# With REUSE=DIR the store DIR/y and git repository DIR/g of an earlier run
# (kept with KEEP=DIR) are measured again without generating anything.
set -euo pipefail
n=${1:-100000}
records=${2:-10000}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target yot pack_history_bench >/dev/null
yot="$build/yot"
work=${REUSE:-${KEEP:-$(mktemp -d)}}
[ -n "${REUSE:-}${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
export USER=bench YOT_CONFIG=/dev/null

# Runs "$@" under /usr/bin/time -v; prints "SECONDS RSS_KB".
measure() {
  local t
  t=$(mktemp)
  /usr/bin/time -v "$@" >/dev/null 2>"$t" || { cat "$t" >&2; exit 1; }
  python3 - "$t" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", text).group(1)
parts = [float(p) for p in wall.split(":")]
secs = sum(p * 60 ** (len(parts) - 1 - i) for i, p in enumerate(parts))
rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
print("%.3f %d" % (secs, rss))
PY
  rm -f "$t"
}
# Best wall time in ms of five runs of the shell command $1.
best() {
  python3 - "$1" <<'PY'
import subprocess, sys, time
best = None
for i in range(5):
    t = time.perf_counter()
    subprocess.run(["bash", "-c", sys.argv[1].replace("@I@", str(i))], stdout=subprocess.DEVNULL, check=True)
    d = (time.perf_counter() - t) * 1000
    best = d if best is None or d < best else best
print("%.1f" % best)
PY
}
ratio() { python3 -c "print('%.2f' % ($1 / $2) if $2 else '-')"; }

y="$work/y" g="$work/g"
if [ -z "${REUSE:-}" ]; then
"$yot" init -q "$y"
t0=$(date +%s.%N)
"$build/pack_history_bench" "$y" "$g" "$n" flat
printf '%d check-ins generated in %.1f s\n' "$n" "$(python3 -c "print($(date +%s.%N) - $t0)")"

t0=$(date +%s.%N)
printf 'attached %s\n' "$(seq 1 40)" > "$work/attachment"
ticket=""
post=$(printf 'opener\n' | "$yot" forum post -R "$y" --title "Bench thread")
for ((i = 0; i < records; i++)); do
  case $((i % 4)) in
    0) out=$("$yot" ticket new -R "$y" status=open "title=ticket $i"); ticket=${ticket:-${out%% *}} ;;
    1) printf 'page %d\n' "$i" | "$yot" wiki commit -R "$y" "Page $i" >/dev/null ;;
    2) printf 'reply %d\n' "$i" | "$yot" forum reply -R "$y" "$post" >/dev/null ;;
    3) "$yot" attach add -R "$y" "Page $((i - 2))" "$work/attachment" --name "a$i.txt" >/dev/null ;;
  esac
done
printf '%d records added in %.1f s; store %d bytes; load average %s\n' "$records" \
  "$(python3 -c "print($(date +%s.%N) - $t0)")" "$(stat -c %s "$y/.yot")" "$(cut -d' ' -f1-3 /proc/loadavg)"
else
  post=$(printf 'opener\n' | "$yot" forum post -R "$y" --title "Bench thread")
  ticket=$("$yot" ticket new -R "$y" status=open | cut -d' ' -f1)
  printf 'reusing %s: store %d bytes\n' "$work" "$(stat -c %s "$y/.yot")"
fi

# Appends, each beside the durable git note in the same run.
git_t=$(best "git -C '$g' -c core.fsync=all notes add -f -m 'note @I@' HEAD 2>/dev/null")
wiki_t=$(best "printf 'edit @I@\n' | '$yot' wiki commit -R '$y' 'Bench page'")
tnew_t=$(best "'$yot' ticket new -R '$y' status=open")
reply_t=$(best "printf 'more @I@\n' | '$yot' forum reply -R '$y' $post")
attach_t=$(best "printf 'content @I@\n' | '$yot' attach add -R '$y' 'Bench page' - --name 'b@I@.txt'")
printf '\n%-40s %10s %8s\n' "append (best of 5)" "ms" "vs git"
printf '%-40s %10s %8s\n' "git -c core.fsync=all notes add -m" "$git_t" "1.00"
printf '%-40s %10s %8s\n' "yot wiki commit" "$wiki_t" "$(ratio "$wiki_t" "$git_t")"
printf '%-40s %10s %8s\n' "yot ticket new" "$tnew_t" "$(ratio "$tnew_t" "$git_t")"
printf '%-40s %10s %8s\n' "yot forum reply" "$reply_t" "$(ratio "$reply_t" "$git_t")"
printf '%-40s %10s %8s\n' "yot attach add" "$attach_t" "$(ratio "$attach_t" "$git_t")"

# Whole-store readers.
read -r set_t set_rss < <(measure "$yot" ticket set -R "$y" "$ticket" status=closed)
lock=$(YOT_RECORD_LOCK=1 "$yot" ticket set -R "$y" "$ticket" status=reopened 2>&1 >/dev/null | grep record-lock)
read -r list_t list_rss < <(measure "$yot" attach list -R "$y")
printf '\n%-40s %10s %12s\n' "whole-store reader" "wall s" "peak RSS KB"
printf '%-40s %10s %12s\n' "yot ticket set" "$set_t" "$set_rss"
printf '%-40s %10s %12s\n' "yot attach list" "$list_t" "$list_rss"
printf 'ticket set under the lock: %s\n' "${lock#record-lock: }"
printf 'load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
