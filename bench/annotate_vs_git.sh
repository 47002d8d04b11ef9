#!/usr/bin/env bash
# annotate beside git blame on one generated history: a file of LINES lines
# changed in VERSIONS check-ins (a few lines edited, inserted or deleted in
# each, the same edits in both repositories), annotated at the tip; after
# each version OTHERS check-ins that change only another file. Best of five
# runs each; the repository cache of yot is warm. yot is timed with its
# per-path change index and without it (YOT_NO_FILE_INDEX), which reads every
# version's manifest.
#   bench/annotate_vs_git.sh [LINES] [VERSIONS] [OTHERS]
set -euo pipefail
lines=${1:-5000} versions=${2:-500} others=${3:-0}
files=1
. "$(dirname "$0")/vs_git_lib.sh"
export USER=bench

edit() {  # writes version $2 of the file into directory $1
  python3 - "$1/f.txt" "$lines" "$2" <<'PY'
import random, sys
path, n, v = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
text = ["line %d of the original text\n" % i for i in range(n)]
for k in range(1, v + 1):
    for _ in range(8):
        i = rng.randrange(len(text))
        op = rng.random()
        if op < 0.7:
            text[i] = "line %d edited in version %d\n" % (i, k)
        elif op < 0.85:
            text.insert(i, "inserted in version %d\n" % k)
        elif len(text) > n // 2:
            del text[i]
open(path, "w").write("".join(text))
PY
}

g="$work/git" y="$work/yot"
edit "$g" 0 && cp "$g/f.txt" "$y/f.txt"
(cd "$g" && git add f.txt && git -c user.name=b -c user.email=b@b commit -qm v0)
(cd "$y" && "$yot" add f.txt >/dev/null && "$yot" commit -m v0 >/dev/null 2>&1)
for v in $(seq 1 "$versions"); do
  edit "$g" "$v" && cp "$g/f.txt" "$y/f.txt"
  (cd "$g" && git -c user.name=b -c user.email=b@b commit -qam "v$v")
  (cd "$y" && SOURCE_DATE_EPOCH=$((1767225600 + v)) "$yot" commit -m "v$v" >/dev/null 2>&1)
  for o in $(seq 1 "$others"); do
    echo "v$v o$o" > "$g/g.txt" && cp "$g/g.txt" "$y/g.txt"
    if [ "$v" = 1 ] && [ "$o" = 1 ]; then
      (cd "$g" && git add g.txt) && (cd "$y" && "$yot" add g.txt >/dev/null)
    fi
    (cd "$g" && git -c user.name=b -c user.email=b@b commit -qam "v$v o$o")
    (cd "$y" && SOURCE_DATE_EPOCH=$((1767225600 + v)) "$yot" commit -m "v$v o$o" >/dev/null 2>&1)
  done
done
# Both must agree on the text annotated; warm the caches once.
cmp <(cd "$y" && "$yot" annotate f.txt | cut -d: -f2- | cut -c2-) "$g/f.txt"
(cd "$g" && git blame f.txt >/dev/null)

ty=$(cd "$y" && best "$yot" annotate f.txt)
tn=$(cd "$y" && YOT_NO_FILE_INDEX=1 best "$yot" annotate f.txt)
tg=$(cd "$g" && best git blame f.txt)
printf 'annotate of %d lines over %d versions in %d check-ins   yot %9s ms   git blame %9s ms   yot/git %5.2f\n' \
  "$(wc -l < "$y/f.txt")" "$((versions + 1))" "$((versions * (others + 1) + 1))" "$ty" "$tg" \
  "$(python3 -c "print($ty/$tg)")"
printf '  without the change index   yot %9s ms   yot/git %5.2f   manifests read %s with the index, %s without\n' \
  "$tn" "$(python3 -c "print($tn/$tg)")" \
  "$(cd "$y" && YOT_MANIFEST_READS=1 "$yot" annotate f.txt 2>&1 >/dev/null | cut -d' ' -f2)" \
  "$(cd "$y" && YOT_MANIFEST_READS=1 YOT_NO_FILE_INDEX=1 "$yot" annotate f.txt 2>&1 >/dev/null | cut -d' ' -f2)"
