The submanifest verb: its usage errors, show, enable, disable and retune
on repositories with no check-in, one check-in and a tree-shaped history,
and analyze over name lists.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000
  $ unset VISUAL EDITOR
  $ seed() { yot-test-seed "$@"; }

Outside a checkout, and the usage errors.

  $ yot submanifest
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
  $ yot submanifest enable --k 300
  yot submanifest: --k wants an integer 1..12 (got '300')
  try 'yot submanifest --help'
  [2]
  $ yot submanifest enable --k
  yot submanifest: --k wants an integer 1..12 (got '--k')
  try 'yot submanifest --help'
  [2]
  $ yot submanifest retune --k five
  yot submanifest: --k wants an integer 1..12 (got 'five')
  try 'yot submanifest --help'
  [2]
  $ yot submanifest analyze --names
  yot submanifest: --names wants a path
  try 'yot submanifest --help'
  [2]
  $ yot submanifest show --bogus
  yot submanifest: unknown option '--bogus'
  try 'yot submanifest --help'
  [2]
  $ yot submanifest bogus
  yot submanifest: unexpected argument 'bogus'
  try 'yot submanifest --help'
  [2]
  $ yot submanifest show extra
  yot submanifest: unexpected argument 'extra'
  try 'yot submanifest --help'
  [2]
  $ yot submanifest bogus --help | head -1
  usage: yot submanifest [show | enable [--k N] | disable | retune --k N |
  $ yot submanifest convert --help | head -1
  usage: yot submanifest [show | enable [--k N] | disable | retune --k N |
  $ yot submanifest -R . show
  yot submanifest: -R/--repo works with 'analyze' only; settings live in the repository the checkout names
  [1]
  $ yot submanifest enable --replay-all
  yot submanifest: --replay-all is an 'analyze' option
  [2]
  $ yot submanifest analyze --names names.txt
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]

A repository without a check-in: the settings show, and nothing can be
selected from an empty history.

  $ yot init -q empty && cd empty
  $ yot submanifest
  enable-submanifests: off
  submanifest-k:       (not pinned)
  submanifest-auto-retune: off
  seen-submanifest:    no
  commits emit: flat manifests
  
  scope: a CLONE adopts these settings from its origin (§6.3 project scope, over
  the sync §9.3 configuration exchange), so a fresh clone partitions the way this
  repository does. An EXISTING repository is not refreshed by a later pull or
  sync — change it here and on each peer. Repositories pinned differently still
  exchange artifacts correctly (§6.4) — they just stop sharing sub-manifests.
  $ yot submanifest enable
  yot submanifest: no check-in is open, so there is no file set to work from
  yot submanifest: no file set to select a partition parameter from — pin one explicitly with 'yot submanifest enable --k N'.
  [1]
  $ yot submanifest analyze
  yot submanifest: no check-in is open, so there is no file set to work from
  yot submanifest: analyze a name list instead with '--names PATH'
  [1]
  $ yot submanifest enable --k 13
  yot submanifest: k must be 1..12 (got 13)
  [1]
  $ yot submanifest enable --k 0
  yot submanifest: k must be 1..12 (got 0)
  [1]

An empty check-in holds no files to select from; one file is too few to
form a tree.

  $ yot commit -q -m empty --allow-empty
  $ yot submanifest enable
  yot submanifest: the current check-in holds no files, so there is nothing to
  select a partition parameter from — pin one with 'yot submanifest enable --k N'.
  [1]
  $ echo a > a && yot add -q a && yot commit -q -m one
  $ yot submanifest enable
  yot submanifest: no k partitions this repository's 1 names into a tree (§6.2 step 2),
  so no parameter can be selected — pin one with 'yot submanifest enable --k N' if you want one anyway.
  [1]
  $ cd ..

One check-in of 200 files: enable selects k from its file set.

  $ yot init -q one && cd one
  $ for i in $(seq 1 200); do echo $i > f$i.txt; done
  $ yot add -q . && yot commit -q -m files
  $ yot submanifest enable
  enable-submanifests: on (submanifest-k pinned to 3)
  existing check-ins stay flat; from the next commit, peers below Fossil 2.29 — every
  released fossil — receive nothing new from this repository. To re-mint the whole
  history as trees in a new repository: 'yot submanifest convert SRC DEST'.
  submanifest-k was selected by the §6.3 analysis over this check-in's 200 names;
  'yot submanifest analyze' shows the full table, 'retune --k N' moves the pin.
  
  WARNING: enabling sub-manifests makes this repository write tree manifests; from the first one, peers below Fossil 2.29 will be refused every S-bearing artifact rather than receive a converted or downgraded one, and disabling the setting later cannot retire the artifacts already written. While this specification is provisional a repository containing an S-bearing artifact must not be synchronized with any repository that is not itself a disposable test fixture.
  
  scope: a CLONE adopts these settings from its origin (§6.3 project scope, over
  the sync §9.3 configuration exchange), so a fresh clone partitions the way this
  repository does. An EXISTING repository is not refreshed by a later pull or
  sync — change it here and on each peer. Repositories pinned differently still
  exchange artifacts correctly (§6.4) — they just stop sharing sub-manifests.
  $ yot submanifest show | sed -n '1,5p'
  enable-submanifests: on
  submanifest-k:       3
  submanifest-auto-retune: off
  seen-submanifest:    no
  commits emit: tree manifests, partitioned at k=3

The enable pinned this file set's shape as settled: the next commit of the
same shape weighs nothing and says nothing.

  $ echo changed > f1.txt
  $ yot commit -q -m tree
  $ yot submanifest show | sed -n '4p'
  seen-submanifest:    yes (this repository holds S-bearing artifacts)

A pinned k stays: enable with another k is a re-tune, enable again keeps it.

  $ yot submanifest enable --k 5
  yot submanifest: k is already pinned to 3; changing it is a re-tune — use 'yot submanifest retune --k 5'
  [1]
  $ yot submanifest enable --k 3 | head -1
  enable-submanifests: on (submanifest-k pinned to 3)
  $ yot submanifest enable | sed -n '1p;5p'
  enable-submanifests: on (submanifest-k pinned to 3)
  
Retune: always with an explicit k.

  $ yot submanifest retune
  yot submanifest: retune needs an explicit value: 'yot submanifest retune --k N'.
  A re-tune is always manual; run 'yot submanifest analyze' first if you want the analyzed optimum.
  [1]
  $ yot submanifest retune --k 13
  yot submanifest: k must be 1..12 (got 13)
  [1]
  $ cp .yot ../before
  $ yot submanifest retune --k 3
  submanifest-k: already 3 — nothing to do
  $ cmp .yot ../before && echo unchanged
  unchanged
  $ yot submanifest retune --k 4
  submanifest-k: 3 -> 4
  note: the next commit shares no sub-manifest with its parent and rewrites every
  leaf, once. No history is rewritten and no reader behaves differently.
  $ yot submanifest show | sed -n '2p;5p'
  submanifest-k:       4
  commits emit: tree manifests, partitioned at k=4

Disable: the repository holds trees, which stay.

  $ yot submanifest disable
  enable-submanifests: off
  note: this repository already holds S-bearing artifacts. Disabling stops new
  tree manifests; it cannot retire the existing ones, and peers below Fossil
  2.29 are still refused every one of them.
  $ yot submanifest show | sed -n '1,2p;5p'
  enable-submanifests: off
  submanifest-k:       4
  commits emit: flat manifests

A re-tune with emission off prints no note.

  $ yot submanifest retune --k 6
  submanifest-k: 4 -> 6

A repository that never held a tree: disable says only that.

  $ cd ../empty && yot submanifest disable
  enable-submanifests: off
  $ cd ../one

Emission on with k 0 stored: flat manifests, and show says why.

  $ seed submanifest . on 0
  $ yot submanifest show | sed -n '2p;5p'
  submanifest-k:       (not pinned)
  commits emit: flat manifests — sub-manifests: pinned submanifest-k is out of range (0; must be 1..12)

A store that does not read.

  $ cp .yot ../good && echo damaged > .yot
  $ yot submanifest show
  yot submanifest: cannot read the repository
  [1]
  $ yot submanifest disable
  yot submanifest: cannot write the repository
  [1]
  $ yot submanifest retune --k 3
  yot submanifest: cannot read the repository
  [1]
  $ cp ../good .yot
  $ cd ..

Analyze over a name list: the table, the optimum and the prediction; a
name list has no history to replay. Carriage returns before the line
feeds and blank lines do not count.

  $ cd one
  $ printf 'n%05d\n' $(seq 1 4096) > ../names
  $ yot submanifest analyze --names ../names
  names: 4096
  
    k   leaves  depth   S-bytes  wmean-leaf     total   flat-F-bytes
    1     2084     11    154216       235.3  154451.3         303104
    2     1048      6     77552       495.5   78047.5         303104
    3      484      4     35816      1059.5   36875.5         303104
    4      225      2     16650      2262.1   18912.1         303104
    5      111      2      8214      4502.0   12716.0         303104
    6       56      1      4144      8188.7   12332.7         303104
    7       24      1      1776     19288.7   21064.7         303104
    8       14      1      1036     34554.7   35590.7         303104
    9        8      1       592     52684.3   53276.3         303104
   10        6      1       444     61602.6   62046.6         303104
   11        2      1       148    207401.1  207549.1         303104
   12    (flat: fewer than two groups, §6.2 step 2)         303104
  
  replay: unavailable with --names — a name list carries no commit history,
  and history is what decides whether enabling pays (see 'yot submanifest --help').
  
  analyzed optimum: k=6 (objective 12332.7)
  §6.5 prediction:  ~6.0 (half the base-2 log of 4096 names)
  
  Advisory only — any pinned k yields conforming artifacts (§6.3). Nothing was
  changed; move the pin with 'yot submanifest retune --k N' (§6.4, manual only).
  $ printf 'a\r\n\nb\r\n' > ../crlf
  $ yot submanifest analyze --names ../crlf --replay-all
  names: 2
  
    k   leaves  depth   S-bytes  wmean-leaf     total   flat-F-bytes
    1    (flat: fewer than two groups, §6.2 step 2)            138
    2    (flat: fewer than two groups, §6.2 step 2)            138
    3    (flat: fewer than two groups, §6.2 step 2)            138
    4    (flat: fewer than two groups, §6.2 step 2)            138
    5    (flat: fewer than two groups, §6.2 step 2)            138
    6    (flat: fewer than two groups, §6.2 step 2)            138
    7    (flat: fewer than two groups, §6.2 step 2)            138
    8    (flat: fewer than two groups, §6.2 step 2)            138
    9    (flat: fewer than two groups, §6.2 step 2)            138
   10    (flat: fewer than two groups, §6.2 step 2)            138
   11    (flat: fewer than two groups, §6.2 step 2)            138
   12    (flat: fewer than two groups, §6.2 step 2)            138
  
  replay: unavailable with --names — a name list carries no commit history,
  and history is what decides whether enabling pays (see 'yot submanifest --help').
  
  no k partitions this name set into a tree (§6.2 step 2) — commits stay flat at every k.
  $ printf 'b\na\n' > ../unsorted
  $ yot submanifest analyze --names ../unsorted
  yot submanifest: 'a' is not in canonical order after 'b' (the name list must be sorted, with no duplicates)
  [1]
  $ printf 'a\na\n' > ../twice
  $ yot submanifest analyze --names ../twice
  yot submanifest: 'a' is not in canonical order after 'a' (the name list must be sorted, with no duplicates)
  [1]
  $ printf '\n\r\n' > ../blank
  $ yot submanifest analyze --names ../blank
  yot submanifest: the name set is empty — nothing to analyze
  [1]
  $ yot submanifest analyze --names ../absent
  yot submanifest: cannot read '../absent'
  [1]
  $ cd ..

Analyze in a checkout whose history holds flat and tree-shaped check-ins
works on the current check-in's file set; with -R on the store alone it
takes the tip check-in.

  $ cd one
  $ yot submanifest analyze | sed -n '1,4p;15,17p'
  names: 200
  
    k   leaves  depth   S-bytes  wmean-leaf     total   flat-F-bytes
    1      101      7      7613       240.3    7853.3          15092
   12    (flat: fewer than two groups, §6.2 step 2)          15092
  
  analyzed optimum: k=3 (objective 2738.4)
  $ cd ..
  $ yot submanifest -R one analyze | sed -n '1,2p;$p'
  no checkout open — analyzing the tip check-in's file set
  names: 200
  changed; move the pin with 'yot submanifest retune --k N' (§6.4, manual only).

With one check-in the replay has too little history; with a few it
replays them at the optimum and its neighbours and gives a verdict.

  $ yot init -q single && cd single
  $ for i in $(seq 1 200); do echo $i > f$i.txt; done
  $ yot add -q . && yot commit -q -m files
  $ yot submanifest analyze | sed -n '/^analyzed/,$p'
  analyzed optimum: k=3 (objective 2738.4)
  §6.5 prediction:  ~3.8 (half the base-2 log of 200 names)
  
  replay: only 1 replayable commit(s) — too little history to measure; not evidence either way.
  
  Advisory only — any pinned k yields conforming artifacts (§6.3). Nothing was
  changed; move the pin with 'yot submanifest retune --k N' (§6.4, manual only).
  $ cd ..
  $ yot init -q few && cd few
  $ for i in $(seq 1 200); do echo $i > f$i.txt; done
  $ yot add -q . && yot commit -q -m files
  $ for i in 1 2 3 4 5; do echo $i >> f$i.txt; echo new > g$i.txt; yot add -q g$i.txt; yot commit -q -m c$i; done
  $ yot submanifest analyze | sed -n '/^analyzed/,$p'
  analyzed optimum: k=3 (objective 2725.4)
  §6.5 prediction:  ~3.8 (half the base-2 log of 205 names)
  
  replayed over the last 6 commits (this repository's own history):
  flat (actual):   store 9976 bytes, full-form 92687 bytes
  k=2   steady state: full-form  -83.7%, store  358.2%; bootstrap 18296 bytes, breakeven: never on store bytes
  k=3   steady state: full-form  -81.7%, store  196.7%; bootstrap 11632 bytes, breakeven: never on store bytes
  k=4   steady state: full-form  -72.2%, store  139.6%; bootstrap 9664 bytes, breakeven: never on store bytes
  verdict: k=2 — steady-state full-form -83.7% vs flat over this window.
  note: flat materialization averages 15 KB/commit — inside the format's design
  envelope, so the absolute saving is small; the real decision is the permanent
  compatibility spend, and that one is yours.
  
  Advisory only — any pinned k yields conforming artifacts (§6.3). Nothing was
  changed; move the pin with 'yot submanifest retune --k N' (§6.4, manual only).
  $ yot submanifest analyze --replay-all | sed -n '/^replayed/,/^verdict/p'
  replayed over the last 6 commits (this repository's own history):
  flat (actual):   store 9976 bytes, full-form 92687 bytes
  k=2   steady state: full-form  -83.7%, store  358.2%; bootstrap 18296 bytes, breakeven: never on store bytes
  k=3   steady state: full-form  -81.7%, store  196.7%; bootstrap 11632 bytes, breakeven: never on store bytes
  k=4   steady state: full-form  -72.2%, store  139.6%; bootstrap 9664 bytes, breakeven: never on store bytes
  verdict: k=2 — steady-state full-form -83.7% vs flat over this window.
  $ yot submanifest enable | head -2
  k=2 by replaying 6 commits (steady-state materialization -83.7% vs flat; snapshot optimum k=3).
  enable-submanifests: on (submanifest-k pinned to 2)
  $ for i in 6 7; do echo $i >> f$i.txt; yot commit -q -m c$i; done
  $ yot submanifest analyze | sed -n '/^replayed/,/^verdict/p'
  replayed over the last 8 commits (this repository's own history):
  flat (actual):   store 10624 bytes, full-form 93641 bytes
  k=2   steady state: full-form  -79.5%, store  295.1%; bootstrap 18296 bytes, breakeven: never on store bytes
  k=3   steady state: full-form  -75.1%, store  165.4%; bootstrap 11632 bytes, breakeven: never on store bytes
  k=4   steady state: full-form  -65.9%, store  108.4%; bootstrap 9664 bytes, breakeven: never on store bytes
  verdict: k=2 — steady-state full-form -79.5% vs flat over this window.
  $ cd ..
