stat and users: exact reports of what the store file holds.

  $ seed() { yot-test-seed "$@"; }
  $ sums() {
  >   awk '{v[$1]=$2} END {
  >     print (v["store-bytes"] == v["header-bytes"] + v["content-bytes"] + v["frame-overhead-bytes"] + v["config-bytes"] + v["shun-bytes"] + v["user-bytes"]) ? "bytes add up" : "bytes do not add up";
  >     print (v["content-bytes"] == v["full-form-bytes"] + v["delta-bytes"]) ? "content splits" : "content does not split";
  >     print (v["artifacts"] == v["full-form"] + v["deltas"]) ? "artifacts split" : "artifacts do not split" }'
  > }

A new repository: no artifacts, the file is the header and the records.

  $ yot init r >/dev/null
  $ cd r
  $ yot stat | sed 's/^project-code [0-9a-f]*$/project-code CODE/'
  project-code CODE
  hash-policy sha3
  store-bytes * (glob)
  header-bytes 64
  content-bytes 0
  frame-overhead-bytes 0
  config-bytes * (glob)
  shun-bytes 0
  shun-rows 0
  user-bytes 0
  user-frames 0
  artifacts 0
  full-form 0
  full-form-bytes 0
  deltas 0
  delta-bytes 0
  $ yot stat | sums
  bytes add up
  content splits
  artifacts split
  $ test "$(yot stat | awk '$1 == "store-bytes" {print $2}')" = "$(wc -c < .yot | tr -d ' ')" && echo store-bytes is the file size
  store-bytes is the file size
  $ yot stat --artifacts

A history of similar versions stores some as deltas; the sums still hold,
and the listing splits by form.

  $ for i in $(seq 1 12); do seq 1 400 | sed "s/^$i\$/changed $i/" > f.txt; [ $i = 1 ] && seed track . f.txt; seed commit . --comment "c$i" >/dev/null; done
  $ yot stat | sums
  bytes add up
  content splits
  artifacts split
  $ yot stat | awk '$1 == "artifacts" || $1 == "deltas" {print $1, ($2 > 0 ? "some" : "none")}'
  artifacts some
  deltas some
  $ yot stat --artifacts | wc -l | tr -d ' '
  24
  $ yot stat --artifacts | sort -c && echo sorted
  sorted
  $ test "$(yot stat --artifacts --type=full | wc -l)" -eq "$(yot stat | awk '$1 == "full-form" {print $2}')" && echo full
  full
  $ test "$(yot stat --artifacts --type=delta | wc -l)" -eq "$(yot stat | awk '$1 == "deltas" {print $2}')" && echo delta
  delta
  $ cat <(yot stat --artifacts --type=full) <(yot stat --artifacts --type=delta) | sort | cmp - <(yot stat --artifacts) && echo a partition
  a partition

SHA-1 and SHA3-256 names in one sorted list.

  $ printf 'old style\n' > sha1.txt
  $ seed put . sha1.txt "$(sha1sum sha1.txt | cut -c1-40)"
  $ yot stat --artifacts | awk '{print length($0)}' | sort | uniq -c | sed 's/^ *//'
  1 40
  24 64
  $ yot stat --artifacts | sort -c && echo sorted
  sorted
  $ yot stat --artifacts | grep -c "^$(sha1sum sha1.txt | cut -c1-40)\$"
  1

-R names a bare store; no working tree is needed.

  $ cd .. && yot stat -R r | sums && cd r
  bytes add up
  content splits
  artifacts split

A torn last frame: the frames no longer end at the end of the file.

  $ cp .yot ../saved
  $ head -c -3 ../saved > .yot
  $ yot stat
  yot stat: cannot read repository: repository is corrupt
  [1]
  $ yot stat --artifacts > /dev/null; echo $?
  0
  $ cp ../saved .yot

Usage.

  $ yot stat --type=delta
  yot stat: --type needs --artifacts
  [2]
  $ yot stat --artifacts --type=full --type=delta
  yot stat: option '--type' given more than once
  try 'yot stat --help'
  [2]
  $ yot stat --artifacts --type=Full
  yot stat: unknown option '--type=Full'
  try 'yot stat --help'
  [2]
  $ yot stat -h --bogus | head -1
  usage: yot stat [--artifacts] [--type=full|delta] [-R <path>] [-h|--help]
  $ yot stat --bogus -h
  yot stat: unknown option '--bogus'
  try 'yot stat --help'
  [2]
  $ yot stat x
  yot stat: unexpected argument 'x'
  try 'yot stat --help'
  [2]
  $ yot stat -
  yot stat: unexpected argument '-'
  try 'yot stat --help'
  [2]
  $ yot stat --artifacts --artifacts | wc -l | tr -d ' '
  25
  $ cd / && yot stat
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
  $ yot stat -R /nonexistent
  yot stat: no such repository: /nonexistent
  [1]
  $ cd "$OLDPWD"

users: no table prints nothing.

  $ yot users
  $ yot users --raw

Rows sorted by login; a blank stays, a forged tab or line feed is written
escaped so that each row stays one line; --raw puts the hash after CAPS; a
negative mtime keeps its sign.

  $ seed user . nobody '' '' 'category row' 0
  $ seed user . bob v pwb 'Bob\sthe\tBuilder\nrow' 1700000000
  $ seed user . alice ais 'pw\\hash' 'Alice Smith' -86400
  $ seed user . carol "$(printf 'c\001')" '' 'cr\rend' 5
  $ yot users
  alice\tais\t-86400\tAlice Smith (esc)
  bob\tv\t1700000000\tBob the\\tBuilder\\nrow (esc)
  carol\tc\\x01\t5\tcr\\rend (esc)
  nobody\t\t0\tcategory row (esc)
  $ yot users --raw
  alice\tais\tpw\\\\hash\t-86400\tAlice Smith (esc)
  bob\tv\tpwb\t1700000000\tBob the\\tBuilder\\nrow (esc)
  carol\tc\\x01\t\t5\tcr\\rend (esc)
  nobody\t\t\t0\tcategory row (esc)
  $ yot users | wc -l | tr -d ' '
  4
  $ yot stat | awk '$1 == "user-frames"'
  user-frames 4
  $ cd .. && yot users -R r | head -1 && cd r
  alice\tais\t-86400\tAlice Smith (esc)
  $ yot users --raw -h | head -1
  usage: yot users [--raw] [-R <path>] [-h|--help]
  $ yot users --bogus
  yot users: unknown option '--bogus'
  try 'yot users --help'
  [2]
  $ yot users --bogus -h
  yot users: unknown option '--bogus'
  try 'yot users --help'
  [2]
  $ yot users extra
  yot users: unexpected argument 'extra'
  try 'yot users --help'
  [2]
