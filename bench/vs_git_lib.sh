# Shared by the scripted benchmarks that time a yot verb beside its git
# counterpart on one generated tree. Source it after setting `files`; it builds
# the release programs, makes $work/git and $work/yot holding the same tree of
# $files tracked files (committed in both), and removes $work on exit.
# YOT_BUILD_DIR names a Release build (or a folder holding its yot and
# yot-test-seed) to use instead of build/bench. git's background auto-gc is off
# throughout, so that nothing still writes in a tree that is being removed.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${YOT_BUILD_DIR:-$root/build/bench}")
[ -n "${YOT_BUILD_DIR:-}" ] ||
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
[ ! -f "$build/CMakeCache.txt" ] || cmake --build "$build" --target yot yot-test-seed >/dev/null
export GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=gc.auto GIT_CONFIG_VALUE_0=0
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

best_reset() {  # the same, with the shell command $1 run untimed before each run
  python3 - "$@" <<'PY'
import subprocess, sys, time
best = None
for _ in range(5):
    subprocess.run(sys.argv[1], shell=True, check=True)
    t = time.perf_counter()
    subprocess.run(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    d = (time.perf_counter() - t) * 1000
    best = d if best is None or d < best else best
print("%.1f" % best)
PY
}

mkdir "$work/git" && gen "$work/git"
(cd "$work/git" && git init -q && git add -A && git -c user.name=b -c user.email=b@b commit -qm seed)
"$yot" init "$work/yot" >/dev/null && gen "$work/yot"
(cd "$work/yot" && find . -name '*.txt' | sed 's#^\./##' | "$seed" track . - && "$seed" commit . >/dev/null)
