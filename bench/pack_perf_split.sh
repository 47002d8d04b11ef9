#!/usr/bin/env bash
# Where the CPU of one `yot pack` goes, from a perf profile with call
# stacks: the share of the samples in each pass (lineage hints, copy,
# read-back) and, within each, in each kind of work (reconstructing:
# inflate, delta apply, the plaintext cache, reads; hashing; parsing and
# its Z check; re-encoding: deflate, delta making; writing).
#   bench/pack_perf_split.sh YOT STORE_ROOT [HZ]
# The store is packed on a copy, which is removed.
set -euo pipefail
yot=$(realpath "$1")
src=$2
hz=${3:-150}
work=$(mktemp -d -p "$(dirname "$(realpath "$src")")")
trap 'rm -rf "$work"' EXIT
cp -a "$src" "$work/y"
export USER=bench YOT_CONFIG=/dev/null
(cd "$work/y" && perf record -q -F "$hz" --call-graph dwarf,32768 -o "$work/perf.data" "$yot" pack >/dev/null 2>&1)
perf script -i "$work/perf.data" 2>/dev/null | python3 -c '
import collections, sys
phases = [("packVerifyPacked", "read-back"), ("deriveCandidateHints", "hints"), ("packLog", "copy")]
kinds = [("artifact::verify", "hash"), ("digest::", "hash"), ("MD5", "Z check"), ("parse", "parse"),
         ("container::encode", "deflate"), ("deflate", "deflate"), ("createBounded", "delta making"),
         ("deltaFromBase", "delta making"), ("ChainApply", "delta apply"), ("inflate", "inflate"),
         ("decodePayload", "inflate"), ("PlaintextCache", "cache"), ("pwrite", "write"),
         ("appendFrame", "write"), ("pread", "read"), ("readFrame", "read")]
count = collections.Counter()
stack = []
def flush():
    if not stack:
        return
    phase = next((n for k, n in phases if any(k in f for f in stack)), "other")
    kind = "other"
    for f in stack:  # innermost first
        hit = next((n for k, n in kinds if k in f), None)
        if hit:
            kind = hit
            break
    count[(phase, kind)] += 1
for line in sys.stdin:
    if not line.strip():
        flush()
        stack = []
    elif line[0] in " \t":
        parts = line.split(None, 1)
        if len(parts) == 2:
            stack.append(parts[1])
flush()
total = sum(count.values())
for phase in ["hints", "copy", "read-back", "other"]:
    rows = sorted(((c, k) for (p, k), c in count.items() if p == phase), reverse=True)
    share = sum(c for c, _ in rows)
    print("%-9s %5.1f%%: %s" % (phase, 100.0 * share / total, ", ".join("%s %.1f" % (k, 100.0 * c / total) for c, k in rows)))
print("%d samples" % total)
'
