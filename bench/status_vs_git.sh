#!/usr/bin/env bash
# yot status against git status --porcelain on the same generated tree:
# 100,000 tracked files, then one edit, then status with untracked files and
# a 50,000-file ignored directory. Prints the best of five runs of each.
#   bench/status_vs_git.sh [FILES]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-100000}
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
cmake --build "$build" --target yot yot-test-seed >/dev/null
yot="$build/yot" seed="$build/yot-test-seed"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

gen() {  # the same tree in directory $1: 100 directories of files
  python3 - "$1" "$files" <<'PY'
import os, sys
top, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(top, "d%03d" % (i % 100), "s%02d" % (i // 100 % 10))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.txt" % i), "w") as f:
        f.write("file %d\n" % i * 3)
PY
}
ignored() {
  python3 - "$1" <<'PY'
import os, sys
for i in range(50000):
    d = os.path.join(sys.argv[1], "ignored", "p%03d" % (i % 500))
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, "o%05d.bin" % i), "w").close()
PY
}

mkdir "$work/git" && gen "$work/git"
(cd "$work/git" && git init -q && git add -A && git -c user.name=b -c user.email=b@b commit -qm seed)
"$yot" init "$work/yot" >/dev/null && gen "$work/yot"
(cd "$work/yot" && find . -name '*.txt' | sed 's#^\./##' | "$seed" track . - && "$seed" commit . >/dev/null)

best() {  # best wall time in ms of five runs of "$@" (output discarded)
  python3 - "$@" <<'PY'
import subprocess, sys, time
best = None
for _ in range(5):
    t = time.perf_counter()
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    d = (time.perf_counter() - t) * 1000
    best = d if best is None or d < best else best
print("%.1f" % best)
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
