#!/usr/bin/env bash
# Importing and exporting configuration export files: a generated file of
# 100,000 shun rows (inside the 8 MiB limit of an import) and one of
# 10,000 user rows, each imported into a fresh repository and exported
# again. Prints wall time and peak RSS (GNU time) of each run
# beside the file's size, and the peak of an export from an empty
# repository (the process's own floor). No peer does this work, so there
# is no git figure. Goals: under one second each way; peak memory within
# 4x the file's size.
#   bench/config_file.sh [SHUN_ROWS] [USER_ROWS]
set -euo pipefail
shun_rows=${1:-100000}
user_rows=${2:-10000}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYOT_TESTS=OFF -DYOT_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target yot >/dev/null
yot="$build/yot"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export USER=bench YOT_CONFIG=/dev/null

# Runs "$@" in directory $1; prints "SECONDS RSS_KB" (GNU time's wall
# clock and peak resident set).
measure() {
  local dir=$1 t
  shift
  t=$(mktemp)
  (cd "$dir" && /usr/bin/time -f '%e %M' -o "$t" "$@" >/dev/null) || { cat "$t" >&2; exit 1; }
  cat "$t"
}

# The two files: shun rows of 40-digit names (the larger form would not
# fit 100,000 rows in 8 MiB), user rows with a 40-digit password hash.
python3 - "$work" "$shun_rows" "$user_rows" <<'PY'
import hashlib, sys
work, n_shun, n_user = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def card(group, payload):
    return b"config %s %d\n%s\n" % (group, len(payload), payload)
with open(work + "/shun.cfg", "wb") as f:
    f.write(b'# The "shun" configuration exported from\n# repository "gen"\n')
    for i in range(n_shun):
        h = hashlib.sha1(b"shun %d" % i).hexdigest().encode()
        f.write(card(b"/shun", b"%d '%s' scom ''" % (1700000000 + i, h)))
with open(work + "/user.cfg", "wb") as f:
    f.write(b'# The "user" configuration exported from\n# repository "gen"\n')
    for i in range(n_user):
        pw = hashlib.sha1(b"pw %d" % i).hexdigest().encode()
        f.write(card(b"/user", b"%d 'user%06d' pw '%s' cap 'v' info 'generated user %d'" % (1700000000 + i, i, pw, i)))
PY

printf 'config export file: %d shun rows, %d user rows; load %s\n' "$shun_rows" "$user_rows" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
"$yot" init -q "$work/empty"
read -r _ floor < <(measure "$work/empty" "$yot" config export shun "$work/none.cfg")
printf '%-14s %10s %9s %11s %12s\n' run bytes seconds peak_KiB peak/size
for area in shun user; do
  "$yot" init -q "$work/r-$area"
  size=$(stat -c %s "$work/$area.cfg")
  read -r secs rss < <(measure "$work/r-$area" "$yot" config import "$work/$area.cfg")
  printf '%-14s %10d %9s %11d %12.2f\n' "import $area" "$size" "$secs" "$rss" "$(echo "$rss * 1024 / $size" | bc -l)"
  read -r secs rss < <(measure "$work/r-$area" "$yot" config export "$area" "$work/$area.out")
  printf '%-14s %10d %9s %11d %12.2f\n' "export $area" "$size" "$secs" "$rss" "$(echo "$rss * 1024 / $size" | bc -l)"
  # What came back out is what went in, but for the header's name.
  if ! diff <(tail -n +3 "$work/$area.cfg") <(tail -n +3 "$work/$area.out") >/dev/null; then
    echo "export of $area differs from the imported file" >&2
    exit 1
  fi
done
printf 'floor (export from an empty repository): %d KiB\n' "$floor"
