"yot WORD -h" for every verb and alias stays as it was kept.

  $ . "$TESTDIR/01-help-words.sh"
  $ for w in $words; do echo "== $w -h"; yot $w -h 2>&1; echo "-- exit $?"; done > dashhelp.txt 2>&1
  $ kept_dash ' -h' | cmp - dashhelp.txt
