"yot WORD --help" for every verb and alias stays as it was kept.

  $ . "$TESTDIR/01-help-words.sh"
  $ for w in $words; do echo "== $w --help"; yot $w --help; echo "-- exit $?"; done > dashhelp.txt 2>&1
  $ kept_dash ' --help' | cmp - dashhelp.txt
