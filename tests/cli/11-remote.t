The remote verb shows, sets and clears the one default remote.

  $ yot remote
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
  $ yot init -q r && cd r
  $ yot remote
  no remote set
  $ yot remote https://example.org/Project/Repo
  remote set to https://example.org/Project/Repo
  $ yot remote
  https://example.org/Project/Repo
  $ yot remote --unset
  remote cleared
  $ yot remote
  no remote set

A password in the URL is neither saved nor echoed; the user and "@" stay.

  $ yot remote https://alice:hunter2@example.org/r
  remote set to https://alice@example.org/r
  $ yot remote
  https://alice@example.org/r
  $ grep -c hunter2 .yot
  0
  [1]

No subcommands, and the scheme is compared byte for byte.

  $ yot remote list
  yot remote: 'list' is not an http:// or https:// URL
  yot remote: no subcommands: 'yot remote' shows the saved remote, 'yot remote URL' sets it, 'yot remote --unset' clears it
  [2]
  $ yot remote HTTPS://example.org/r
  yot remote: 'HTTPS://example.org/r' is not an http:// or https:// URL
  yot remote: no subcommands: 'yot remote' shows the saved remote, 'yot remote URL' sets it, 'yot remote --unset' clears it
  [2]
  $ yot remote --unset https://example.org/r
  yot remote: unexpected argument 'https://example.org/r'
  try 'yot remote --help'
  [2]
  $ yot remote https://a/ https://b/
  yot remote: unexpected argument 'https://b/'
  try 'yot remote --help'
  [2]
  $ yot remote --all
  yot remote: unknown option '--all'
  try 'yot remote --help'
  [2]
  $ yot remote -h list --bogus | head -1
  usage: yot remote [URL | --unset] [-R <path>] [-h|--help]
  $ yot remote
  https://alice@example.org/r

255 bytes are saved, 256 refused.

  $ u255="https://example.org/$(printf 'a%.0s' $(seq 235))"
  $ yot remote "$u255" | wc -c
  270
  $ yot remote | wc -c
  256
  $ yot remote "${u255}b"
  yot remote: URL too long (max 255 bytes)
  [1]
  $ yot remote | wc -c
  256

A bare repository named with -R.

  $ cd .. && yot remote -R r --unset && yot remote -R r
  remote cleared
  no remote set
  $ yot remote -R nowhere
  yot remote: no such repository: nowhere
  [1]
