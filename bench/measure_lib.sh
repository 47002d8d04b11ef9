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
