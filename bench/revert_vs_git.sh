#!/usr/bin/env bash
# yot revert beside git checkout -- . on one generated tree of FILES tracked
# files (100,000 by default): with nothing edited (nothing written, nothing
# journaled), with 1,000 files edited, and with every file edited, where the
# revert journals every file's present bytes into the checkout file before
# writing. Also times the plan alone (revert -n) and the undo that puts all
# the edits back, and prints the size of the journal. The journal's own cost
# is timed apart by bench/undo_journal_bench.cpp on the same edited tree (the
# same journaling step the revert takes before its first write), which gives
# the full revert's time without it. Best of five runs; each edited run
# starts from the same edits, made untimed.
#   bench/revert_vs_git.sh [FILES]
set -euo pipefail
files=${1:-100000}
. "$(dirname "$0")/vs_git_lib.sh"
cmake --build "$build" --target undo_journal_bench >/dev/null

cat > "$work/edit.py" <<'PY'
import os, sys
top, n, step = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(0, n, step):
    p = os.path.join(top, "d%03d" % (i % 100), "s%02d" % (i // 100 % 10), "f%06d.txt" % i)
    with open(p, "w") as f:
        f.write("edited %d\n" % i)
PY
edit() { python3 "$work/edit.py" "$1" "$files" "$2"; }  # every STEP-th file of tree $1
ratio() { python3 -c "print('%5.2f' % ($1 / $2))"; }
row() {  # label, step between edited files (0: none)
  local reset_y=true reset_g=true y g
  if [ "$2" -gt 0 ]; then
    reset_y="python3 '$work/edit.py' '$work/yot' $files $2"
    reset_g="python3 '$work/edit.py' '$work/git' $files $2"
  fi
  y=$(cd "$work/yot" && best_reset "$reset_y" "$yot" revert)
  g=$(cd "$work/git" && best_reset "$reset_g" git checkout -- .)
  printf '%-34s yot %9s ms   git %9s ms   yot/git %s\n' "$1" "$y" "$g" "$(ratio "$y" "$g")"
  row_y=$y row_g=$g
}

# Let the files age past the stat caches' two-second margin, and fill both.
sleep 3
(cd "$work/yot" && "$yot" changes >/dev/null) && (cd "$work/git" && git status --porcelain >/dev/null)
row "nothing edited, $files files" 0
row "1,000 of $files files edited" $((files / 1000))
row "all $files files edited" 1
full_y=$row_y full_g=$row_g

# The parts of the full revert: the plan alone, the journal it leaves, and
# the undo that restores all edits from it (itself journaling the redo).
edit "$work/yot" 1
plan=$(cd "$work/yot" && best "$yot" revert -n)
journal=$("$build/undo_journal_bench" "$work/yot")
field() { sed -n "s/^$1 //p" <<<"$journal"; }
(cd "$work/yot" && "$yot" revert >/dev/null 2>&1)
size=$(stat -c %s "$work/yot/.yot-checkout")
undo=$(cd "$work/yot" && best_reset "'$yot' redo >/dev/null 2>&1 || true" "$yot" undo)
printf 'plan only (revert -n), all edited  yot %9s ms\n' "$plan"
printf 'undo of the full revert            yot %9s ms\n' "$undo"
printf 'checkout file after the full revert: %d bytes\n' "$size"
printf 'journal of the full revert: %s bytes for %s files\n' "$(field journal_bytes)" "$(field files)"
printf 'journaling alone: capture %s ms, encode %s ms, capture+encode+durable write %s ms\n' \
  "$(field capture_ms)" "$(field encode_ms)" "$(field record_ms)"
without=$(python3 -c "print('%.1f' % max(0.0, $full_y - $(field record_ms)))")
printf 'full revert with journal    yot %9s ms   git %9s ms   yot/git %s\n' "$full_y" "$full_g" "$(ratio "$full_y" "$full_g")"
printf 'full revert without journal yot %9s ms   git %9s ms   yot/git %s   (journal %s%%)\n' \
  "$without" "$full_g" "$(ratio "$without" "$full_g")" \
  "$(python3 -c "print('%.0f' % (100 * $(field record_ms) / $full_y))")"
