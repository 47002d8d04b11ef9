Every help text stays byte for byte as it was kept in tests/fixtures/help:
"yot help WORD" for the main usage, every verb, alias and topic here, and
"yot WORD --help" and "yot WORD -h" in the two 01-help-kept-* transcripts.

  $ . "$TESTDIR/01-help-words.sh"
  $ for w in "" $words; do echo "== help $w"; yot help $w; echo "-- exit $?"; done > help.txt 2>&1
  $ cmp help.txt "$TESTDIR/../fixtures/help/help.txt"

The kept dash forms are split between the two other transcripts by the form
each block's header names; together the two parts are the whole file.

  $ cat <(kept_dash ' --help') <(kept_dash ' -h') | sort | cmp - <(sort "$TESTDIR/../fixtures/help/dashhelp.txt")
  $ kept_dash ' --help' | grep -c '^== '
  84
  $ kept_dash ' -h' | grep -c '^== '
  84
