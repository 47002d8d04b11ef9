timeline: the check-ins newest first, in four layouts.

  $ . "$TESTDIR/13-history.sh"

The medium layout (the default): a header per UTC day, the checkout's
check-in marked, merges marked, tags with their "+" symbols, an amended
comment cut at its first line feed. B and C share a time: the timeline
order puts the one with the higher generation first, then the lower name.

  $ yot timeline | nm
  === Sat 2026-03-07 ===
  00:00:00 [P] *CURRENT* *MERGE* with a ghost (user: erin tags: trunk)
  === Fri 2026-03-06 ===
  08:00:00 [H] early child (user: alice tags: trunk)
  07:00:00 [G] late parent (user: alice tags: trunk)
  === Thu 2026-03-05 ===
  23:59:59 [E] amended comment (user: carol tags: trunk, v1)
  === Wed 2026-03-04 ===
  12:00:00 [M] *MERGE* merge feature (user: alice tags: trunk)
  00:00:00 [F] old idea (user: dave tags: old)
  === Tue 2026-03-03 ===
  08:30:00 [D] add c (user: bob tags: feature)
  === Mon 2026-03-02 ===
  10:00:00 [C] edit b (user: bob tags: feature)
  10:00:00 [B] edit a (user: alice tags: trunk)
  === Sun 2026-03-01 ===
  09:00:00 [A] root (user: alice tags: trunk)

The oneline layout, with and without the day of week.

  $ yot timeline -F oneline | nm
  M P  2026-03-07T00:00:00  trunk  with a ghost
    H  2026-03-06T08:00:00  trunk  early child
    G  2026-03-06T07:00:00  trunk  late parent
    E  2026-03-05T23:59:59  trunk  amended comment
  M M  2026-03-04T12:00:00  trunk  merge feature
    F  2026-03-04T00:00:00  old  old idea
    D  2026-03-03T08:30:00  feature  add c
    C  2026-03-02T10:00:00  feature  edit b
    B  2026-03-02T10:00:00  trunk  edit a
    A  2026-03-01T09:00:00  trunk  root
  $ yot timeline --oneline --weekday -n 2 | nm
  M P  Sat 2026-03-07T00:00:00  trunk  with a ghost
    H  Fri 2026-03-06T08:00:00  trunk  early child

The full layout lists changed files; -v adds them to any layout.

  $ yot timeline --full -n 4 | nm
  === Sat 2026-03-07 ===
  00:00:00 [P] *CURRENT* *MERGE* with a ghost (user: erin tags: trunk)
  === Fri 2026-03-06 ===
  08:00:00 [H] early child (user: alice tags: trunk)
     EDITED a.txt
     DELETED b.txt
  07:00:00 [G] late parent (user: alice tags: trunk)
     EDITED b.txt
  === Thu 2026-03-05 ===
  23:59:59 [E] amended comment (user: carol tags: trunk, v1)
  $ yot timeline -v --oneline -r -n 2 | nm
    A  2026-03-01T09:00:00  trunk  root
     ADDED a.txt
     ADDED b.txt
    B  2026-03-02T10:00:00  trunk  edit a
     EDITED a.txt

The html layout: escaped fields, the merge and current marks.

  $ yot timeline -F html | nm
  <!doctype html>
  <meta charset="utf-8">
  <title>yot timeline</title>
  <style>body{font:14px/1.4 system-ui,sans-serif;margin:1.5em}table.timeline{border-collapse:collapse}table.timeline td{padding:.2em .6em;vertical-align:top;border-bottom:1px solid #ddd}td.h{font-family:ui-monospace,monospace}tr.current td{background:#fff6d6}</style>
  <table class="timeline">
  <tr><th>check-in</th><th>when</th><th>branch</th><th>user</th><th>comment</th></tr>
  <tr class="current"><td class="h">P</td><td>2026-03-07T00:00:00</td><td>trunk</td><td>erin</td><td><b>merge</b> with a ghost</td></tr>
  <tr><td class="h">H</td><td>2026-03-06T08:00:00</td><td>trunk</td><td>alice</td><td>early child</td></tr>
  <tr><td class="h">G</td><td>2026-03-06T07:00:00</td><td>trunk</td><td>alice</td><td>late parent</td></tr>
  <tr><td class="h">E</td><td>2026-03-05T23:59:59</td><td>trunk</td><td>carol</td><td>amended comment</td></tr>
  <tr><td class="h">M</td><td>2026-03-04T12:00:00</td><td>trunk</td><td>alice</td><td><b>merge</b> merge feature</td></tr>
  <tr><td class="h">F</td><td>2026-03-04T00:00:00</td><td>old</td><td>dave</td><td>old idea</td></tr>
  <tr><td class="h">D</td><td>2026-03-03T08:30:00</td><td>feature</td><td>bob</td><td>add c</td></tr>
  <tr><td class="h">C</td><td>2026-03-02T10:00:00</td><td>feature</td><td>bob</td><td>edit b</td></tr>
  <tr><td class="h">B</td><td>2026-03-02T10:00:00</td><td>trunk</td><td>alice</td><td>edit a</td></tr>
  <tr><td class="h">A</td><td>2026-03-01T09:00:00</td><td>trunk</td><td>alice</td><td>root</td></tr>
  </table>

Filters and paging.

  $ yot timeline --oneline -b feature | nm
    D  2026-03-03T08:30:00  feature  add c
    C  2026-03-02T10:00:00  feature  edit b
  $ yot timeline --oneline -c | nm
  M P  2026-03-07T00:00:00  trunk  with a ghost
    H  2026-03-06T08:00:00  trunk  early child
    G  2026-03-06T07:00:00  trunk  late parent
    E  2026-03-05T23:59:59  trunk  amended comment
  M M  2026-03-04T12:00:00  trunk  merge feature
    B  2026-03-02T10:00:00  trunk  edit a
    A  2026-03-01T09:00:00  trunk  root
  $ yot timeline --oneline -c -b feature | nm
  M P  2026-03-07T00:00:00  trunk  with a ghost
    H  2026-03-06T08:00:00  trunk  early child
    G  2026-03-06T07:00:00  trunk  late parent
    E  2026-03-05T23:59:59  trunk  amended comment
  M M  2026-03-04T12:00:00  trunk  merge feature
    B  2026-03-02T10:00:00  trunk  edit a
    A  2026-03-01T09:00:00  trunk  root
  $ yot timeline --oneline -u bob | nm
    D  2026-03-03T08:30:00  feature  add c
    C  2026-03-02T10:00:00  feature  edit b
  $ yot timeline --oneline -p b.txt | nm
    H  2026-03-06T08:00:00  trunk  early child
    G  2026-03-06T07:00:00  trunk  late parent
  M M  2026-03-04T12:00:00  trunk  merge feature
    C  2026-03-02T10:00:00  feature  edit b
    A  2026-03-01T09:00:00  trunk  root
  $ yot timeline --oneline -n 3 --offset 2 | nm
    G  2026-03-06T07:00:00  trunk  late parent
    E  2026-03-05T23:59:59  trunk  amended comment
  M M  2026-03-04T12:00:00  trunk  merge feature
  $ yot timeline --oneline -r -n 2 --offset 1 | nm
    B  2026-03-02T10:00:00  trunk  edit a
    C  2026-03-02T10:00:00  feature  edit b
  $ yot timeline --oneline -n 0 --offset 0 | wc -l
  10
  $ yot timeline --oneline -p nowhere -F html | tail -1
  </table>

Through -R: no checkout, so nothing is current and -c fails.

  $ mkdir ../bare && cp .yot ../bare/
  $ yot timeline -R ../bare -n 2 | nm
  === Sat 2026-03-07 ===
  00:00:00 [P] *MERGE* with a ghost (user: erin tags: trunk)
  === Fri 2026-03-06 ===
  08:00:00 [H] early child (user: alice tags: trunk)
  $ yot timeline -R ../bare -c
  yot timeline: -c needs a checkout; name the branch with -b instead
  [1]
  $ cd ..

An empty repository.

  $ yot init e >/dev/null && cd e
  $ yot timeline
  $ yot timeline --oneline
  $ yot timeline --full
  $ yot timeline -F html | tail -2
  <tr><th>check-in</th><th>when</th><th>branch</th><th>user</th><th>comment</th></tr>
  </table>
  $ cd ../h

A user, branch or comment holding markup or control bytes: escaped in the
page, control bytes escaped everywhere.

  $ seed commit . --parent "$P" --branch 'b<r>' --user 'a<b>&"c' --comment "$(printf 'x < y & \x1b[1m "z"\nnext')" --date 2026-03-09T00:00:00 >/dev/null
  $ yot timeline -F html -n 1 | tail -2
  <tr class="current"><td class="h">7a4340fdf4</td><td>2026-03-09T00:00:00</td><td>b&lt;r&gt;</td><td>a&lt;b&gt;&amp;&quot;c</td><td>x &lt; y &amp; \x1b[1m &quot;z&quot;</td></tr>
  </table>
  $ yot timeline --oneline -n 1 | cut -c15-
    2026-03-09T00:00:00  b<r>  x < y & \x1b[1m "z"

Usage.

  $ yot timeline -n x
  yot timeline: invalid -n value 'x' (expected a whole number of entries, 0 for all)
  try 'yot timeline --help'
  [2]
  $ yot timeline --offset x
  yot timeline: invalid -n value 'x' (expected a whole number of entries, 0 for all)
  try 'yot timeline --help'
  [2]
  $ yot timeline -n
  yot timeline: unknown option '-n'
  try 'yot timeline --help'
  [2]
  $ yot timeline -F bogus
  yot timeline: unknown option 'bogus'
  try 'yot timeline --help'
  [2]
  $ yot timeline --html
  yot timeline: unknown option '--html'
  try 'yot timeline --help'
  [2]
  $ yot timeline word
  yot timeline: unexpected argument 'word'
  try 'yot timeline --help'
  [2]
  $ yot timeline --bogus --help | head -1
  usage: yot timeline [-n N] [--offset N] [-b BRANCH | -c] [-p PATH] [-u LOGIN]
  $ yot timeline -- --help
  yot timeline: unexpected argument '--help'
  try 'yot timeline --help'
  [2]
