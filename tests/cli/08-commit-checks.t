The before-commit check and clear-signing inside commit: a check that
passes, refuses or was never accepted, and signers in the standard and the
ssh form, reached through paths that hold quotes.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000 YOT_CONFIG=$PWD/global T=$PWD
  $ unset VISUAL EDITOR YOT_PGP_COMMAND
  $ seed() { yot-test-seed "$@"; }
  $ yot init -q r && cd r
  $ echo a > a.txt && mkdir sub && yot add -q a.txt
  $ yot commit -q -m first

A check set here runs in the checkout root, even from a subdirectory; its
standard output reaches the commit's standard output, then its standard
error follows on the commit's.

  $ yot settings before-commit 'pwd; echo "to err" >&2' >/dev/null
  $ echo b >> a.txt
  $ cd sub
  $ yot commit -m checked 2>../err | sed "s|$T|T|"
  T/r
  check-in * on trunk (glob)
  $ cat ../err
  to err
  a.txt edited
  $ cd ..

A failing check refuses the commit and stores no check-in; so does one
killed by a signal, and one that writes more than 8 MiB.

  $ yot settings before-commit 'echo "lint: 2 problems"; exit 3' >/dev/null
  $ echo c >> a.txt
  $ BEFORE=$(seed record . branch trunk; yot status | grep checkout)
  $ yot commit -m refused
  lint: 2 problems
  yot commit: before-commit failed; nothing was committed
  [1]
  $ yot settings before-commit 'kill -9 $$' >/dev/null
  $ yot commit -m refused
  yot commit: before-commit failed; nothing was committed
  [1]
  $ yot settings before-commit 'head -c 8388609 /dev/zero' >/dev/null
  $ yot commit -m refused
  yot commit: before-commit could not be run: head -c 8388609 /dev/zero
  [1]
  $ test "$(yot status | grep checkout)" = "$BEFORE" && echo still the parent
  still the parent

--no-checks skips it with a note.

  $ yot settings before-commit 'exit 1' >/dev/null
  $ yot commit -m skipped --no-checks >/dev/null
  yot commit: --no-checks: SKIPPING before-commit: exit 1
  a.txt edited
  $ yot settings before-commit '' >/dev/null

A versioned declaration runs only once accepted, and only while it reads
as accepted.

  $ mkdir .yot-settings
  $ echo 'echo versioned check ran' > .yot-settings/before-commit
  $ yot add -q .yot-settings/before-commit
  $ yot commit -m declared
  yot commit: this repository ships a before-commit check that has not been accepted here:
    echo versioned check ran
  read it, then run 'yot trust --yes' to accept it (or 'yot commit --no-checks' to skip once)
  [1]
  $ yot trust --yes >/dev/null
  $ yot commit -m declared
  versioned check ran
  check-in * on trunk (glob)
  .yot-settings/before-commit added
  $ echo 'echo edited check ran' > .yot-settings/before-commit
  $ yot commit -m edited
  yot commit: the before-commit check CHANGED since you accepted it:
    echo edited check ran
  re-read it, then run 'yot trust --yes' to accept the new text
  [1]
  $ yot trust --yes >/dev/null
  $ yot commit -q -m edited
  edited check ran
  $ yot rm -q .yot-settings/before-commit && rm -r .yot-settings
  $ yot commit -q -m 'no check'

A signer reached through a relative path, for a checkout whose path holds
quotes and shell syntax: the paths reach it as arguments, so it signs and
nothing else runs.

  $ cd ..
  $ mkdir "it's; touch PWNED; '" && cd "it's; touch PWNED; '"
  $ cat > sign.sh <<'SH'
  > #!/bin/sh
  > # standard form: OUTFILE INFILE
  > { printf -- '-----BEGIN PGP SIGNED MESSAGE-----\nHash: FAKE\n\n'
  >   cat "$2"
  >   printf -- '-----BEGIN PGP SIGNATURE-----\nfake\n-----END PGP SIGNATURE-----\n'; } > "$1"
  > SH
  $ chmod +x sign.sh
  $ yot init -q w && cd w
  $ echo a > a.txt && yot add -q a.txt
  $ export YOT_PGP_COMMAND=../sign.sh
  $ NAME=$(yot commit -m signed --sign 2>/dev/null | cut -d' ' -f2)
  $ seed show . $NAME | sed -n '1,3p;$p'
  -----BEGIN PGP SIGNED MESSAGE-----
  Hash: FAKE
  
  -----END PGP SIGNATURE-----
  $ seed show . $NAME | grep -c '^[A-Z] '
  8
  $ yot status | grep comment
  comment:      signed (user: alice)
  $ ls -a | grep yot-tmp
  [1]
  $ find "$T" -name PWNED
  $ cd "$T"

Signing failures refuse the commit with one text and leave no exchange
file: a signer that alters the text, one that writes nothing, one that
fails, the off words and an empty command.

  $ cd r
  $ echo d >> a.txt
  $ cat > ../alter.sh <<'SH'
  > #!/bin/sh
  > { printf -- '-----BEGIN PGP SIGNED MESSAGE-----\n\n'; sed 's/^C /C x/' "$2"
  >   printf -- '-----BEGIN PGP SIGNATURE-----\n'; } > "$1"
  > SH
  $ chmod +x ../alter.sh
  $ for cmd in ../alter.sh true false off NO ''; do
  >   YOT_PGP_COMMAND=$cmd yot commit -m x --sign; echo "[$?]"
  > done
  yot commit: --sign failed: the clearsign command errored or altered the manifest (set YOT_PGP_COMMAND to override 'gpg --clearsign')
  [1]
  yot commit: --sign failed: the clearsign command errored or altered the manifest (set YOT_PGP_COMMAND to override 'gpg --clearsign')
  [1]
  yot commit: --sign failed: the clearsign command errored or altered the manifest (set YOT_PGP_COMMAND to override 'gpg --clearsign')
  [1]
  yot commit: --sign failed: the clearsign command errored or altered the manifest (set YOT_PGP_COMMAND to override 'gpg --clearsign')
  [1]
  yot commit: --sign failed: the clearsign command errored or altered the manifest (set YOT_PGP_COMMAND to override 'gpg --clearsign')
  [1]
  yot commit: --sign failed: the clearsign command errored or altered the manifest (set YOT_PGP_COMMAND to override 'gpg --clearsign')
  [1]
  $ ls -a | grep yot-tmp
  [1]
  $ yot changes
  EDITED     a.txt
  $ unset YOT_PGP_COMMAND

The clearsign setting signs without --sign; the ssh form (a program whose
name begins with "ssh") writes INFILE.sig and the armor is put together.

  $ cat > ../ssh-keygen <<'SH'
  > #!/bin/sh
  > for in; do :; done
  > printf -- '-----BEGIN SSH SIGNATURE-----\nfake\n-----END SSH SIGNATURE-----\n' > "$in.sig"
  > SH
  $ chmod +x ../ssh-keygen
  $ yot settings clearsign on >/dev/null
  $ yot settings pgp-command "$T/ssh-keygen -Y sign -n file" >/dev/null
  $ NAME=$(yot commit -m 'ssh signed' 2>/dev/null | cut -d' ' -f2)
  $ seed show . $NAME | sed -n '1,3p;$p'
  -----BEGIN SSH SIGNED MESSAGE-----
  
  C ssh\ssigned
  -----END SSH SIGNATURE-----
  $ yot settings clearsign off >/dev/null
  $ echo e >> a.txt
  $ NAME=$(yot commit -m plain 2>/dev/null | cut -d' ' -f2)
  $ seed show . $NAME | head -1
  C plain
