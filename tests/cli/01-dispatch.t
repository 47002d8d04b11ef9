Verb resolution, the repository override and the messages of the dispatch.

No arguments print the main usage and succeed; so do -h and --help alone.

  $ yot | head -3
  yot \xe2\x80\x94 a Fossil version-control system (esc)
  
  usage: yot <command> [args]
  $ yot > /dev/null; echo $?
  0
  $ yot -h | cmp - <(yot help) && yot --help | cmp - <(yot)

A closed pipe is a write error, not the end of the process.

  $ yot help | head -1 > /dev/null; echo "${PIPESTATUS[0]}"
  0

Ambiguous prefixes list their candidates with the shortest prefix of each.

  $ yot st
  yot: ambiguous command 'st' (status, stat, stash); try statu, stat, or stas
  [2]
  $ yot re
  yot: ambiguous command 're' (revert, redo, remote, remove, rename, rerere); try rev, red, remot, remov, ren, or rer
  [2]
  $ yot pr
  yot: ambiguous command 'pr' (precedent, praise); try pre or pra
  [2]
  $ yot import
  yot: ambiguous command 'import' (import-git, import-fossil); try import-g or import-f
  [2]

Unknown words, suggestions and lessons.

  $ yot Commit
  yot: unknown command 'Commit'
  did you mean 'commit'?
  try 'yot help' for the command list
  [2]
  $ yot xyz
  yot: unknown command 'xyz'
  try 'yot help' for the command list
  [2]
  $ yot ''
  yot: unknown command ''
  try 'yot help' for the command list
  [2]
  $ yot c
  yot: unknown command 'c'
  try 'yot help' for the command list
  [2]
  $ yot rebase
  yot: 'rebase' is not a yot command. yot history is immutable \xe2\x80\x94 check-ins are never rewritten. Record a new check-in that supersedes the old one, or merge instead. (esc)
  [2]
  $ yot fetch
  yot: 'fetch' is not a yot command. yot uses 'yot sync'; sync never discards artifacts and all history transfers both ways, so force-push does not exist.
  [2]
  $ yot Rebase 2>&1 | head -1
  yot: unknown command 'Rebase'
  $ yot -x
  yot: unknown command '-x'
  try 'yot help' for the command list
  [2]

The word -R in the verb position is an ordinary word that names no verb.

  $ yot -R x
  yot: unknown command '-R'
  try 'yot help' for the command list
  [2]

The override: missing, repeated and empty values, and verbs that refuse it.

  $ yot log -R
  yot log: unknown option '-R'
  try 'yot log --help'
  [2]
  $ yot log -R a -R b
  yot log: option '-R' given more than once
  try 'yot log --help'
  [2]
  $ yot log --repo ''
  yot log: option '--repo' needs a non-empty value
  try 'yot log --help'
  [2]
  $ yot commit -R x
  yot commit: -R/--repo is not supported here; 'commit' works in a checkout, and -R/--repo names a repository with no working tree
  try 'yot commit --help'
  [2]
  $ yot comm --repo x
  yot comm: -R/--repo is not supported here; 'comm' works in a checkout, and -R/--repo names a repository with no working tree
  try 'yot comm --help'
  [2]
  $ yot co -R x
  yot co: -R/--repo is not supported here; 'co' works in a checkout, and -R/--repo names a repository with no working tree
  try 'yot co --help'
  [2]
  $ yot nosuch -R x
  yot nosuch: -R/--repo is not supported here; 'nosuch' works in a checkout, and -R/--repo names a repository with no working tree
  try 'yot nosuch --help'
  [2]
  $ yot help -R x
  yot help: -R/--repo is not supported here; 'help' works in a checkout, and -R/--repo names a repository with no working tree
  try 'yot help --help'
  [2]

After a bare "--" the words go to the verb unchanged.

  $ yot init dd >/dev/null && (cd dd && yot log -- -R x)
  yot log: check-in '-R' not found
  [1]

The version.

  $ yot version extra words
  yot 0.1.0 (targets Fossil RFC rev 00)

The diagnostic counters follow every outcome, usage errors included, when
their variable is present, even empty.

  $ YOT_MANIFEST_READS= yot version
  yot 0.1.0 (targets Fossil RFC rev 00)
  manifest-reads: 0
  $ YOT_FILEINDEX_WALK=1 YOT_MANIFEST_READS=1 YOT_DERIVE_FOOTPRINT=1 YOT_PERSIST_WAITING=1 YOT_SYNC_STATS=1 yot nosuch
  yot: unknown command 'nosuch'
  try 'yot help' for the command list
  fileindex-walk: 0
  fileindex-subs: 0
  fileindex-unknown: none
  manifest-reads: 0
  derive-footprint: records=0 body-peak-capacity=0 hash=0 parent=0 tag=0 comment=0 user=0 path=0 filehash=0 state-records=0 state-comment=0 state-user=0
  persist-waiting-peak: 0 frames, 0 bytes
  sync-stats: 0 rounds, sent 0 bytes, received 0 bytes; cluster index 0 clusters, walked 0 rids
  [2]
  $ YOT_SYNC_STATS= yot log -R 2>&1
  yot log: unknown option '-R'
  try 'yot log --help'
  sync-stats: 0 rounds, sent 0 bytes, received 0 bytes; cluster index 0 clusters, walked 0 rids
  [2]
  $ YOT_SYNC_STATS= yot st 2>&1 >/dev/null | tail -1
  sync-stats: 0 rounds, sent 0 bytes, received 0 bytes; cluster index 0 clusters, walked 0 rids

The submanifest convert action is checked before the verb runs.

  $ yot submanifest convert
  yot submanifest convert: wants SRC (a flat yot store) and DEST (a directory to create)
  try 'yot submanifest --help'
  [2]
  $ yot submanifest convert src
  yot submanifest convert: wants DEST, the directory to create
  try 'yot submanifest --help'
  [2]
  $ yot submanifest convert src dest --replay-all
  yot submanifest convert: --names and --replay-all are 'analyze' options
  [2]

The HTTP client is loaded only by what talks to a peer: a command that
never does starts without it, and a URL given to a sync verb loads it.

  $ LD_DEBUG=libs yot help 2>&1 >/dev/null | grep -c 'libcurl'
  0
  [1]
  $ LD_DEBUG=libs yot clone http://127.0.0.1:1/ c 2>&1 | grep -c 'calling init: .*libcurl'
  1
