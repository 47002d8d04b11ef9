#!/usr/bin/env bash
# A merge of two branches of one generated tree, yot beside git: the other
# branch edits K files, the current one K others, and K more files are
# edited on both sides in different lines, so every file merges cleanly;
# the probe of the same merge beside git merge-tree. Each merge runs once
# on fresh state (it changes the working tree).
#   bench/merge_vs_git.sh [FILES] [K]
set -euo pipefail
files=${1:-100000}
k=${2:-1000}
. "$(dirname "$0")/vs_git_lib.sh"
export USER=bench

once() {  # wall time in ms of one run of "$@" (output discarded)
  python3 - "$@" <<'PY'
import subprocess, sys, time
t = time.perf_counter()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
print("%.1f" % ((time.perf_counter() - t) * 1000))
PY
}
row() {
  printf '%-40s yot %9s ms   git %9s ms   yot/git %5.2f\n' "$1" "$2" "$3" "$(python3 -c "print($2/$3)")"
}
path() { printf 'd%03d/s%02d/f%06d.txt' $(($1 % 100)) $(($1 / 100 % 10)) "$1"; }
edit() {  # edit DIR SIDE FROM TO: the files FROM..TO-1, a line added at the top or the bottom
  python3 - "$@" <<'PY'
import os, sys
top, side, lo, hi = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
for i in range(lo, hi):
    p = os.path.join(top, "d%03d" % (i % 100), "s%02d" % (i // 100 % 10), "f%06d.txt" % i)
    body = open(p).read()
    body = ("%s first\n" % side) + body if side == "other" else body + ("%s last\n" % side)
    open(p, "w").write(body)
PY
}
restore() {  # restore DIR FROM TO: the generated content back
  python3 - "$@" <<'PY'
import os, sys
top, lo, hi = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(lo, hi):
    p = os.path.join(top, "d%03d" % (i % 100), "s%02d" % (i // 100 % 10), "f%06d.txt" % i)
    open(p, "w").write("file %d\n" % i * 3)
PY
}

g="$work/git" y="$work/yot"
(cd "$g" && git checkout -qb feature && edit . other 0 "$k" && edit . other $((2 * k)) $((3 * k)) &&
  git -c user.name=b -c user.email=b@b commit -qam feature && git checkout -q - &&
  edit . current "$k" $((3 * k)) && git -c user.name=b -c user.email=b@b commit -qam trunk)
(cd "$y" && base=$("$seed" commit . --comment base | tail -1) &&
  edit . other 0 "$k" && edit . other $((2 * k)) $((3 * k)) && "$yot" commit -q -m feature --branch feature &&
  "$seed" record . version "$base" && "$seed" record . branch trunk && restore . 0 $((3 * k)) &&
  edit . current "$k" $((3 * k)) && "$yot" commit -q -m trunk --allow-fork)

row "probe, $k+$k+$k of $files files" "$(cd "$y" && best "$yot" merge --probe feature)" \
  "$(cd "$g" && best git merge-tree --write-tree HEAD feature)"
row "merge, $k+$k+$k of $files files" "$(cd "$y" && once "$yot" merge --no-sync feature)" \
  "$(cd "$g" && once git -c user.name=b -c user.email=b@b merge -q --no-commit --no-ff feature)"
(cd "$y" && grep -q "other first" "$(path $((2 * k)))" && grep -q "current last" "$(path $((2 * k)))") ||
  { echo "merge_vs_git: the yot merge did not combine both sides" >&2; exit 1; }
