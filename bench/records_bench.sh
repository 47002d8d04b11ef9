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
# With FROM=DIR the check-ins are not generated: DIR/y and DIR/g (a copy of
# a history made by bench/pack_vs_git.sh with KEEP; both are written) get
# the R records and are measured.
set -euo pipefail
n=${1:-100000}
records=${2:-10000}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target yot pack_history_bench >/dev/null
yot="$build/yot"
work=${REUSE:-${FROM:-${KEEP:-$(mktemp -d)}}}
[ -n "${REUSE:-}${FROM:-}${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
export USER=bench YOT_CONFIG=/dev/null

. "$root/bench/measure_lib.sh"
# Times the shell commands given as NAME=COMMAND words in interleaved
# rounds (ROUNDS, default 7; "@I@" in a command is the round number), so
# that a change in the machine's load falls on every command alike. Prints
# "NAME BEST_MS MEDIAN_MS" per command.
rounds() {
  python3 - "${ROUNDS:-7}" "$@" <<'PY'
import statistics, subprocess, sys, time
n = int(sys.argv[1])
cmds = [a.split("=", 1) for a in sys.argv[2:]]
times = {name: [] for name, _ in cmds}
for i in range(n):
    for name, cmd in cmds:
        t = time.perf_counter()
        subprocess.run(["bash", "-c", cmd.replace("@I@", str(i))], stdout=subprocess.DEVNULL, check=True)
        times[name].append((time.perf_counter() - t) * 1000)
for name, _ in cmds:
    print("%s %.1f %.1f" % (name, min(times[name]), statistics.median(times[name])))
PY
}

y="$work/y" g="$work/g"
if [ -z "${REUSE:-}" ]; then
if [ -z "${FROM:-}" ]; then
  "$yot" init -q "$y"
  t0=$(date +%s.%N)
  "$build/pack_history_bench" "$y" "$g" "$n" flat
  printf '%d check-ins generated in %.1f s\n' "$n" "$(python3 -c "print($(date +%s.%N) - $t0)")"
else
  printf 'history of %s: store %d bytes, %s git commits\n' "$work" "$(stat -c %s "$y/.yot")" \
    "$(git -C "$g" rev-list --count HEAD)"
fi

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

# Appends, each beside the durable git note in the same rounds.
declare -A best med
while read -r name b m; do best[$name]=$b med[$name]=$m; done < <(rounds \
  "git=git -C '$g' -c core.fsync=all notes add -f -m 'note @I@' HEAD 2>/dev/null" \
  "wiki=printf 'edit @I@\n' | '$yot' wiki commit -R '$y' 'Bench page'" \
  "tnew='$yot' ticket new -R '$y' status=open" \
  "reply=printf 'more @I@\n' | '$yot' forum reply -R '$y' $post" \
  "attach=printf 'content @I@\n' | '$yot' attach add -R '$y' 'Bench page' - --name 'b@I@.txt'")
printf '\nload average before the appends: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-36s %9s %8s %11s %8s\n' "append (${ROUNDS:-7} interleaved rounds)" "best ms" "vs git" "median ms" "vs git"
row() {
  printf '%-36s %9s %8s %11s %8s\n' "$1" "${best[$2]}" "$(ratio "${best[$2]}" "${best[git]}")" \
    "${med[$2]}" "$(ratio "${med[$2]}" "${med[git]}")"
}
row "git -c core.fsync=all notes add -m" git
row "yot wiki commit" wiki
row "yot ticket new" tnew
row "yot forum reply" reply
row "yot attach add" attach

# The floor under every durable append and under the lock: one small
# append to a file beside the store, made durable, 20 times.
fsync_ms=$(python3 - "$work/fsync-probe" <<'PY'
import os, statistics, sys, time
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
ts = []
for i in range(20):
    os.write(fd, b"x" * 600)
    t = time.perf_counter()
    os.fsync(fd)
    ts.append((time.perf_counter() - t) * 1000)
os.close(fd)
os.unlink(sys.argv[1])
print("min %.1f ms, median %.1f ms" % (min(ts), statistics.median(ts)))
PY
)
printf 'fsync of a 600-byte append on this disk: %s\n' "$fsync_ms"
# How long each append held the store lock (5 runs each, in ms).
held() {
  local i out
  for i in 1 2 3 4 5; do
    out=$(eval "$1" 2>&1 >/dev/null | sed -n 's/^record-lock: held \([0-9]*\) us.*/\1/p')
    printf '%s ' "$(python3 -c "print('%.1f' % ($out / 1000))")"
  done
}
export YOT_RECORD_LOCK=1
printf 'lock held by wiki commit: %s\n' "$(held "printf 'x\n' | '$yot' wiki commit -R '$y' 'Bench page'")"
printf 'lock held by forum reply: %s\n' "$(held "printf 'x\n' | '$yot' forum reply -R '$y' $post")"
printf 'lock held by attach add:  %s\n' "$(held "printf 'x\n' | '$yot' attach add -R '$y' 'Bench page' - --name lock.txt")"
unset YOT_RECORD_LOCK

# Whole-store readers.
read -r set_t set_rss < <(measure "$work" "$yot" ticket set -R "$y" "$ticket" status=closed)
lock=$(YOT_RECORD_LOCK=1 "$yot" ticket set -R "$y" "$ticket" status=reopened 2>&1 >/dev/null | grep record-lock)
read -r list_t list_rss < <(measure "$work" "$yot" attach list -R "$y")
printf '\n%-40s %10s %12s\n' "whole-store reader" "wall s" "peak RSS KB"
printf '%-40s %10s %12s\n' "yot ticket set" "$set_t" "$set_rss"
printf '%-40s %10s %12s\n' "yot attach list" "$list_t" "$list_rss"
printf 'ticket set under the lock: %s\n' "${lock#record-lock: }"
printf 'load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
