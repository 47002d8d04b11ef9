#!/usr/bin/env bash
# yot status against git status --porcelain on the same generated tree:
# 100,000 tracked files, then one edit, then status with untracked files and
# a 50,000-file ignored directory; then yot add . against git add -A on the
# same tree with nothing tracked yet. Prints the best of five runs of each.
#   bench/status_vs_git.sh [FILES]
set -euo pipefail
files=${1:-100000}
. "$(dirname "$0")/vs_git_lib.sh"

ignored() {
  python3 - "$1" <<'PY'
import os, sys
for i in range(50000):
    d = os.path.join(sys.argv[1], "ignored", "p%03d" % (i % 500))
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, "o%05d.bin" % i), "w").close()
PY
}
row() {  # label, then the two timings and their ratio
  local y g
  y=$(cd "$work/yot" && best "$yot" changes $2)
  g=$(cd "$work/git" && best git status --porcelain)
  printf '%-34s yot %8s ms   git %8s ms   yot/git %5.2f\n' "$1" "$y" "$g" "$(python3 -c "print($y/$g)")"
}

# The first runs fill the stat caches of both (git's index, yot's treestat);
# files younger than two seconds are never cached, so let them age.
sleep 3
(cd "$work/yot" && "$yot" changes >/dev/null) && (cd "$work/git" && git status --porcelain >/dev/null)
row "unchanged, $files files" ""
for d in git yot; do echo "edited" >> "$work/$d/d042/s03/f000342.txt"; done
row "one file edited" ""
for d in git yot; do ignored "$work/$d"; echo "ignored/" > "$work/$d/.gitignore"; done
cp "$work/yot/.gitignore" "$work/yot/.yotignore"
row "with 50,000 ignored, --extra" "--differ --added --missing"

# Adding the whole tree: each run starts from an empty tracked set (yot) or
# no index (git).
mkdir "$work/git-add" && gen "$work/git-add" && (cd "$work/git-add" && git init -q)
"$yot" init "$work/yot-add" >/dev/null && gen "$work/yot-add"
cp "$work/yot-add/.yot-checkout" "$work/checkout.empty"
y=$(cd "$work/yot-add" && best_reset "cp '$work/checkout.empty' .yot-checkout" "$yot" add .)
g=$(cd "$work/git-add" && best_reset "rm -f .git/index" git add -A)
tracked=$(cd "$work/yot-add" && "$yot" changes | wc -l)
printf '%-34s yot %8s ms   git %8s ms   yot/git %5.2f\n' "add . of $tracked files" "$y" "$g" "$(python3 -c "print($y/$g)")"
