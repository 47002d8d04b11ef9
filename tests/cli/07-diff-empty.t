diff of an empty file: added and deleted empty files appear in every form,
and the text form is one that patch applies to create and delete them.

  $ export USER=alice
  $ yot init r >/dev/null && cd r
  $ echo a > a && yot add -q a && yot commit -q -m one
  $ : > empty && mkdir sub && : > sub/e && yot add -q empty sub/e
  $ yot diff
  Index: empty
  ==================================================================
  diff --git empty empty
  new file mode 100644
  index 0000000..e69de29
  --- /dev/null
  +++ empty
  Index: sub/e
  ==================================================================
  diff --git sub/e sub/e
  new file mode 100644
  index 0000000..e69de29
  --- /dev/null
  +++ sub/e
  $ yot diff --numstat
  0\t0\tempty (esc)
  0\t0\tsub/e (esc)
  $ yot diff --brief
  A empty
  A sub/e

The patch creates both files in a copy of the check-in.

  $ yot diff > ../add.patch
  $ mkdir ../copy && cp a ../copy/ && cd ../copy
  $ patch -s -p0 < ../add.patch
  $ find . -type f | sort && test ! -s empty && test ! -s sub/e && echo empty
  ./a
  ./empty
  ./sub/e
  empty

Committed and then deleted: the reverse, which patch applies too.

  $ cd ../r && yot commit -q -m two && rm empty sub/e && yot rm -q empty sub/e
  $ yot diff
  Index: empty
  ==================================================================
  diff --git empty empty
  deleted file mode 100644
  index e69de29..0000000
  --- empty
  +++ /dev/null
  Index: sub/e
  ==================================================================
  diff --git sub/e sub/e
  deleted file mode 100644
  index e69de29..0000000
  --- sub/e
  +++ /dev/null
  $ yot diff --numstat --invert
  0\t0\tempty (esc)
  0\t0\tsub/e (esc)
  $ yot diff > ../del.patch && cd ../copy && patch -s -p0 < ../del.patch
  $ find . -type f | sort
  ./a

Between two check-ins the same.

  $ cd ../r && yot commit -q -m three
  $ yot diff --numstat --checkin trunk
  0\t0\tempty (esc)
  0\t0\tsub/e (esc)

A file name is escaped on the side-by-side page.

  $ : > '<script>x' && yot add -q '<script>x'
  $ TMPDIR=$PWD/ SOURCE_DATE_EPOCH=7 yot diff --by >/dev/null
  $ grep '<h2>' yot-diff-7.html
  <h2>&lt;script&gt;x <small>(added)</small></h2>
