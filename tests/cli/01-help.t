The help verb: the main usage, topics and the errors for other words.

  $ yot help | sed -n '5,6p;/^  submanifest/p;/^  checkpoint/p;/^  import-fossil/p'
  commands:
    init       create a new repository and checkout
    submanifest  tree-shaped manifests: show, enable, retune
    checkpoint   manage the rebuild checkpoint
    import-fossil  import a Fossil repository
  $ yot help | tail -10
    names       every accepted form of a check-in name, timestamps included
    sparse      sparse checkouts and sparse stores (--cone and friends)
    repo        reading a repository without a working tree (-R, --no-cache)
    exit-codes  the exit-status contract and its departures
    options     how options and operands are told apart ('--')
  
  aliases: ci/checkin \xe2\x86\x92 commit, co/checkout \xe2\x86\x92 update, changes \xe2\x86\x92 status, (esc)
    delete/forget/remove \xe2\x86\x92 rm, rename \xe2\x86\x92 mv, blame/praise \xe2\x86\x92 annotate, (esc)
    new \xe2\x86\x92 init. Any unambiguous prefix of a command also works (esc)
    (yot up, yot tim); an ambiguous one lists its candidates.
  $ yot help | sed -n '/^commands:/,/^$/p' | grep -c '^  [a-z]'
  61

Topics match exactly, never by prefix.

  $ yot help repo
  yot help repo \xe2\x80\x94 reading a repository without a working tree (esc)
  
  Read-only inspectors (log, timeline, leaves, branch, tag, info, ls,
  cat, artifact, annotate, frames, verify) and the sync family (pull,
  push, sync, remote \xe2\x80\x94 a bare mirror needs no working tree to talk to (esc)
  its peer) accept
  
    -R, --repo <path>
  
  naming the repository directly: <path> is the directory holding '.yot'
  or the '.yot' file itself. No working tree is required or consulted.
  Verbs that read or write a checkout have nowhere to apply the
  override and refuse it.
  
  Derived-state readers also accept --no-cache: bypass every derived
  sidecar (the cache AND the rebuild checkpoint) and re-derive from the
  full log, re-verifying whole-log integrity. The cache is refreshed as
  a side effect, so one --no-cache run also repairs a stale sidecar.
  $ yot help rep
  yot help: no command or topic named 'rep'
  run 'yot help' for the command and topic list
  [2]
  $ yot help exit-codes
  yot help exit-codes \xe2\x80\x94 the exit-status contract (esc)
  
  Every verb:
  
    0  success
    1  operational failure (not a repository, unreadable state, a
       refused action) \xe2\x80\x94 the diagnostic on stderr names it (esc)
    2  usage error (an unknown option or unexpected argument)
  
  Departures:
  
    frames  3 = the cursor is current, no new artifacts (the trailer is
               still emitted); 4 = the cursor is invalid after a store
               rewrite \xe2\x80\x94 re-read from --since=0 (esc)
  
  Success is silent where reasonable, diagnostics go to stderr, data to
  stdout \xe2\x80\x94 a script can consume stdout without filtering. (esc)
  $ yot help options | head -5
  yot help options \xe2\x80\x94 options, operands, and the end-of-options marker (esc)
  
  A token beginning with '-' is read as an option; a lone '-' and every
  other token is an operand. A bare '--' ends the options: every argument
  after it is an operand, even one that begins with '-'.
  $ yot help options | tail -5
  exit status:
    0  success
    1  operational failure (not a repository, unreadable state, a refused
       action) \xe2\x80\x94 the diagnostic on stderr names it (esc)
    2  usage error (an unknown option or unexpected argument)
  $ yot help names | head -1; yot help sparse | head -1
  yot help names \xe2\x80\x94 how a check-in name resolves (esc)
  yot help sparse \xe2\x80\x94 sparse checkouts and sparse stores (esc)

Ambiguous words, and the words version and help.

  $ yot help st
  yot help: ambiguous command 'st' (status, stat, stash); try statu, stat, or stas
  [2]
  $ yot help version | cmp - <(yot) && yot help help | cmp - <(yot)
  $ yot help nosuch more words
  yot help: no command or topic named 'nosuch'
  run 'yot help' for the command and topic list
  [2]

Verbs' help texts: by name, alias or prefix, and from the verb itself.

  $ yot help blame | head -1
  usage: yot annotate PATH [VERSION] [--full] [-n N] [-l]
  $ yot help ann | cmp - <(yot annotate --help)
  $ yot help ci | cmp - <(yot commit -h) && yot help comm | cmp - <(yot help commit)
  $ yot help amend | head -1
  yot amend NAME [--comment TEXT] [--user NAME] [--date ISO] [--branch NAME]
  $ yot init --help | head -1
  usage: yot init [-q|--quiet] [--] [directory]
  $ yot log -n 5 --help > /dev/null; echo $?
  0
  $ for v in $(yot help | sed -n '/^commands:/,/^$/p' | awk 'NF {print $1}' | grep -v -e commands: -e version -e help); do
  >   yot help "$v" | head -1 | grep -q -e "^usage: yot $v" -e "^yot $v" || echo "no help for $v"
  > done
  $ for v in wiki ticket forum technote attach; do yot help $v | head -1 | cut -c1-20; done
  usage: yot wiki comm
  usage: yot ticket ne
  usage: yot forum pos
  usage: yot technote 
  usage: yot attach ad
