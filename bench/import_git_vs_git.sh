#!/usr/bin/env bash
# import-git beside git on two generated Git repositories
# (tests/tools/mkgitrepos.py): a linear history of COMMITS commits (one of
# 100 files changed by each) and one commit of FILES files in 100 directories.
# Each source goes ROUNDS times, interleaved, through
#   yot   yot import-git SRC DEST
#   clone git clone --mirror SRC           (a local clone: hard links)
#   pipe  git fast-export ... | git fast-import  into an empty repository,
#         with the fast-export options import-git gives the same git
# and the script prints the best and the median wall time, the peak RSS
# (/usr/bin/time -f %M; for the pipe its largest process), the ratios, the
# store's size beside the pipe's repository after `git gc`, and the load
# average before and after.
#
# The import prints no timings of its own (and its stderr lines come out
# together at the end), so its phases are read from outside: every yot round
# runs under strace, stopping only at execve, openat, unlinkat and renameat2
# (a seccomp filter; the cost is in the yot times), and the phases are cut at
# the files of the staging directory: preflight (to the raw store's
# creation), ingest (to the exit of git fast-export), finalize (refs, map,
# the raw store made durable: to the packed store's creation), pack (to the
# verifier's opening of the raw store), verify (to its deletion), publish
# (to the rename into DEST) and note (to the exit). The median of each phase
# is printed with the import's statistics lines.
# The linear history is also imported once at a tenth of its length, for the
# peak RSS at both sizes and what one commit more costs.
#
# The sources are kept in BENCH_DATA (default: a temporary directory removed
# at the end) and reused when they are there; set YOT to time another
# program instead of building one. With OLD set to another yot program,
# each round also runs it, right before the new one, on the same source,
# and its line, phases and the new/old ratio are printed beside.
#   bench/import_git_vs_git.sh [COMMITS] [FILES] [ROUNDS]   (100000 100000 3)
set -euo pipefail
commits=${1:-100000} files=${2:-100000} rounds=${3:-3}
small=$(( commits / 10 > 0 ? commits / 10 : 1 ))
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/measure_lib.sh"
bench_prologue import-git-bench yot

fast_export_args

run_yot() {  # $1: source, $2: log[, $3: program]; prints "SECONDS RSS"
  rm -rf "$work/dest"
  measure_lines "$work" "$2" strace -f -ttt -q --seccomp-bpf -e signal=none \
    -e trace=execve,openat,unlinkat,renameat2 -o "$2.strace" "${3:-$yot}" import-git "$1" dest
}
run_clone() {
  rm -rf "$work/mirror.git"
  measure "$work" git clone -q --mirror "$1" mirror.git
}
run_pipe() { measure_pipe "$work" "$1" fi.git; }

# The phases of one yot run from its strace log (seconds; "-" where a mark
# is missing).
phases() {
  python3 - "$1.strace" <<'PY'
import re, sys
marks, fe_pid, yot_pid, raw_reads, t0 = {}, None, None, 0, None
for line in open(sys.argv[1]):
    m = re.match(r"(\d+)\s+(\d+\.\d+) (.*)", line)
    if not m:
        continue
    pid, t, call = m.group(1), float(m.group(2)), m.group(3)
    if t0 is None:
        t0, yot_pid = t, pid
    if call.startswith("execve(") and '"fast-export"' in call:
        fe_pid = pid
    elif call.startswith("+++ exited"):
        if pid == fe_pid:
            marks.setdefault("ingest", t)
        if pid == yot_pid:
            marks["note"] = t
    elif '".yot-import-raw", O_RDWR|O_CREAT' in call:
        marks.setdefault("preflight", t)
    elif '".yot", O_RDWR|O_CREAT' in call and "preflight" in marks:
        marks.setdefault("finalize", t)
    elif '".yot-import-raw", O_RDONLY' in call and "finalize" in marks:
        raw_reads += 1
        if raw_reads == 2:
            marks.setdefault("pack", t)
    elif call.startswith("unlinkat(") and '".yot-import-raw"' in call:
        marks.setdefault("verify", t)
    elif call.startswith("renameat2(") and "RENAME_NOREPLACE" in call:
        marks.setdefault("publish", t)
prev, out = t0, []
for k in ["preflight", "ingest", "finalize", "pack", "verify", "publish", "note"]:
    if k in marks and prev is not None:
        out.append("%.2f" % (marks[k] - prev))
        prev = marks[k]
    else:
        out.append("-")
        prev = None
print(" ".join(out))
PY
}

size_of() { du -sb "$1" | cut -f1; }

printf 'import-git beside git: %s; load average before %s\n' "$(git --version)" "$(load)"
printf 'fast-export options: %s\n' "${export_args[*]:1}"

# `phase_line LABEL PHASES...`: the median of each phase over the rounds.
phase_line() {
  python3 - "$@" <<'PY'
import statistics, sys
label, rows = sys.argv[1], [r.split() for r in sys.argv[2:]]
names = ["preflight", "ingest", "finalize", "pack", "verify", "publish", "note"]
cells = []
for i, n in enumerate(names):
    vals = [float(r[i]) for r in rows if r[i] != "-"]
    cells.append("%s %s" % (n, "%.2f" % statistics.median(vals) if vals else "-"))
print("  %s phases (median s, from strace): " % label + ", ".join(cells))
PY
}

bench_source() {  # $1: label, $2: source
  local label=$1 src=$2 r t rss
  local -a yt yr ct cr pt pr ph=() ot=() or=() oph=()
  for r in $(seq "$rounds"); do
    if [ -n "${OLD:-}" ]; then
      read -r t rss < <(run_yot "$src" "$work/old-$r.log" "$OLD"); ot+=("$t"); or+=("$rss")
      oph+=("$(phases "$work/old-$r.log")")
    fi
    read -r t rss < <(run_yot "$src" "$work/yot-$r.log"); yt+=("$t"); yr+=("$rss")
    ph+=("$(phases "$work/yot-$r.log")")
    read -r t rss < <(run_clone "$src"); ct+=("$t"); cr+=("$rss")
    read -r t rss < <(run_pipe "$src"); pt+=("$t"); pr+=("$rss")
  done
  local yb ym cb cm pb pm
  yb=$(best_of "${yt[@]}") ym=$(median "${yt[@]}")
  cb=$(best_of "${ct[@]}") cm=$(median "${ct[@]}")
  pb=$(best_of "${pt[@]}") pm=$(median "${pt[@]}")
  printf '\n%s (%s rounds)\n' "$label" "$rounds"
  printf '  %-7s %9s %9s %11s %11s %11s\n' "" "best s" "median s" "peak KiB" "yot/it s" "yot/it RSS"
  printf '  %-7s %9s %9s %11s\n' yot "$yb" "$ym" "$(median "${yr[@]}")"
  if [ -n "${OLD:-}" ]; then
    printf '  %-7s %9s %9s %11s %11s %11s\n' old "$(best_of "${ot[@]}")" "$(median "${ot[@]}")" \
      "$(median "${or[@]}")" "$(ratio "$ym" "$(median "${ot[@]}")")" "$(ratio "$(median "${yr[@]}")" "$(median "${or[@]}")")"
  fi
  printf '  %-7s %9s %9s %11s %11s %11s\n' clone "$cb" "$cm" "$(median "${cr[@]}")" \
    "$(ratio "$ym" "$cm")" "$(ratio "$(median "${yr[@]}")" "$(median "${cr[@]}")")"
  printf '  %-7s %9s %9s %11s %11s %11s\n' pipe "$pb" "$pm" "$(median "${pr[@]}")" \
    "$(ratio "$ym" "$pm")" "$(ratio "$(median "${yr[@]}")" "$(median "${pr[@]}")")"
  phase_line yot "${ph[@]}"
  [ -z "${OLD:-}" ] || phase_line old "${oph[@]}"
  cut -f2 "$work/yot-$rounds.log" | grep '^import-git' | grep -v ' commits (' | sed 's/^/  stderr: /' || true
  local ysize gsize before
  ysize=$(stat -c %s "$work/dest/.yot")
  before=$(size_of "$work/fi.git")
  git -C "$work/fi.git" gc -q
  gsize=$(size_of "$work/fi.git")
  printf '  store %s bytes; git %s bytes after gc (%s before); store/git %s\n' \
    "$ysize" "$gsize" "$before" "$(ratio "$ysize" "$gsize")"
}

lin=$(git_source "$data" linear "$commits")
bench_source "linear history of $commits commits" "$lin"
wide=$(git_source "$data" wide "$files")
bench_source "one commit of $files files" "$wide"

# Peak RSS against the history's length.
lin_small=$(git_source "$data" linear "$small")
read -r _ rss_small < <(run_yot "$lin_small" "$work/small.log")
read -r _ rss_big < <(run_yot "$lin" "$work/big.log")
printf '\npeak RSS of yot import-git: %s KiB at %s commits, %s KiB at %s; %s bytes a commit between them\n' \
  "$rss_small" "$small" "$rss_big" "$commits" \
  "$(python3 -c "print(round(($rss_big - $rss_small) * 1024 / ($commits - $small)) if $commits > $small else '-')")"
if [ -n "${OLD:-}" ]; then
  read -r _ rss_small < <(run_yot "$lin_small" "$work/small-old.log" "$OLD")
  read -r _ rss_big < <(run_yot "$lin" "$work/big-old.log" "$OLD")
  printf 'old: %s KiB at %s commits, %s KiB at %s\n' "$rss_small" "$small" "$rss_big" "$commits"
fi
printf 'load average after %s\n' "$(load)"
