Every help text stays byte for byte as it was kept in tests/fixtures/help:
"yot help WORD" for the main usage, every verb, alias and topic, and
"yot WORD --help" and "yot WORD -h" for every verb and alias.

  $ words="ui init add rm mv status stat diff extras clean addremove commit log open update merge revert undo redo leaves timeline branch tag amend info ls cat artifact annotate grep frames bisect serve clone pull push sync remote settings pack submanifest checkpoint cone worktrees import-git import-fossil export-git shun purge stash precedent verify crosslink wiki ticket forum technote attach trust config users tarball zip landing version help ci checkin co checkout changes delete forget remove rename blame praise new rerere names sparse repo exit-codes options"
  $ for w in "" $words; do echo "== help $w"; yot help $w; echo "-- exit $?"; done > help.txt 2>&1
  $ for w in $words; do echo "== $w --help"; yot $w --help; echo "-- exit $?"; echo "== $w -h"; yot $w -h 2>&1; echo "-- exit $?"; done > dashhelp.txt 2>&1
  $ cmp help.txt "$TESTDIR/../fixtures/help/help.txt" && cmp dashhelp.txt "$TESTDIR/../fixtures/help/dashhelp.txt"
