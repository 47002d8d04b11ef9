yot config with files: a configuration export written by hand, exports
read back and written again byte for byte, the merge rules of user rows,
the refusals of a file that is no export or is cut short (the store left
byte for byte as it was), the guard on shun rows naming held artifacts,
the owner-only modes, and the command line.

  $ set -o pipefail
  $ unset YOT_PASSWORD
  $ umask 022
  $ card() { printf 'config %s %d\n%s\n' "$1" "$(printf %s "$2" | wc -c)" "$2"; }
  $ yot init -q r && cd r
  $ printf 'a1\n' > a.txt && yot-test-seed track . a.txt
  $ A1=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-01T09:00:00 --comment root)
  $ H40=0123456789abcdef0123456789abcdef01234567
  $ H64=$(printf 'f%.0s' $(seq 64))

A file written by hand: both areas, comments and empty lines between
cards, a card of another group, and a payload holding line feeds.

  $ { printf '# written by hand\n\n'
  >   card /shun "1700000000 '$H40' scom 'it''s spam'"
  >   printf '# a comment between cards\n'
  >   card /user "1700000005 'alice' pw 'h-alice' cap 'v' info 'line one
  > line two'"
  >   card /config "1 'x' value 'y'"
  >   printf '\n\n'
  >   card /shun "-3 '$H64' scom ''"
  >   card /user "1700000001 'bob' pw '' cap 's' info ''"; } > hand
  $ chmod 644 .yot
  $ yot config import hand
  user: 2 rows imported; 2 in the table
  shun: 2 rows added; 2 in the table
  1 card in other areas ignored

Password hashes came in: the store is owner-only now. The user export
file is owner-only too; an export writes the canonical form of the rows.

  $ stat -c %a .yot
  600
  $ yot config export user ../users
  user: 2 rows exported to ../users
  $ stat -c %a ../users
  600
  $ cat ../users
  # The "user" configuration exported from
  # repository "r"
  config /user 64
  1700000005 'alice' pw 'h-alice' cap 'v' info 'line one
  line two'
  config /user 38
  1700000001 'bob' pw '' cap 's' info ''
  $ yot config export shun -
  # The "shun" configuration exported from
  # repository "r"
  config /shun 71
  1700000000 '0123456789abcdef0123456789abcdef01234567' scom 'it''s spam'
  config /shun 77
  -3 'ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff' scom ''
  $ yot config export shun ../shun
  shun: 2 rows exported to ../shun
  $ stat -c %a ../shun
  644

Export, import, export: the table is unchanged and the two exports are
the same bytes; importing a shun file again adds nothing new to the table.

  $ yot config import ../users
  user: 2 rows imported; 2 in the table
  $ yot config export user | cmp - ../users
  $ yot config export user | cmp - ../users
  $ yot config merge ../shun
  shun: 2 rows added; 2 in the table

A local-only login survives a merge; an equal modification time does not
replace the held row, a newer one does; import replaces the table whole.
A file without user rows appends no reset.

  $ card /user "1700000009 'local' pw '' cap 'o' info ''" > local
  $ yot config merge local
  user: 1 row merged; 3 in the table
  $ { card /user "1700000005 'alice' pw 'same-time' cap 'v' info ''"
  >   card /user "1700000002 'bob' pw 'newer' cap 's' info ''"; } > update
  $ yot config merge update
  user: 2 rows merged; 3 in the table
  $ yot config export user | grep -o "^[0-9]* '[a-z]*' pw '[a-z-]*'"
  1700000005 'alice' pw 'h-alice'
  1700000002 'bob' pw 'newer'
  1700000009 'local' pw ''
  $ yot config import ../shun
  shun: 2 rows added; 2 in the table
  $ yot config export user | grep -c '^config'
  3
  $ yot config import ../users
  user: 2 rows imported; 2 in the table
  $ yot config export user | grep -c "'local'"
  0
  [1]

Files that change nothing: one with only other cards is refused, an
empty one reports the table; a card line that is no card, a last payload
without its line feed and one running past the end are refused, the
store byte for byte as it was.

  $ cp .yot ../before
  $ card /config "1 'x' value 'y'" > other
  $ yot config import other
  yot config: 'other' carries no /user or /shun cards (1 card in areas yot does not model)
  [1]
  $ : > empty && yot config merge empty
  user: 0 rows merged; 2 in the table
  $ printf '# fine\nconfig /shun 3\nabc\nnot a card\n' > junk
  $ yot config import junk
  yot config: 'junk' is not a configuration export
  [1]
  $ card /user "1700000009 'local' pw '' cap 'o' info ''" | head -c -1 > cut
  $ yot config import cut
  yot config: 'cut' is truncated
  [1]
  $ printf 'config /user 999\n1 %s\n' "'x'" > short
  $ yot config merge short
  yot config: 'short' is truncated
  [1]
  $ yot config import nowhere
  yot config: cannot read 'nowhere'
  [1]
  $ cmp .yot ../before

Cards that do not read are counted and skipped; the rest is applied and
the exit status is 1.

  $ { card /shun "1 '$(echo $H40 | tr a-f A-F)' scom ''"; card /user "x 'carol'"
  >   card /user "1700000010 'carol' pw '' cap '' info ''"; } > mixed
  $ yot config merge mixed
  user: 1 row merged; 3 in the table
  2 unreadable and skipped
  [1]

A shun row naming an artifact this repository holds (here the check-in
the working tree is on) is held back and the artifact stays readable;
rows for artifacts not held are adopted. --force adopts it.

  $ { card /shun "1700000100 '$A1' scom 'mine'"
  >   card /shun "1700000101 '$(printf 'e%.0s' $(seq 64))' scom 'not here'"; } > guard
  $ yot config merge guard 2>&1 | sed "s/$A1/A1/"
  shun: 1 row added; 3 in the table
  yot config: not adopting the shun row for A1: this repository holds it
  yot config: 1 shun row held back; --force adopts it
  [1]
  $ yot artifact --raw $A1 | head -c 2; echo
  C 
  $ yot config merge guard --force
  shun: 2 rows added; 4 in the table
  $ yot config export shun | grep -c "'$A1'"
  1

Exports to standard output: nothing but the file, and a failed write is
the output error.

  $ yot config export shun - | head -2
  # The "shun" configuration exported from
  # repository "r"
  $ yot config export user > /dev/full
  yot config: cannot write output: no space left on device
  [1]

The command line: words in order, the first failure ends the verb.

  $ yot config
  yot config: usage: yot config pull shun|user [URL] | yot config import|merge FILE | yot config export shun|user [FILE]
  [2]
  $ yot config pull
  yot config: usage: yot config pull shun|user [URL] | yot config import|merge FILE | yot config export shun|user [FILE]
  [2]
  $ yot config frob
  yot config: unknown option 'frob'
  try 'yot config --help'
  [2]
  $ yot config import hand extra
  yot config: unexpected argument 'extra'
  try 'yot config --help'
  [2]
  $ yot config export shun out extra
  yot config: unexpected argument 'extra'
  try 'yot config --help'
  [2]
  $ yot config export shun --overwrite
  yot config: unknown option '--overwrite'
  try 'yot config --help'
  [2]
  $ yot config --overwrite merge hand
  yot config: unknown option '--overwrite'
  try 'yot config --help'
  [2]
  $ yot config export shun --force
  yot config: unknown option '--force'
  try 'yot config --help'
  [2]
  $ yot config pull user --force
  yot config: unknown option '--force'
  try 'yot config --help'
  [2]
  $ yot config import hand --user=bob
  yot config: --user/--password apply to 'config pull', not to a file
  [2]
  $ yot config --password=x merge hand
  yot config: --user/--password apply to 'config pull', not to a file
  [2]
  $ yot config export user --user=bob
  yot config: --user/--password apply to 'config pull', not to an export
  [2]
  $ yot config --user bob
  yot config: unknown option '--user'
  try 'yot config --help'
  [2]
  $ yot config --bogus -h
  yot config: unknown option '--bogus'
  try 'yot config --help'
  [2]
  $ yot config -h --bogus | head -1
  usage: yot config pull shun|user [URL] [--overwrite] [--force] [-R PATH]
  $ yot config pull frob
  yot config: unknown configuration area 'frob' (known: shun, user)
  [1]
  $ yot config export frob
  yot config: unknown configuration area 'frob' (known: shun, user)
  [1]
  $ yot config pull shun
  yot config: no repository URL given and no saved remote
  set one with 'yot remote URL', or pass the URL explicitly
  [2]
  $ cd .. && yot config export shun
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
  $ yot config export shun -R r | tail -1 | cut -c1-12
  1700000100 '
