The crosslink feed: the derived record of every check-in as lines, the
same whether the cache or the store gives it.

  $ export SOURCE_DATE_EPOCH=1700000000 YOT_CONFIG=$PWD/global
  $ same() { yot crosslink > ../with && yot crosslink --no-cache > ../without && cmp ../with ../without && echo same; }

An empty repository: the version line alone.

  $ yot init -q r && cd r
  $ yot crosslink
  crosslink 1

The escapes: a user with a blank, a path with a blank and a backslash; a
comment with a line feed is written raw behind its length; a branch is a
propagating tag with a value and no target, and leaving trunk cancels its
tag.

  $ mkdir dir && echo x > 'dir/a b\c' && yot add -q . && USER='a b' yot commit -q -m $'x\ny'
  $ echo y > f && yot add -q f && USER=bob yot commit -q --branch feat -m feat
  $ yot crosslink
  crosslink 1
  checkin [0-9a-f]{64} 1700000000000 (re)
  user a\sb
  comment 3
  x
  y
  tag *branch * trunk
  tag *sym-trunk *
  file A dir/a\sb\\c
  end
  checkin [0-9a-f]{64} 1700000000000 [0-9a-f]{64} (re)
  user bob
  comment 4
  feat
  tag *branch * feat
  tag *sym-feat *
  tag -sym-trunk *
  file A f
  end

A check-in whose parent the store does not hold: its change set is
unknown. A control artifact writes nothing.

  $ yot-test-seed commit . --comment orphan --parent $(printf '%064d' 7) > /dev/null
  $ yot-test-seed control . "+closed $(yot crosslink | awk '/^checkin/ {print $2}' | sed -n 2p)" > /dev/null
  $ yot crosslink | tail -n 6
  checkin [0-9a-f]{64} 1767225600000 0{63}7 (re)
  user seed
  comment 6
  orphan
  files unknown
  end
  $ yot crosslink | grep -c '^checkin '
  3

The cache as reads leave it, then stale after an append and after a shun
row: byte for byte the records derived from the store.

  $ yot ls > /dev/null && same
  same
  $ echo z > g && yot add -q g && CUR=$(USER=carol yot commit -m three 2>/dev/null | cut -d' ' -f2) && same
  same
  $ yot crosslink | grep -c '^checkin '
  4
  $ yot-test-seed shun . $CUR && same
  same
  $ yot crosslink | grep -c '^checkin '
  3

A check-in stored before its parent, as a pull may store them: its change
set is unknown until the parent arrives, then known, from the cache as
from the store.

  $ export USER=test && yot init -q ../r2 && cd ../r2 && echo p > p && yot add -q p && yot commit -q -m parent && echo c > p && yot commit -q -m child
  $ yot crosslink | awk '/^checkin/ {print $2}' > ../names && yot artifact --raw $(sed -n 1p ../names) > ../parent && yot artifact --raw $(sed -n 2p ../names) > ../child && cd ../r
  $ yot-test-seed put . ../child && same && yot crosslink | tail -n 6
  same
  checkin [0-9a-f]{64} 1700000000000 [0-9a-f]{64} (re)
  user test
  comment 5
  child
  files unknown
  end
  $ yot-test-seed put . ../parent && same && yot crosslink | grep -A 3 '^comment 5$'
  same
  comment 5
  child
  file M p
  end

A damaged cache is rebuilt, and a pack drops it with the other caches.

  $ printf 'x' | dd of=.yot-cache/records bs=1 seek=40 conv=notrunc 2>/dev/null && same
  same
  $ cd ../r2 && same && test -e .yot-cache/records && yot pack > /dev/null && test ! -e .yot-cache/records && same && cd ../r
  same
  same

Usage.

  $ yot crosslink --
  yot crosslink: unknown option '--'
  try 'yot crosslink --help'
  [2]
  $ yot crosslink x
  yot crosslink: unexpected argument 'x'
  try 'yot crosslink --help'
  [2]
  $ yot crosslink --no-cache -
  yot crosslink: unexpected argument '-'
  try 'yot crosslink --help'
  [2]
  $ yot crosslink --no-cache --help | head -n 1
  usage: yot crosslink [--no-cache] [-R <path>] [-h|--help]
