#!/usr/bin/env bash
# yot diff against git diff on the same generated tree of 100,000 tracked
# files: unchanged, one edited file, then 1,000 edited files spread over every
# directory. Both print a unified diff with three lines of context. Prints the
# best of five runs of each and their ratio.
#   bench/diff_vs_git.sh [FILES]
set -euo pipefail
files=${1:-100000}
. "$(dirname "$0")/vs_git_lib.sh"

row() {  # label; the two timings, their ratio and the size of each output
  local y g yb gb
  y=$(cd "$work/yot" && best "$yot" diff)
  g=$(cd "$work/git" && best git diff)
  yb=$(cd "$work/yot" && "$yot" diff | wc -c)
  gb=$(cd "$work/git" && git diff | wc -c)
  printf '%-26s yot %8s ms   git %8s ms   yot/git %5.2f   (%s / %s bytes)\n' \
    "$1" "$y" "$g" "$(python3 -c "print($y/$g)")" "$yb" "$gb"
}

edit() {  # change the second line of files number $1, $1+$2, ... ($3 of them) in both trees
  python3 - "$work" "$1" "$2" "$3" <<'PY'
import os, sys
work, first, step, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
for i in range(first, first + step * count, step):
    rel = os.path.join("d%03d" % (i % 100), "s%02d" % (i // 100 % 10), "f%06d.txt" % i)
    for side in ("git", "yot"):
        p = os.path.join(work, side, rel)
        lines = open(p).read().split("\n")
        lines[1] = "edited"
        open(p, "w").write("\n".join(lines))
PY
}

# Let the files age past the stat caches' two-second window, then fill them.
sleep 3
(cd "$work/yot" && "$yot" diff >/dev/null) && (cd "$work/git" && git diff >/dev/null)
row "unchanged, $files files"
edit 342 1 1
sleep 3
row "one file edited"
edit 7 $((files / 1000 - 3)) 1000  # a step prime to 100: every directory
sleep 3
row "1,000 files edited"
