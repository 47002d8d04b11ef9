Damaged, hostile and unusual setups: nothing is lost, the right store is
used, outside bytes stay harmless, and failures are reported as failures.

  $ T=$PWD
  $ mk() { python3 "$TESTDIR/../tools/mkcheckout.py" "$@"; }
  $ dump() { python3 "$TESTDIR/../tools/storedump.py" "$@"; }

A short file that is not the start of a store header is no store: a write
reports it and leaves it byte for byte.

  $ yot init -q r && cd r
  $ printf 'hello\n' > .yot
  $ yot settings editor vi
  yot settings: cannot write repository: repository is corrupt
  [1]
  $ cat .yot
  hello

The same for a store that is a link to some small file.

  $ printf 'victim\n' > ../victim && ln -sf ../victim .yot
  $ yot settings editor vi
  yot settings: cannot write repository: repository is corrupt
  [1]
  $ yot settings editor
  yot settings: cannot read repository: repository is corrupt
  [1]
  $ cat ../victim
  victim

A FIFO in the store's place is refused at once, for reading and writing.

  $ rm .yot && mkfifo .yot
  $ timeout 10 yot settings editor vi 2>&1 | sed "s#$T#T#"
  yot settings: cannot write the store at T/r/.yot: not a regular file
  $ timeout 10 yot settings editor 2>&1 | sed "s#$T#T#"
  yot settings: cannot open the store at T/r/.yot: not a regular file
  $ cd $T

With -R the named directory's own store is used, never the one its checkout
file records elsewhere.

  $ yot init -q a && yot init -q b
  $ (cd b && yot settings editor from-b)
  editor from-b
  $ mk a/.yot-checkout $T/b
  $ cd a
  $ yot settings editor
  editor from-b
  $ yot settings -R . editor
  editor 
  $ yot settings -R . editor from-a
  editor from-a
  $ yot settings -R $T/a editor
  editor from-a
  $ yot settings editor
  editor from-b
  $ cd $T

A checkout whose store was moved is still the checkout: the verb names the
store it cannot open instead of working on an enclosing checkout.

  $ yot init -q outer && mkdir outer/co store && cp b/.yot store/.yot
  $ mk outer/co/.yot-checkout $T/store
  $ cd outer/co
  $ yot settings editor
  editor from-b
  $ mv $T/store $T/moved
  $ yot settings editor 2>&1 | sed "s#$T#T#"
  yot settings: cannot open the store at T/store/.yot: no such file or directory
  $ yot settings editor vi 2>&1 | sed "s#$T#T#"
  yot settings: cannot write the store at T/store/.yot: no such file or directory
  $ yot settings editor vi 2>/dev/null
  [1]
  $ cd $T

A checkout file alone, with no store anywhere, is a checkout without a store.

  $ mkdir -p outer/lone && touch outer/lone/.yot-checkout && cd outer/lone
  $ yot settings editor 2>&1 | sed "s#$T#T#"
  yot settings: cannot open the store at T/outer/lone/.yot: no such file or directory
  $ cd $T

init over an old checkout file keeps none of its sections, so later writes
go to the new store.

  $ mkdir old && mk old/.yot-checkout $T/b
  $ yot init -q old && dump old/.yot-checkout
  checkout: version 4 sections 1
    section 1: 15 bytes
    record '' 'trunk' '' '' ''
  $ (cd old && yot settings editor new-one && yot settings editor)
  editor new-one
  editor new-one
  $ (cd b && yot settings editor)
  editor from-b

A value holding a control character other than tab is refused before
anything is written, in either tier.

  $ cd a
  $ yot settings --global editor $'emacs\npgp-command touch /tmp/x'
  yot settings: the value of editor holds a control character (only tab is allowed)
  try 'yot settings --help'
  [2]
  $ yot settings editor $'vi\033[2J'
  yot settings: the value of editor holds a control character (only tab is allowed)
  try 'yot settings --help'
  [2]
  $ yot settings editor $'vi\t-n'
  editor vi\t-n (esc)
  $ yot settings editor ''
  editor 

Control characters that arrive from a versioned file are shown escaped, so
they forge no line of the listing and never reach the terminal raw.

  $ mkdir .yot-settings && printf 'a\nb\033]0;t\007\n' > .yot-settings/ignore-glob
  $ yot settings ignore-glob
  ignore-glob a\nb\x1b]0;t\x07
  note: ignore-glob is set in .yot-settings/ignore-glob
  $ yot settings --value ignore-glob 2>/dev/null
  a\nb\x1b]0;t\x07
  $ rm -r .yot-settings

A FIFO where a cache member, a versioned setting file, the global settings
file or the checkout file belongs is answered without hanging.

  $ mkdir -p .yot-cache && rm -f .yot-cache/index && mkfifo .yot-cache/index
  $ timeout 10 yot settings editor
  editor 
  $ mkdir .yot-settings && mkfifo .yot-settings/ignore-glob
  $ timeout 10 yot settings ignore-glob
  ignore-glob 
  $ rm -r .yot-settings
  $ mkfifo ../fifo-settings
  $ YOT_CONFIG=../fifo-settings timeout 10 yot settings keep-glob
  keep-glob 
  $ YOT_CONFIG=../fifo-settings timeout 10 yot settings --global keep-glob x
  yot settings: cannot write the global settings file ../fifo-settings: not a regular file
  [1]
  $ mv .yot-checkout ../saved-checkout && mkfifo .yot-checkout
  $ timeout 10 yot settings editor
  yot settings: cannot read checkout state: .yot-checkout is corrupt
  [1]
  $ rm .yot-checkout && mv ../saved-checkout .yot-checkout
  $ cd $T

A global settings file that is a link stays a link: its target is replaced,
and keeps its mode.

  $ mkdir dotfiles && printf '# mine\neditor ed\n' > dotfiles/settings && chmod 600 dotfiles/settings
  $ ln -s dotfiles/settings linked
  $ cd b && YOT_CONFIG=$T/linked yot settings --global keep-glob '*.o' && cd $T
  keep-glob *.o
  $ test -L linked && cat linked && echo && stat -c %a dotfiles/settings
  # mine
  editor ed
  keep-glob *.o
  600

A global settings file that cannot be written is named with the reason.

  $ mkdir notafile
  $ cd b && YOT_CONFIG=$T/notafile yot settings --global editor vi 2>&1 | sed "s#$T#T#" && cd $T
  yot settings: cannot write the global settings file T/notafile: not a regular file

Output lost to a full or closed standard output is a failure; a reader that
went away is not.

  $ cd b
  $ yot settings > /dev/full
  yot settings: cannot write output: no space left on device
  [1]
  $ yot version > /dev/full
  yot version: cannot write output: no space left on device
  [1]
  $ yot settings >&-
  yot settings: cannot write output: input/output error
  [1]
  $ yot settings | head -1
  autosync on
  $ cd $T

A name component that is too long says so.

  $ yot init $(printf 'n%.0s' $(seq 300)) 2>&1 | sed "s#$T#T#; s#n\{300\}#N#"
  yot: cannot initialize repository at T/N: file name too long
