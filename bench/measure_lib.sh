# Shared by the scripted benchmarks that time whole commands with
# /usr/bin/time -v: `measure DIR CMD...` runs CMD in DIR and prints
# "SECONDS RSS_KB"; `ratio A B` prints A/B to two places ("-" for B = 0).
# A status other than 0 stops the script with the command's diagnostics,
# unless MEASURE_OK lists it (blank-separated, e.g. MEASURE_OK="0 3").
measure() {
  local dir=$1
  shift
  local t rc=0
  t=$(mktemp)
  (cd "$dir" && /usr/bin/time -v "$@" >/dev/null 2>"$t") || rc=$?
  case " ${MEASURE_OK:-0} " in
    *" $rc "*) ;;
    *) cat "$t" >&2; rm -f "$t"; exit 1 ;;
  esac
  python3 - "$t" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", text).group(1)
parts = [float(p) for p in wall.split(":")]
secs = sum(p * 60 ** (len(parts) - 1 - i) for i, p in enumerate(parts))
rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
print("%.2f %d" % (secs, rss))
PY
  rm -f "$t"
}
ratio() { python3 -c "print('%.2f' % ($1 / $2) if $2 else '-')"; }
# `median X...` and `best_of X...` (the smallest); a median of integers is an integer.
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1; if ($1 ~ /\./) f = 1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf(f ? "%.2f\n" : "%d\n", m) }'
}
best_of() { printf '%s\n' "$@" | sort -g | head -1; }

# `load` prints the three load averages.
load() { cut -d' ' -f1-3 /proc/loadavg; }

# `bench_build TARGET...` configures the release build of the benchmarks
# ($root/build/bench) and builds the targets with at most BENCH_JOBS (default
# 2) jobs at once; it sets $build. Set $root first.
bench_build() {
  build="$root/build/bench"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
  cmake --build "$build" -j "${BENCH_JOBS:-2}" --target "$@" >/dev/null
}

# `bench_prologue NAME TARGET...` gives a script over generated Git data
# $yot (the program YOT names, else the TARGETs built and their yot), the
# environment of a run that reads no user or system configuration, $data
# (BENCH_DATA made absolute, where generated sources are kept, else $work)
# and $work (a new directory NAME.XXXXXX in it, removed on exit).
bench_prologue() {
  local name=$1
  shift
  if [ -z "${YOT:-}" ]; then bench_build "$@"; YOT="$build/yot"; fi
  yot=$YOT
  export USER=bench YOT_CONFIG=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null LC_ALL=C
  data=${BENCH_DATA:+$(cd "$BENCH_DATA" && pwd)}
  work=$(mktemp -d -p "${data:-${TMPDIR:-/tmp}}" "$name.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  [ -n "$data" ] || data=$work
}

# `measure_lines DIR LOG CMD...`: as `measure`, and CMD's standard error is
# kept in LOG, each line behind the seconds since the start at which it was
# read ("0.123<TAB>line"); a line only shows when the program has flushed it.
# The start (seconds since the epoch) is LOG's first line. With
# MEASURE_STDOUT set, CMD's standard output goes to that file.
measure_lines() {
  local dir=$1 log=$2
  shift 2
  python3 - "$dir" "$log" "${MEASURE_OK:-0}" "${MEASURE_STDOUT:-/dev/null}" "$@" <<'PY'
import subprocess, sys, tempfile, time
dir, log, ok, stdout, cmd = sys.argv[1], sys.argv[2], sys.argv[3].split(), sys.argv[4], sys.argv[5:]
with tempfile.NamedTemporaryFile("r") as rss, open(log, "w") as out, open(stdout, "wb") as res:
    t0 = time.time()
    out.write("%.6f\n" % t0)
    p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss.name, *cmd], cwd=dir,
                         stdout=res, stderr=subprocess.PIPE)
    for line in p.stderr:
        out.write("%.3f\t%s" % (time.time() - t0, line.decode(errors="replace")))
    rc = p.wait()
    secs = time.time() - t0
    out.flush()
    if str(rc) not in ok:
        sys.stderr.write(open(log).read())
        sys.exit(1)
    print("%.2f %s" % (secs, rss.read().split()[-1]))
PY
}

# `git_source DIR KIND SIZE` prints the path of a Git repository with the
# history that tests/tools/mkgitrepos.py makes with --KIND SIZE (linear: SIZE
# commits in a line; wide: one commit of SIZE files), made under DIR once and
# reused. The generator makes it bare; import-git wants a work tree, so it
# becomes the .git of a directory with no files checked out.
git_source() {
  local dir="$1/gitsrc-$2-$3"
  if [ ! -d "$dir/$2" ]; then
    rm -rf "$dir"
    python3 "$root/tests/tools/mkgitrepos.py" "$dir" --only "" "--$2" "$3"
  fi
  if [ ! -d "$dir/$2/.git" ]; then
    mv "$dir/$2" "$dir/bare.git" && mkdir "$dir/$2" && mv "$dir/bare.git" "$dir/$2/.git"
    git -C "$dir/$2" config core.bare false
  fi
  echo "$dir/$2"
}

# `fast_export_args` sets the array export_args to the fast-export command
# line import-git gives the git on PATH (--signed-commits from git 2.50 on).
fast_export_args() {
  export_args=(fast-export --all --show-original-ids --mark-tags)
  if git fast-export -h 2>&1 | grep -q -- --signed-commits; then export_args+=(--signed-commits=strip); fi
  export_args+=(--signed-tags=strip --reencode=yes --use-done-feature)
}

# `measure_pipe DIR SRC DEST` measures, as `measure` does, git fast-export
# of SRC (the export_args above) piped into git fast-import in DEST, a new
# empty bare repository made in DIR; the RSS is the pipe's largest process.
measure_pipe() {
  rm -rf "${1:?}/$3" && git init -q --bare "$1/$3"
  measure "$1" bash -c 'git -C "$1" "${@:3}" | git -C "$2" fast-import --quiet' - "$2" "$3" "${export_args[@]}"
}

# `measure_own DIR CMD...` prints "SECONDS RSS_KB" as `measure` does, but
# the RSS is CMD's own high-water mark (VmHWM), without the children it
# ran: the kernel folds a reaped child's peak into its parent's, so the
# figure /usr/bin/time gives is the largest of the tree. It is read every
# 5 ms while CMD runs; a peak within its last 5 ms can be missed.
measure_own() {
  local dir=$1
  shift
  python3 - "$dir" "${MEASURE_OK:-0}" "$@" <<'PY'
import subprocess, sys, tempfile, time
dir, ok, cmd = sys.argv[1], sys.argv[2].split(), sys.argv[3:]
errors = tempfile.TemporaryFile()
t0 = time.time()
p = subprocess.Popen(cmd, cwd=dir, stdout=subprocess.DEVNULL, stderr=errors)
hwm = 0
while p.poll() is None:
    try:
        with open("/proc/%d/status" % p.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    hwm = max(hwm, int(line.split()[1]))
    except OSError:
        pass
    time.sleep(0.005)
if str(p.returncode) not in ok:
    errors.seek(0)
    sys.stderr.buffer.write(errors.read())
    sys.exit(1)
print("%.2f %d" % (time.time() - t0, hwm))
PY
}
