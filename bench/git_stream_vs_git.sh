#!/usr/bin/env bash
# The fast-export reader beside git fast-import, over the same stored
# fast-export stream, in one run: a linear history of COMMITS commits and one
# commit of FILES files, each made by git fast-import and then exported by
# git fast-export. The reader only parses (yot-test-gitstream count); git
# fast-import does its whole work into an empty repository. Prints, per
# stream, its size, the best wall time of three runs of each, the reader's
# MB/s, the ratio, and the largest resident size of each; the reader is also
# run over a stream a tenth as long, to show its memory does not grow with
# the stream.
#
# Usage: bench/git_stream_vs_git.sh [COMMITS] [FILES]    (defaults 100000 100000)
set -euo pipefail
commits=${1:-100000} files=${2:-100000}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
cmake --build "$build" --target yot-test-gitstream >/dev/null
reader="$build/yot-test-gitstream"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null

gen() {  # $1: directory; the rest: generator options
  local d=$1; shift
  python3 "$root/tests/tools/mkgitrepos.py" "$d" --only "" "$@"
}
export_stream() {  # $1: repository, $2: stream file
  git -C "$1" fast-export --all --show-original-ids --use-done-feature >"$2"
}
gen "$work/l" --linear "$commits" && export_stream "$work/l/linear" "$work/linear.stream"
gen "$work/s" --linear $((commits / 10)) && export_stream "$work/s/linear" "$work/small.stream"
gen "$work/w" --wide "$files" && export_stream "$work/w/wide" "$work/wide.stream"

measure() {  # $1: stream; prints ms and max RSS (KiB) of the reader and of git
  python3 - "$reader" "$1" "$work/imp.git" <<'PY'
import os, shutil, subprocess, sys, tempfile, time
reader, stream, imp = sys.argv[1:]
def best(cmd, reset=None):
    # The wall time of the bare command; the resident size from a separate
    # run under /usr/bin/time (a forked child's own count starts from the
    # size of this interpreter).
    b = None
    for _ in range(3):
        if reset: reset()
        with open(stream, "rb") as f:
            t = time.perf_counter()
            subprocess.run(cmd, stdin=f, stdout=subprocess.DEVNULL, check=True)
            d = (time.perf_counter() - t) * 1000
        b = d if b is None or d < b else b
    if reset: reset()
    with tempfile.NamedTemporaryFile("r") as out, open(stream, "rb") as f:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name, *cmd], stdin=f,
                       stdout=subprocess.DEVNULL, check=True)
        rss = int(out.read().split()[-1])
    return b, rss
def fresh():
    shutil.rmtree(imp, ignore_errors=True)
    subprocess.run(["git", "init", "-q", "--bare", imp], check=True)
r_ms, r_rss = best([reader, "count"])
g_ms, g_rss = best(["git", "-C", imp, "fast-import", "--quiet"], fresh)
print(f"{r_ms:.1f} {r_rss} {g_ms:.1f} {g_rss}")
PY
}

printf '%-22s %9s %12s %9s %14s %7s %12s %12s\n' stream MB "reader ms" "MB/s" "fast-import ms" ratio "reader RSS" "git RSS"
for s in linear small wide; do
  f="$work/$s.stream"
  mb=$(python3 -c "import os,sys; print('%.1f' % (os.path.getsize(sys.argv[1]) / 1e6))" "$f")
  read -r r_ms r_rss g_ms g_rss < <(measure "$f")
  case $s in
    linear) name="linear $commits" ;;
    small) name="linear $((commits / 10))" ;;
    wide) name="wide $files" ;;
  esac
  python3 -c "
import sys
mb, r, g = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
print('%-22s %9.1f %12.1f %9.0f %14.1f %6.1fx %10s K %10s K' % (sys.argv[4], mb, r, mb / (r / 1000), g, g / r, sys.argv[5], sys.argv[6]))
" "$mb" "$r_ms" "$g_ms" "$name" "$r_rss" "$g_rss"
done
