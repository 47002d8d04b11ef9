scripts/provide-git finds a git of 2.50 or later for the tests: the system's
when it is new enough, else a finished build in the cache. Here with fake
git programs and --no-build, so that nothing is fetched or built.

  $ fake() {  # fake DIR VERSION: a git program in DIR that names VERSION
  >   mkdir -p "$1" && printf '#!/bin/sh\necho "git version %s"\n' "$2" > "$1/git" && chmod +x "$1/git"
  > }
  $ provide() { PATH="$1:/usr/bin:/bin" XDG_CACHE_HOME="$PWD/cache" "$TESTDIR/../../scripts/provide-git" --no-build; }
  $ for v in 2.39.5 2.49.9 2.50.0 2.100.1 3.0 2.50.rc1 junk; do
  >   fake sys-$v $v; printf '%s: %s\n' $v "$(provide sys-$v 2>/dev/null | sed "s#^$PWD/##")"
  > done
  2.39.5: 
  2.49.9: 
  2.50.0: sys-2.50.0
  2.100.1: sys-2.100.1
  3.0: sys-3.0
  2.50.rc1: sys-2.50.rc1
  junk: 

With an old system git, only a finished build in the cache counts, the
newest of them.

  $ fake old 2.39.5
  $ provide old
  no git 2.50 or later: the system's is older and */cache/yot holds no build (scripts/test makes one) (glob)
  $ fake cache/yot/git-2.51.0/bin 2.51.0
  $ provide old
  no git 2.50 or later: the system's is older and */cache/yot holds no build (scripts/test makes one) (glob)
  $ touch cache/yot/git-2.51.0/.complete
  $ provide old | sed "s#^$PWD/##"
  cache/yot/git-2.51.0/bin
  $ fake cache/yot/git-2.52.1/bin 2.52.1 && touch cache/yot/git-2.52.1/.complete
  $ fake cache/yot/git-2.49.0/bin 2.49.0 && touch cache/yot/git-2.49.0/.complete
  $ provide old | sed "s#^$PWD/##"
  cache/yot/git-2.52.1/bin

A transcript that needs such a git and cannot have one is skipped (77) with
the reason.

  $ PATH="old:/usr/bin:/bin" XDG_CACHE_HOME="$PWD/none" YOT_NEW_GIT_DIR= "$TESTDIR/../tools/need-new-git" echo ran
  skipped: no git 2.50 or later: the system's is older and */none/yot holds no build (scripts/test makes one) (glob)
  [77]
  $ PATH="old:/usr/bin:/bin" XDG_CACHE_HOME="$PWD/cache" YOT_NEW_GIT_DIR= "$TESTDIR/../tools/need-new-git" sh -c 'echo "$YOT_NEW_GIT_DIR"' | sed "s#^$PWD/##"
  cache/yot/git-2.52.1/bin
