#!/usr/bin/env bash
# A commit of one changed file on one generated tree, yot beside git, with
# the check-in written flat and as a tree of sub-manifests: with the file-set
# shape settled (no drift pricing), with the drift advisory pricing all
# twelve k values after every commit (a pinned k the advisory disagrees
# with, and no terminal to answer it), and with the advisory turned off.
# Each row is the best of five commits, each after one more edit. The
# advisory's own line is printed once.
#   bench/commit_trees_vs_git.sh [FILES]
set -euo pipefail
files=${1:-10000}
. "$(dirname "$0")/vs_git_lib.sh"
export USER=bench

row() {
  printf '%-44s yot %8s ms   git %8s ms   yot/git %5.2f\n' "$1" "$2" "$3" "$(python3 -c "print($2/$3)")"
}
edit='d042/s03/f000342.txt'
[ "$files" -gt 342 ] || edit='d000/s00/f000000.txt'

# A repository committed once more with sub-manifests on at k.
tree_repo() {  # DIR K [auto]
  "$yot" init "$1" >/dev/null && gen "$1"
  (cd "$1" && find . -name '*.txt' | sed 's#^\./##' | "$seed" track . - && "$seed" commit . >/dev/null &&
    "$seed" submanifest . on "$2" ${3:-} && echo x >> "$edit" && "$yot" commit -q -m tree </dev/null)
}
tree_repo "$work/settled" 1 auto >/dev/null   # re-pinned to the best k, shape settled
tree_repo "$work/drift" 1 >/dev/null        # stays at k = 1: priced after every commit
echo "advisory on $files files: $(cd "$work/drift" && echo x >> "$edit" && "$yot" commit -q -m once </dev/null)"

gitc="git -c user.name=b -c user.email=b@b commit -qam c"
g=$(cd "$work/git" && best_reset "echo x >> $edit" $gitc)
row "flat manifest" "$(cd "$work/yot" && best_reset "echo x >> $edit" "$yot" commit -q -m c)" "$g"
row "tree, shape settled" "$(cd "$work/settled" && best_reset "echo x >> $edit" "$yot" commit -q -m c)" "$g"
row "tree, advisory prices k = 1..12" "$(cd "$work/drift" && best_reset "echo x >> $edit" "$yot" commit -q -m c)" "$g"
row "tree, --no-submanifest-advice" \
  "$(cd "$work/drift" && best_reset "echo x >> $edit" "$yot" commit -q -m c --no-submanifest-advice)" "$g"
