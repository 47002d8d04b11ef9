yot pull with a login against yot serve --user: where the password comes
from (YOT_PASSWORD, --password, the prompt on a terminal), the saved
login and the origin it answers for, and what is kept of it. Every server
is stopped by its pid, and nothing listens at the end.

  $ set -o pipefail
  $ unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY YOT_PASSWORD
  $ pids=""
  $ trap 'for p in $pids; do kill -9 $p 2>/dev/null; done' EXIT
  $ start() {
  >   d=$1; shift; rm -f "$d.err"; (cd "$d" && exec yot serve --port 0 "$@") 2>"$d.err" & pid=$!; pids="$pids $pid"
  >   for i in $(seq 400); do grep -qs listening "$d.err" && break; kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  >   port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/xfer.*/\1/p' "$d.err")
  > }
  $ P() { sed "s/127\.0\.0\.1:$port/127.0.0.1:P/g"; }
  $ login() { python3 "$TESTDIR/../tools/storedump.py" .yot | grep login_ | tail -2 | sed "s/'[0-9a-f]\{40\}'/SECRET40/"; }
  $ mode() { stat -c %a .yot; }

A served repository, and a client that starts as a copy of it (the same
project code, so the same derived secret).

  $ yot init -q a && cd a
  $ printf 'a1\n' > a.txt && yot-test-seed track . a.txt
  $ A1=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-01T09:00:00 --comment root)
  $ cd .. && cp -r a b
  $ cd a && printf 'a2\n' > a.txt
  $ A2=$(yot-test-seed commit . --branch trunk --user alice --date 2026-03-01T10:00:00 --comment second)
  $ cd ..
  $ YOT_PASSWORD=correct-horse-battery start a --user alice
  $ U=http://127.0.0.1:$port/

A wrong password is refused; nothing is saved.

  $ cd b && chmod 644 .yot
  $ YOT_PASSWORD=wrong-horse yot pull --user alice $U 2>&1 | P
  yot pull: the peer sent a fatal protocol error
  [1]
  $ login
    login_user ''
    login_secret_hex ''

With YOT_PASSWORD the pull logs in, saves the login (never the password)
and makes the store owner-only.

  $ YOT_PASSWORD=correct-horse-battery yot pull --user alice $U | P
  pull from http://127.0.0.1:P/: received 2 artifacts in 2 rounds
  $ login
    login_user 'alice'
    login_secret_hex SECRET40
  $ mode
  600
  $ grep -c correct-horse .yot
  0
  [1]

The saved login answers for the saved remote's origin only: a pull of the
same server through a recording proxy on another port carries no login
card. Named as the saved remote, the proxy sees the login.

  $ yot remote $U | P
  remote set to http://127.0.0.1:P/
  $ mkfifo pin && mkdir rec
  $ python3 "$TESTDIR/../tools/syncproxy.py" 127.0.0.1 $port rec < pin > proxy.out & proxy=$!; pids="$pids $proxy"
  $ exec 7>pin
  $ for i in $(seq 200); do grep -qs port proxy.out && break; sleep 0.05; done
  $ X=http://127.0.0.1:$(sed -n 's/^port //p' proxy.out)/
  $ logins() { python3 -c 'import sys,zlib
  > n = 0
  > for p in sys.argv[1:]:
  >     b = open(p, "rb").read()
  >     t = zlib.decompress(b[4:]) if len(b) > 4 else b""
  >     n += sum(1 for l in t.split(b"\n") if l.startswith(b"login "))
  > print("login cards:", n)' rec/*.req; rm -f rec/*; }
  $ yot pull $X | sed 's/127\.0\.0\.1:[0-9]*/127.0.0.1:X/'
  pull from http://127.0.0.1:X/: already in sync
  $ logins
  login cards: 0
  $ yot remote $X >/dev/null && yot pull | sed 's/127\.0\.0\.1:[0-9]*/127.0.0.1:X/'
  pull from http://127.0.0.1:X/: already in sync
  $ logins
  login cards: 1
  $ kill $proxy; exec 7>&-

--user and --password without a URL apply to the saved remote: a wrong
password there is refused, though a good login is saved.

  $ yot remote $U >/dev/null
  $ yot pull --user alice --password wrong-horse 2>&1 | P
  yot pull: the peer sent a fatal protocol error
  [1]
  $ yot pull | P
  pull from http://127.0.0.1:P/: already in sync

The prompt on a terminal: echo is off while the password is typed, a
trailing CR LF is not part of it, and the login is then saved.

  $ cd .. && cp -r a c && cd c && chmod 644 .yot
  $ python3 "$TESTDIR/../tools/ptyrun.py" --answer 'correct-horse-battery\r\n' -- yot pull --user alice $U | P | sed 's/round \([0-9]*\): [0-9]* bytes/round \1: N bytes/g'
  echo at prompt: off
  pull from http://127.0.0.1:P/: already in sync
  tty: 'Password for alice: \r\n\rround 1: N bytes received\r\n'
  exit 0
  $ login
    login_user 'alice'
    login_secret_hex SECRET40
  $ mode
  600

A lone line feed is no password; a signal while echo is off puts the
terminal back before it takes effect.

  $ python3 "$TESTDIR/../tools/ptyrun.py" --answer '\n' -- yot pull --user carol $U | P
  echo at prompt: off
  tty: "Password for carol: \r\nyot pull: no password for 'carol' (give --password, set YOT_PASSWORD, or run on a terminal)\r\n"
  exit 1
  $ for sig in SIGINT SIGTERM SIGHUP; do python3 "$TESTDIR/../tools/ptyrun.py" --signal $sig -- yot pull --user carol $U; done
  echo at prompt: off
  echo after: on
  tty: 'Password for carol: '
  signal SIGINT
  echo at prompt: off
  echo after: on
  tty: 'Password for carol: '
  signal SIGTERM
  echo at prompt: off
  echo after: on
  tty: 'Password for carol: '
  signal SIGHUP

SIGTSTP while echo is off: the terminal is put back while the process is
stopped, echo goes off again when it continues, and the answer typed then
is read as the password.

  $ python3 "$TESTDIR/../tools/ptyrun.py" --stop --answer 'correct-horse-battery\n' -- yot pull --user alice $U | P | sed 's/round \([0-9]*\): [0-9]* bytes/round \1: N bytes/g'
  echo while stopped: on
  echo after continue: off
  echo at prompt: off
  pull from http://127.0.0.1:P/: already in sync
  tty: 'Password for alice: \r\n\rround 1: N bytes received\r\n'
  exit 0

Without a terminal there is no prompt: a --user login fails, a URL login
goes on anonymously; the URL's password is never used or shown.

  $ yot pull --user carol $U < /dev/null 2>&1 | P
  yot pull: no password for 'carol' (give --password, set YOT_PASSWORD, or run on a terminal)
  [1]
  $ yot pull http://dave:in-url-secret@127.0.0.1:$port/ < /dev/null 2>err | P; cat err
  pull from http://dave@127.0.0.1:P/: already in sync
  yot: no password for 'dave' from the remote URL (set YOT_PASSWORD or pass --user/--password); continuing anonymously

--password is overwritten in the process's own argument list as soon as it
is copied: a pull held by a peer that never answers shows no password in
/proc/PID/cmdline.

  $ python3 -c 'import socket,time,sys
  > s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
  > print(s.getsockname()[1], flush=True); time.sleep(60)' > hold.port & hold=$!; pids="$pids $hold"
  $ for i in $(seq 200); do test -s hold.port && break; sleep 0.05; done
  $ yot pull --user alice --password correct-horse-battery http://127.0.0.1:$(cat hold.port)/ 2>/dev/null & puller=$!; pids="$pids $puller"
  $ for i in $(seq 400); do c=$(tr '\0' ' ' < /proc/$puller/cmdline); case $c in *correct-horse*) ;; "yot "*) break;; esac; sleep 0.05; done
  $ tr '\0' ' ' < /proc/$puller/cmdline | grep -c correct-horse
  0
  [1]
  $ tr '\0' ' ' < /proc/$puller/cmdline | sed 's/ *$//;s/127\.0\.0\.1:[0-9]*/127.0.0.1:H/'; echo
  yot pull --user alice --password                       http://127.0.0.1:H/
  $ kill $puller $hold; wait $puller $hold 2>/dev/null; true
