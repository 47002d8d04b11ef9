landing show over a store whose history cannot be had: the landing is
still folded from its posts, the reason comes once on stderr, and what
needs the history (the merge probe, the check-in list) is unknown. The
store is left byte for byte as it was, with its caches and without them.

  $ export USER=alice SOURCE_DATE_EPOCH=1767225600
  $ yot init -q r && cd r
  $ echo a > a.txt && yot add -q a.txt && yot commit -q -m base
  $ echo b > b.txt && yot add -q b.txt && yot commit -q -m "b on feat" --branch feat2
  $ L=$(yot landing open --branch feat2 -m "Land feat2" | cut -c1-12)
  $ yot landing comment $L -m "looks fine" >/dev/null
  $ yot landing show $L | sed -n '6,$p'
  merges   clean
  
  Land feat2
  
  checkin [0-9a-f]{12}  2026-01-01T00:00:00  b on feat (re)
  
  alice  2026-01-01T00:00:00.000
      looks fine

The first check-in's manifest is damaged (the last byte of its payload):
every frame still opens, but the history cannot be derived.

  $ python3 - <<'PY'
  > import struct
  > data = bytearray(open(".yot", "rb").read())
  > off, frames = 64, []
  > while off < len(data):
  >     n, kind, h = struct.unpack("<IBB", data[off:off + 6])
  >     frames.append((off, n, kind, h))
  >     off += (h + n + 33) // 8 * 8
  > o, n, kind, h = frames[2]
  > data[o + 22 + h + n - 1] ^= 0xFF
  > open(".yot", "wb").write(bytes(data))
  > PY
  $ rm -rf .yot-cache && cp .yot ../kept
  $ yot landing show $L 2>../err
  landing  [0-9a-f]{64} (re)
  branch   feat2 -> trunk
  state    open
  author   alice
  opened   2026-01-01T00:00:00.000
  merges   unknown
  
  Land feat2
  
  alice  2026-01-01T00:00:00.000
      looks fine
  $ cat ../err
  yot landing: cannot read repository: repository is corrupt
  $ yot landing ls
  [0-9a-f]{12} open feat2 -> trunk Land feat2 (re)
  $ cmp .yot ../kept && echo unchanged
  unchanged
