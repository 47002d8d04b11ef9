#!/usr/bin/env bash
# yot tarball beside git archive --format=tar.gz, and yot zip beside git
# archive --format=zip, on one check-in of the same generated tree (the
# status benchmark's files, plus executables and symbolic links): the best
# wall time and the best CPU time (user + system) of five runs, the
# archive's size and the peak resident set of each, with the ratios and
# the machine's load (on a loaded machine the CPU times compare better).
# Each archive is then unpacked (GNU tar, unzip, Python's zipfile) and
# compared with the tree.
#   bench/archive_vs_git.sh [FILES]
set -euo pipefail
files=${1:-100000}
. "$(dirname "$0")/vs_git_lib.sh"

# Every 50th file executable, and 1,000 links (within the tree, climbing,
# absolute), in both trees; one more check-in in each.
extras() {
  python3 - "$1" "$files" <<'PY'
import os, sys
top, n = sys.argv[1], int(sys.argv[2])
for i in range(0, n, 50):
    p = os.path.join(top, "d%03d" % (i % 100), "s%02d" % (i // 100 % 10), "f%06d.txt" % i)
    os.chmod(p, 0o755)
os.makedirs(os.path.join(top, "links"), exist_ok=True)
for i in range(1000):
    target = ["../d%03d/s00/f%06d.txt" % (i % 100, i % 100), "../../outside", "/usr/share/doc"][i % 3]
    os.symlink(target, os.path.join(top, "links", "l%04d" % i))
PY
}
extras "$work/git"
(cd "$work/git" && git add -A && git -c user.name=b -c user.email=b@b commit -qm extras)
extras "$work/yot"
(cd "$work/yot" && find . -path ./.yot -prune -o \( -type f -o -type l \) -print | grep -v '^\./\.yot' \
   | sed 's#^\./##' | "$seed" track . - && "$seed" commit . >/dev/null)

measure() {  # best wall ms and best CPU ms (user + system) of five runs, and the peak RSS in KiB
  python3 - "$@" <<'PY'
import os, subprocess, sys, time
best, cpu, rss = None, None, 0
for _ in range(5):
    t = time.perf_counter()
    p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    d = (time.perf_counter() - t) * 1000
    c = (usage.ru_utime + usage.ru_stime) * 1000
    assert status == 0, sys.argv[1:]
    best = d if best is None or d < best else best
    cpu = c if cpu is None or c < cpu else cpu
    rss = max(rss, usage.ru_maxrss)
print("%.1f %.1f %d" % (best, cpu, rss))
PY
}

ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }

row() {  # label, yot figures, git figures, the two archives
  local yt yc yr gt gc gr ys gs
  read -r yt yc yr <<<"$2"
  read -r gt gc gr <<<"$3"
  ys=$(stat -c %s "$4") gs=$(stat -c %s "$5")
  printf '%-7s wall yot %7s ms git %7s ms %s | cpu yot %7s ms git %7s ms %s | size yot %9s git %9s %s | rss yot %6s KiB git %6s KiB %s\n' \
    "$1" "$yt" "$gt" "$(ratio "$yt" "$gt")" "$yc" "$gc" "$(ratio "$yc" "$gc")" "$ys" "$gs" "$(ratio "$ys" "$gs")" \
    "$yr" "$gr" "$(ratio "$yr" "$gr")"
}

# The first run after a commit builds yot's log index and history cache
# (as git's index of its objects is already there): one untimed run first,
# once the store is old enough for its caches to be kept.
sleep 3
(cd "$work/yot" && "$yot" tarball tip /dev/null)
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
tg=$(cd "$work/git" && measure git archive --format=tar.gz --prefix=t/ -o "$work/git.tar.gz" HEAD)
ty=$(cd "$work/yot" && measure "$yot" tarball tip "$work/yot.tar.gz" --name t)
row tar.gz "$ty" "$tg" "$work/yot.tar.gz" "$work/git.tar.gz"
# A zip without zip64 counts at most 65,535 members: the zip rows archive
# a second check-in in each that leaves out the top directories d060 to
# d099 (61,000 members: 60,000 files and the links).
(cd "$work/git" && git checkout -q -b zip && git rm -rq --cached d0[6-9]? \
   && git -c user.name=b -c user.email=b@b commit -qm zip)
(cd "$work/yot" && find d0[6-9]? -type f | "$seed" untrack . - && "$seed" commit . >/dev/null \
   && sleep 3 && "$yot" zip tip /dev/null)
zg=$(cd "$work/git" && measure git archive --format=zip --prefix=t/ -o "$work/git.zip" zip)
zy=$(cd "$work/yot" && measure "$yot" zip tip "$work/yot.zip" --name t)
echo "zip members: $(unzip -Z1 "$work/yot.zip" | wc -l) (yot), $(unzip -Z1 "$work/git.zip" | grep -vc '/$') (git, directories left out)"
row zip "$zy" "$zg" "$work/yot.zip" "$work/git.zip"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
largest=$(find "$work/git" -path "$work/git/.git" -prune -o -type f -printf '%s\n' | sort -n | tail -1)
echo "largest member: $largest bytes"

# The archives unpack to the tree they were made from.
mkdir "$work/ut" "$work/uz"
tar -xzf "$work/yot.tar.gz" -C "$work/ut"
unzip -q "$work/yot.zip" -d "$work/uz"
for d in ut uz; do
  dx=() fx=()  # the zip holds the first 60 directories only
  [ $d = uz ] && dx=(--exclude='d0[6-9]?') fx=(-path './d0[6-9]?' -prune -o)
  diff -r --no-dereference --exclude=.git "${dx[@]}" "$work/git" "$work/$d/t" >/dev/null && echo "$d: same files as the check-in"
  a=$(cd "$work/git" && find . -path ./.git -prune -o "${fx[@]}" -printf '%y %m %P\n' | grep -v '^d' | sort | md5sum)
  b=$(cd "$work/$d/t" && find . -printf '%y %m %P\n' | grep -v '^d' | sort | md5sum)
  [ "$a" = "$b" ] && echo "$d: same modes and kinds"
done
python3 - "$work/yot.zip" "$work/git" <<'PY'
import os, stat, sys, zipfile
z, top = zipfile.ZipFile(sys.argv[1]), sys.argv[2]
bad = 0
for i in z.infolist():
    p = os.path.join(top, i.filename[2:])
    mode = i.external_attr >> 16
    st = os.lstat(p)
    data = os.readlink(p).encode() if stat.S_ISLNK(st.st_mode) else open(p, "rb").read()
    bad += z.read(i) != data or mode != st.st_mode
print("zipfile: %d members, %d differ" % (len(z.infolist()), bad))
PY
