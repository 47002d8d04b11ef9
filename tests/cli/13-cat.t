cat: the stored bytes of one file at one check-in.

  $ . "$TESTDIR/13-history.sh"

The checkout's version, and versions named by tag, branch and hash prefix.

  $ yot cat a.txt
  a3
  $ yot cat b.txt v1
  b2
  $ yot cat b.txt feature
  b2
  $ yot cat a.txt "${B:0:8}"
  a2
  $ yot cat -R . c.txt "$D"
  c1

Files are matched exactly; a file deleted by the check-in is not in it.

  $ yot cat ./a.txt
  yot cat: file './a.txt' is not in the check-in
  [1]
  $ yot cat A.TXT
  yot cat: file 'A.TXT' is not in the check-in
  [1]
  $ yot cat b.txt
  yot cat: file 'b.txt' is not in the check-in
  [1]
  $ yot cat a.txt nosuch
  yot cat: check-in 'nosuch' not found
  [1]
  $ yot cat -R . a.txt
  yot cat: no check-in to read (the working checkout is unborn); name a version
  [1]

Options and operands.

  $ yot cat
  yot cat: no file given
  try 'yot cat --help'
  [2]
  $ yot cat a.txt -h | head -1
  usage: yot cat FILE [VERSION] [--no-cache]
  $ yot cat --frob a.txt -h | head -1
  usage: yot cat FILE [VERSION] [--no-cache]
  $ yot cat --frob a.txt
  yot cat: unknown option '--frob'
  try 'yot cat --help'
  [2]
  $ yot cat a.txt v1 extra
  yot cat: unexpected argument 'extra'
  try 'yot cat --help'
  [2]
  $ yot cat -- -h
  yot cat: file '-h' is not in the check-in
  [1]
  $ yot cat -
  yot cat: file '-' is not in the check-in
  [1]
  $ yot cat --no-cache a.txt v1
  a2
  $ cd ..

Bytes pass through unchanged: no newline is added, NUL bytes stay.

  $ yot init bytes >/dev/null
  $ cd bytes
  $ printf 'no newline' > plain
  $ printf 'a\0b\0' > bin
  $ yot-test-seed track . plain bin
  $ yot-test-seed commit . >/dev/null
  $ yot cat plain
  no newline (no-eol)
  $ yot cat bin | od -An -c
     a  \0   b  \0
  $ yot cat bin | cmp - bin && echo same
  same

A write that does not reach standard output fails the verb.

  $ yot cat plain > /dev/full
  yot cat: cannot write output: no space left on device
  [1]
