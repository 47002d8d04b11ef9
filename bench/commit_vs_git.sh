#!/usr/bin/env bash
# The main loop on one generated tree, yot beside git: add every file, the
# first commit, status of the unchanged tree, a commit of one changed file
# and the log. Each step runs once on fresh state (it changes the
# repository), except status, which is the best of five.
#   bench/commit_vs_git.sh [FILES]
set -euo pipefail
files=${1:-100000}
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
  printf '%-34s yot %9s ms   git %9s ms   yot/git %5.2f\n' "$1" "$2" "$3" "$(python3 -c "print($2/$3)")"
}

g="$work/g2" y="$work/y2"
mkdir "$g" && gen "$g" && (cd "$g" && git init -q)
"$yot" init "$y" >/dev/null && gen "$y"

row "add all, $files files" "$(cd "$y" && once "$yot" add .)" "$(cd "$g" && once git add -A)"
row "first commit" "$(cd "$y" && once "$yot" commit -m first)" "$(cd "$g" && once git -c user.name=b -c user.email=b@b commit -qm first)"
sleep 3
(cd "$y" && "$yot" changes >/dev/null) && (cd "$g" && git status --porcelain >/dev/null)
row "status, unchanged" "$(cd "$y" && best "$yot" changes)" "$(cd "$g" && best git status --porcelain)"
for d in "$g" "$y"; do echo "edited" >> "$d/d042/s03/f000342.txt"; done
row "commit of one changed file" "$(cd "$y" && once "$yot" commit -m second)" \
  "$(cd "$g" && once git -c user.name=b -c user.email=b@b commit -qam second)"
row "log" "$(cd "$y" && best "$yot" log current)" "$(cd "$g" && best git log)"
