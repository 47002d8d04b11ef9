The settings verb lists, shows and writes settings.

  $ export YOT_CONFIG=$PWD/global
  $ yot settings
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
  $ yot settings --global editor vi
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
  $ yot init -q r && cd r
  $ yot settings
  autosync on
  ignore-glob 
  keep-glob 
  manifest 
  clearsign off
  pgp-command gpg --clearsign -o 
  before-commit 
  binary-glob 
  crlf-glob 
  crnl-glob 
  encoding-glob 
  clean-glob 
  empty-dirs 
  dotfiles 
  mimetypes 
  attachment-size-limit 
  editor 
  $ yot settings --value autosync
  on
  $ yot settings --changed

Boolean values, case and all.

  $ yot settings autosync maybe
  yot settings: autosync takes 'on' or 'off' (or 'pullonly')
  try 'yot settings --help'
  [2]
  $ yot settings clearsign On
  yot settings: clearsign takes 'on' or 'off'
  try 'yot settings --help'
  [2]
  $ yot settings autosync pullonly && yot settings autosync
  autosync pullonly
  autosync pullonly

Repository and global tiers.

  $ yot settings editor vi
  editor vi
  $ yot settings editor
  editor vi
  $ printf '# mine\nkeep-glob *.keep\neditor ed\neditor nano\n' > ../global
  $ yot settings --global editor emacs
  editor emacs
  note: the repository tier still supplies editor here, so this global value is not in effect
  $ cat ../global
  # mine
  keep-glob *.keep
  editor emacs (no-eol)
  $ yot settings keep-glob
  keep-glob *.keep
  note: keep-glob is set in the global tier
  $ yot settings --changed
  autosync pullonly
  keep-glob *.keep
  editor vi
  note: keep-glob is set in the global tier
  $ yot settings --global mimetypes ''
  mimetypes 
  $ yot settings mimetypes
  mimetypes 
  note: mimetypes is set in the global tier
  $ yot settings editor ''
  editor 
  $ yot settings editor
  editor emacs
  note: editor is set in the global tier

The environment tier exists for pgp-command alone.

  $ YOT_PGP_COMMAND= yot settings pgp-command
  pgp-command 
  note: pgp-command is set in the environment tier

Versioned files, their notes and the no-warn file.

  $ mkdir .yot-settings .fossil-settings
  $ printf '# comment\n*.o\n' > .yot-settings/ignore-glob
  $ yot settings ignore-glob build
  ignore-glob build
  note: .yot-settings/ignore-glob overrides the ignore-glob setting in the repository tier; create .yot-settings/ignore-glob.no-warn to silence
  $ touch .yot-settings/ignore-glob.no-warn .yotignore
  $ yot settings ignore-glob
  ignore-glob *.o
  note: ignore-glob is set in .yot-settings/ignore-glob
  $ yot settings ignore-glob build2
  ignore-glob build2
  note: .yotignore is present; its patterns apply in addition to the ignore-glob setting
  $ echo ed > .fossil-settings/editor
  $ yot settings editor
  editor emacs
  note: .fossil-settings/editor is versioned and ignored; editor is never supplied by a tracked file
  note: editor is set in the global tier
  $ echo off > .yot-settings/autosync
  $ yot settings autosync
  autosync pullonly
  note: .yot-settings/autosync is versioned and ignored; autosync is a local setting

Limits of the repository tier.

  $ long=$(printf 'a%.0s' $(seq 256))
  $ yot settings ignore-glob "$long"
  yot settings: ignore-glob is limited to 255 bytes; use the versioned .yot-settings/ignore-glob file for longer lists
  [1]
  $ yot settings keep-glob "$long"
  yot settings: keep-glob is limited to 255 bytes
  [1]
  $ yot settings --global keep-glob "$long" | wc -c
  267

Names, usage errors and -R.

  $ yot settings bogus
  yot settings: unknown setting 'bogus' (known: autosync, ignore-glob, keep-glob, manifest, clearsign, pgp-command, before-commit, binary-glob, crlf-glob, crnl-glob, encoding-glob, clean-glob, empty-dirs, dotfiles, mimetypes, attachment-size-limit, editor)
  [1]
  $ yot settings a b c
  yot settings: unexpected argument 'c'
  try 'yot settings --help'
  [2]
  $ yot settings --bogus -h | head -1
  usage: yot settings [--global] [--changed] [--value] [-R <path>] [NAME [VALUE]]
  $ yot settings --bogus
  yot settings: unknown option '--bogus'
  try 'yot settings --help'
  [2]
  $ cd .. && yot settings -R r editor
  editor emacs
  note: .fossil-settings/editor is versioned and ignored; editor is never supplied by a tracked file
  note: editor is set in the global tier
  $ yot settings -R r/.yot --value autosync
  pullonly
  note: .yot-settings/autosync is versioned and ignored; autosync is a local setting
  $ yot settings -R nowhere
  yot settings: no such repository: nowhere
  [1]

Every write appended one whole configuration record.

  $ python3 "$TESTDIR/../tools/storedump.py" r/.yot | grep -c 'kind 3'
  6

With --global and a name, the global tier's own value is shown, whatever
tier is in effect; a name the tier does not hold says so. The listing with
--global shows the settings the global file holds.

  $ cd r && printf 'mimetypes text/x-a\n' > "$YOT_CONFIG" && yot settings mimetypes text/x-r >/dev/null
  $ yot settings mimetypes
  mimetypes text/x-r
  $ yot settings --global mimetypes
  mimetypes text/x-a
  note: the repository tier supplies mimetypes here, so this global value is not in effect
  $ yot settings --global --value mimetypes
  text/x-a
  note: the repository tier supplies mimetypes here, so this global value is not in effect
  $ yot settings --global keep-glob
  note: keep-glob is not set in the global tier
  $ yot settings --global
  mimetypes text/x-a
  note: the repository tier supplies mimetypes here, so this global value is not in effect
  $ yot settings mimetypes '' >/dev/null && yot settings --global mimetypes
  mimetypes text/x-a
