Clear-signing with the default command and a real gpg, in a throw-away
key ring; skipped where gpg is not installed.

  $ command -v gpg >/dev/null || exit 80
  $ export USER=alice SOURCE_DATE_EPOCH=1700000000 YOT_CONFIG=$PWD/global
  $ unset VISUAL EDITOR YOT_PGP_COMMAND
  $ export GNUPGHOME=$PWD/gnupg
  $ mkdir -m 700 gnupg
  $ gpg --batch --passphrase '' --quick-gen-key 'yot test <test@example.invalid>' ed25519 sign never 2>/dev/null
  $ yot init -q r && cd r
  $ echo a > a.txt && yot add -q a.txt
  $ NAME=$(yot commit -m 'signed by gpg' --sign 2>/dev/null | cut -d' ' -f2)
  $ yot-test-seed show . $NAME > ../stored
  $ head -1 ../stored
  -----BEGIN PGP SIGNED MESSAGE-----
  $ gpg --batch --verify ../stored 2>&1 | grep -c 'Good signature'
  1
  $ yot status | grep comment
  comment:      signed by gpg (user: alice)
  $ ls -a | grep yot-tmp
  [1]

A later check-in on a signed parent reads it through its armor.

  $ echo b >> a.txt
  $ yot commit -q -m after
  $ yot changes
  $ gpgconf --kill gpg-agent
