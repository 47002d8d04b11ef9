# Every verb, alias and help topic whose help texts are kept in
# tests/fixtures/help (sourced by the 01-help-kept transcripts).
words="ui init add rm mv status stat diff extras clean addremove commit log open update merge revert undo redo leaves timeline branch tag amend info ls cat artifact annotate grep frames bisect serve clone pull push sync remote settings pack submanifest checkpoint cone worktrees import-git import-fossil export-git shun purge stash precedent verify crosslink wiki ticket forum technote attach trust config users tarball zip landing version help ci checkin co checkout changes delete forget remove rename blame praise new rerere names sparse repo exit-codes options"
# The blocks of the kept "WORD --help" and "WORD -h" outputs whose header
# ends in the given form (" --help" or " -h").
kept_dash() {
  awk -v form="$1" '/^== /{keep = (substr($0, length($0) - length(form) + 1) == form)} keep' \
    "$TESTDIR/../fixtures/help/dashhelp.txt"
}
