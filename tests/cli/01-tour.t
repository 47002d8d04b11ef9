The tour shows each command so that it can be pasted back into a shell:
arguments a shell would split or expand are quoted.

  $ quoted() { bash -c 'eval "$(sed -n "/^quoted() {/,/^}/p" "$0")" && quoted "$@"' "$TESTDIR/../../scripts/tour" "$@"; }
  $ shown=$(quoted commit -m "first check-in" '*.keep' "it's" -R . --cone=src/a)
  $ echo "yot$shown"
  yot commit -m 'first check-in' '*.keep' 'it'\''s' -R . --cone=src/a
  $ eval "set -- $shown" && printf '<%s>\n' "$@"
  <commit>
  <-m>
  <first check-in>
  <*.keep>
  <it's>
  <-R>
  <.>
  <--cone=src/a>
