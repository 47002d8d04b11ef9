#!/usr/bin/env bash
# The local loop on one generated tree of FILES files, yot beside git in
# interleaved rounds (yot, git, yot, git, ...): add all and the first
# commit (once each, on fresh trees), then status unchanged and with one
# edit, diff, the commit of one change (a content edit and an added file,
# flat and tree-shaped), an update that moves one file, log, timeline, ls,
# cat of a version five back and annotate of a file with 25 versions. Each
# row gives the median and the minimum of ROUNDS runs per side and the ratio
# of the medians; the load average is printed before and after. The floor
# of a commit's R card is timed in the same rounds: the MD5 of every
# tracked file's bytes in list order. With YOT_BEFORE naming another yot
# program (an older build), that one is timed in the same rounds too, on the
# same repositories, for before-and-after figures. Each row also gives the
# median CPU milliseconds (user + system, the command's whole process tree).
# ROWS=large runs only the rows that show how the cost grows with the tree
# (the floor, status, the flat commit of one change, cat), with six versions
# of the file cat reads instead of 25: for runs at 1,000,000 files.
# ROWS=commit runs the floor and the commit rows (flat and tree-shaped).
# ROWS=update runs only the update that moves one file back and forth.
# ROWS=reads runs the rows that read one check-in or the history: log,
# timeline, ls, cat (flat and tree-shaped) and annotate.
#   bench/loop_vs_git.sh [FILES] [ROUNDS]
set -euo pipefail
files=${1:-100000} rounds=${2:-5} rows=${ROWS:-all}
case $rows in all|large|commit|update|reads) ;; *) echo "ROWS is all, large, commit, update or reads" >&2; exit 2 ;; esac
want() {  # whether the row group $1 runs
  case $rows in all) return 0 ;; large) [[ " floor status commit cat " == *" $1 "* ]] ;;
    commit) [[ " floor commit tree " == *" $1 "* ]] ;;
    update) [ "$1" = update ] ;;
    reads) [[ " log ls cat annotate tree " == *" $1 "* ]] ;; esac
}
. "$(dirname "$0")/vs_git_lib.sh"
export USER=bench
gitc() { git -c user.name=b -c user.email=b@b "$@"; }
gc="git -c user.name=b -c user.email=b@b commit"
echo "files $files, rounds $rounds, rows $rows, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

ms() {  # WALL:CPU in ms of one run of the shell command $1 in directory $2, $Y the yot program $3
  Y=${3:-$yot} python3 - "$1" "$2" <<'PY'
import resource, subprocess, sys, time
def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
c, t = cpu(), time.perf_counter()
subprocess.run(sys.argv[1], shell=True, cwd=sys.argv[2], stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL, check=False)
print("%.1f:%.1f" % ((time.perf_counter() - t) * 1000, (cpu() - c) * 1000))
PY
}
export Y="$yot"
stats() {  # label, yot times, git times[, times of the program before]
  python3 - "$@" <<'PY'
import statistics, sys
def parse(a):  # "WALL:CPU ..." (a sum has no CPU part) -> walls, cpus
    runs = [v.split(":") for v in a.split()]
    return [float(r[0]) for r in runs], [float(r[1]) for r in runs if len(r) > 1]
def cpu(c):
    return " cpu %7.0f" % statistics.median(c) if c else ""
label, (y, yc), (g, gc) = sys.argv[1], parse(sys.argv[2]), parse(sys.argv[3])
my, mg = statistics.median(y), statistics.median(g)
line = ("%-34s yot med %8.1f min %8.1f%s   git med %8.1f min %8.1f%s   yot/git %5.2f"
        % (label, my, min(y), cpu(yc), mg, min(g), cpu(gc), my / mg))
if len(sys.argv) > 4 and sys.argv[4].strip():
    b, bc = parse(sys.argv[4])
    line += "   before med %8.1f min %8.1f%s" % (statistics.median(b), min(b), cpu(bc))
print(line)
PY
}
# pair LABEL YOT-CMD GIT-CMD [YOT-PREP GIT-PREP]: ROUNDS interleaved runs in
# $y and $g, each side's untimed preparation run first.
# Commands name the yot program as $Y.
pair() {
  local ty="" tg="" tb="" i
  for i in $(seq 1 "$rounds"); do
    [ -z "${4:-}" ] || (cd "$y" && Y=$yot eval "$4") >/dev/null 2>&1
    ty="$ty $(ms "$2" "$y")"
    [ -z "${5:-}" ] || (cd "$g" && eval "$5") >/dev/null 2>&1
    tg="$tg $(ms "$3" "$g")"
    if [ -n "${YOT_BEFORE:-}" ]; then
      [ -z "${4:-}" ] || (cd "${yb:-$y}" && Y=$YOT_BEFORE eval "$4") >/dev/null 2>&1
      tb="$tb $(ms "$2" "${yb:-$y}" "$YOT_BEFORE")"
    fi
  done
  stats "$1" "$ty" "$tg" "$tb"
}

# add all and the first commit, once each on fresh trees
sum() { python3 -c "import sys; a, b = ([float(x) for x in v.split(':')] for v in sys.argv[1:]); print('%.1f:%.1f' % (a[0] + b[0], a[1] + b[1]))" "$1" "$2"; }
if want first; then
  g="$work/g2" y="$work/y2"
  mkdir "$g" && gen "$g" && (cd "$g" && git init -q)
  "$yot" init "$y" >/dev/null && gen "$y"
  ta=$(ms '$Y add .' "$y") ga=$(ms "git add -A" "$g")
  tc=$(ms '$Y commit -q -m first' "$y") gf=$(ms "$gc -qm first" "$g")
  stats "add all" "$ta" "$ga"
  stats "first commit" "$tc" "$gf"
  stats "add + first commit" "$(sum "$ta" "$tc")" "$(sum "$ga" "$gf")"
  rm -rf "$g" "$y"
fi

g="$work/git" y="$work/yot"
hot=d042/s03/f000342.txt
# versions of one file for annotate and cat
versions=25
[ "$rows" != large ] || versions=6
[ "$rows" != update ] || versions=1
for v in $(seq 1 $versions); do
  for d in "$g" "$y"; do echo "version $v of the hot file" >> "$d/$hot"; done
  (cd "$g" && gitc commit -qam "v$v") && (cd "$y" && "$yot" commit -q -m "v$v" </dev/null)
done
(cd "$y" && "$yot" changes >/dev/null) && (cd "$g" && git status --porcelain >/dev/null)
sleep 2

! want floor || pair "R card floor (MD5 of every file)" "git -C $g ls-files -z | xargs -0 cat | openssl dgst -md5" \
  "git ls-files -z | xargs -0 cat | openssl dgst -md5"
! want status || pair "status, unchanged" '$Y changes' "git status --porcelain"
for d in "$g" "$y"; do echo "an edit" >> "$d/d017/s04/f000417.txt"; done
! want status || pair "status, one edit" '$Y changes' "git status --porcelain"
! want diff || pair "diff, one edit" '$Y diff' "git diff"
n=0
if want commit; then
  pair "commit, one content edit" '$Y commit -q -m c </dev/null' "$gc -qam c" \
    'echo x >> d017/s04/f000417.txt' 'echo x >> d017/s04/f000417.txt'
  pair "commit, one added file" '$Y commit -q -m a </dev/null' "$gc -qm a" \
    'n=$(ls d005/s05 | wc -l); echo new > d005/s05/new$n.txt && $Y add -q d005/s05/new$n.txt' \
    'n=$(ls d005/s05 | wc -l); echo new > d005/s05/new$n.txt && git add d005/s05/new$n.txt'
else
  # The edit the status rows left is committed, so that cat reads an
  # unchanged tree.
  (cd "$y" && "$yot" commit -q -m c </dev/null) && (cd "$g" && gitc commit -qam c)
fi
# By name: the seeded first check-in carries no branch tag, so "--latest"
# (the branch's tip) does not resolve in this repository.
tip=$(cd "$y" && "$yot" timeline -F oneline | awk 'NR==1{print $1}')
back=$(cd "$y" && "$yot" timeline -F oneline | awk 'NR==2{print $1}')
! want update || pair "update one file back and forth" "\$Y update $back && \$Y update $tip" \
  "git checkout -q HEAD~1 && git checkout -q -"
! want log || pair "log" '$Y log current' "git log"
! want log || pair "timeline -n 50" '$Y timeline -n 50' "git log -50"
! want ls || pair "ls" '$Y ls' "git ls-files"
five=$(cd "$y" && "$yot" timeline -F oneline | awk 'NR==6{print $1}')
! want cat || pair "cat, version 5 back" "\$Y cat $hot $five" "git show HEAD~5:$hot"
! want annotate || pair "annotate, 25 versions" "\$Y annotate $hot" "git blame $hot"

# tree-shaped: the same repository with sub-manifests on, its k settled
if want tree; then
  t="$work/tree"
  cp -a "$y" "$t"
  # The first commit settles k, the second rewrites every leaf at that k
  # once; the rows then time commits that edit their parent's tree.
  (cd "$t" && "$seed" submanifest . on 1 auto && echo x >> "$hot" && "$yot" commit -q -m tree </dev/null &&
    echo x >> "$hot" && "$yot" commit -q -m tree2 </dev/null) >/dev/null 2>&1
  y="$t"
  # The program before commits on a copy of its own: a parent the other
  # program wrote is not known to be canonical, and would be built whole.
  if [ -n "${YOT_BEFORE:-}" ]; then yb="$work/tree-before" && cp -a "$t" "$yb"; fi
  if [ "$rows" != reads ]; then
    pair "tree commit, one content edit" '$Y commit -q -m c </dev/null' "$gc -qam c" \
      'echo y >> d017/s04/f000417.txt' 'echo y >> d017/s04/f000417.txt'
    pair "tree commit, one added file" '$Y commit -q -m a </dev/null' "$gc -qm a" \
      'n=$(ls d006/s06 | wc -l); echo new > d006/s06/new$n.txt && $Y add -q d006/s06/new$n.txt' \
      'n=$(ls d006/s06 | wc -l); echo new > d006/s06/new$n.txt && git add d006/s06/new$n.txt'
  fi
  ! want cat || pair "tree cat, version 5 back" "\$Y cat $hot $five" "git show HEAD~5:$hot"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
