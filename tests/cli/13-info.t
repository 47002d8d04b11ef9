info: the checkout block, or named check-ins as text or JSON Lines.

  $ . "$TESTDIR/13-history.sh"

The checkout: the block status prints, then the number of check-ins.

  $ yot info | sed "s#$PWD#ROOT#" | nm
  repository:   ROOT/.yot
  local-root:   ROOT/
  checkout:     P Sat 2026-03-07 00:00:00 UTC
  parent:       H Fri 2026-03-06 08:00:00 UTC
  tags:         trunk
  comment:      with a ghost (user: erin)
  check-ins:    10

Named check-ins: branch, leaf word, parents, picks and amendments.

  $ yot info "$A" | nm
  A
  branch:  trunk
  leaf:    no
  $ yot info "$M" "$F" | nm
  M
  branch:  trunk
  leaf:    no
  parent:  B
  merge:   D
  
  F
  branch:  old
  leaf:    closed
  parent:  B
  $ yot info "$H" | nm
  H
  branch:  trunk
  leaf:    no
  parent:  G
  cherrypick: C
  backout:    D
  $ yot info "$E" | nm
  E
  branch:  trunk
  leaf:    no
  parent:  M
  comment: amended comment
  second line

JSON Lines, one object per name, in the order given.

  $ yot info -F json "$M" "$H" "$E" "$A" | nm
  {"name":"M","hash":"M","branch":"trunk","leaf":"no","parent":"B","merge":["D"],"cherrypick":[],"backout":[]}
  {"name":"H","hash":"H","branch":"trunk","leaf":"no","parent":"G","merge":[],"cherrypick":["C"],"backout":["D"]}
  {"name":"E","hash":"E","branch":"trunk","leaf":"no","parent":"M","merge":[],"cherrypick":[],"backout":[],"comment":"amended comment\nsecond line"}
  {"name":"A","hash":"A","branch":"trunk","leaf":"no","parent":null,"merge":[],"cherrypick":[],"backout":[]}

Names that do not resolve: text on stderr, JSON on stdout; the rest are
still described and the status is 1.

  $ yot info nosuch "$A" | nm; echo "status ${PIPESTATUS[0]}"
  yot info: check-in 'nosuch' not found
  
  A
  branch:  trunk
  leaf:    no
  status 1
  $ yot info -F json 1 nosuch "$A" | nm
  {"name":"1","error":"not found"}
  {"name":"nosuch","error":"not found"}
  {"name":"A","hash":"A","branch":"trunk","leaf":"no","parent":null,"merge":[],"cherrypick":[],"backout":[]}
  $ yot info -F json "$(printf 'x%.0s' $(seq 300))"
  {"name":null,"error":"name too long"}
  [1]

Names from standard input, CR/LF line ends and blank lines included.

  $ printf '%s\r\n\r\n%s\n' "$A" "$B" | yot info -F json - | nm
  {"name":"A","hash":"A","branch":"trunk","leaf":"no","parent":null,"merge":[],"cherrypick":[],"backout":[]}
  {"name":"B","hash":"B","branch":"trunk","leaf":"no","parent":"A","merge":[],"cherrypick":[],"backout":[]}
  $ printf '\n' | yot info -
  yot info: no name given
  try 'yot info --help'
  [2]
  $ head -c 8388609 /dev/zero | tr '\0' 'a' | yot info -
  yot info: cannot read names from stdin, or more than 8388608 bytes were given
  [1]

The same with every sidecar bypassed, and through -R.

  $ yot info -F json "$M" "$E" > ../cached
  $ yot info -F json --no-cache "$M" "$E" | cmp - ../cached && echo same
  same
  $ mkdir ../bare && cp .yot ../bare/
  $ yot info -R ../bare -F json "$M" "$E" | cmp - ../cached && echo same
  same

A fresh checkout, and one whose store lies elsewhere: the repository line
names the store it uses.

  $ cd .. && yot init f >/dev/null && cd f
  $ yot info | sed "s#$PWD#ROOT#"
  repository:   ROOT/.yot
  local-root:   ROOT/
  checkout:     none yet
  tags:         trunk
  check-ins:    0
  $ mkdir ../store && seed relocate . "$(cd ../store && pwd)"
  $ yot info | sed "s#$(cd .. && pwd)#T#"
  repository:   T/store/.yot
  local-root:   T/f/
  checkout:     none yet
  tags:         trunk
  check-ins:    0
  $ cd ../h

Usage.

  $ yot info -F xml "$A"
  yot info: unknown option 'xml'
  try 'yot info --help'
  [2]
  $ yot info --bogus
  yot info: unknown option '--bogus'
  try 'yot info --help'
  [2]
  $ yot info --bogus --help | head -1
  usage: yot info [NAME...] [-F text|json] [--no-cache]
  $ yot info -F json | sed "s#$PWD#ROOT#" | head -1
  repository:   ROOT/.yot
  $ (cd / && yot info)
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
