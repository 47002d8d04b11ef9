The ui verb starts the front end on the checkout root and returns 0 only
when the front end exits 0.

  $ T=$PWD
  $ mkdir -p co/sub/deeper && touch co/.yot co/.yot-checkout
  $ cat > ok-kestle <<'SH'
  > #!/bin/sh
  > echo "kestle $*"
  > [ -z "$YOT_PASSWORD" ] || echo "password leaked"
  > exit 0
  > SH
  $ printf '#!/bin/sh\nexit 3\n' > three-kestle
  $ chmod +x ok-kestle three-kestle

  $ cd co/sub/deeper
  $ YOT_KESTLE=$T/ok-kestle YOT_PASSWORD=secret yot ui --port 9 -h | sed "s#$T#T#"
  kestle ui T/co --port 9 -h
  $ YOT_KESTLE=$T/three-kestle yot ui
  [1]
  $ YOT_KESTLE=$T/missing yot ui 2>&1 | sed "s#$T#T#"
  yot ui: 'T/missing' could not be started; the browser view is kestle's single-repository local mode
  install kestle (yot's web front end, distributed on its own) or set YOT_KESTLE to the binary
  meanwhile: 'yot diff --by' renders a side-by-side page and 'yot timeline -F html' renders the timeline
  $ YOT_KESTLE=$T/missing yot ui 2>/dev/null
  [1]
  $ PATH=/usr/bin:/bin $(which yot) ui 2>&1 | head -1
  yot ui: 'kestle' could not be started; the browser view is kestle's single-repository local mode

With PATH unset the front end is looked up on the system's default path,
never in the working directory.

  $ YOT=$(which yot)
  $ cp $T/ok-kestle kestle
  $ env -i $YOT ui 2>&1 | head -1
  yot ui: 'kestle' could not be started; the browser view is kestle's single-repository local mode
  $ rm kestle

Help only when it is the first argument.

  $ yot ui -h | head -1
  usage: yot ui [-h|--help] [KESTLE-ARGS...]

Outside a checkout.

  $ cd $T
  $ yot ui
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
  $ yot ui -R co
  yot ui: -R/--repo is not supported here; 'ui' works in a checkout, and -R/--repo names a repository with no working tree
  try 'yot ui --help'
  [2]

The nearest checkout file marks the checkout, even without a store beside
it: the front end is not pointed at an enclosing checkout.

  $ mkdir -p outer/inner && touch outer/.yot outer/.yot-checkout outer/inner/.yot-checkout
  $ cd outer/inner && YOT_KESTLE=$T/ok-kestle yot ui | sed "s#$T#T#"
  kestle ui T/outer/inner
