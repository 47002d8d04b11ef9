tarball and zip: one check-in with long, non-ASCII and deep names, an
executable, links and an empty file, unpacked by GNU tar, bsdtar, Info-ZIP
unzip and Python's tarfile and zipfile, each giving back the check-in's
bytes, modes and link targets; the archives are the same bytes on every
run, in any time zone, locale and umask.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000
  $ unset VISUAL EDITOR
  $ yot init r >/dev/null
  $ cd r
  $ L1=$(printf 'a%.0s' $(seq 100)); L2=$(printf 'b%.0s' $(seq 100)); L3=$(printf 'c%.0s' $(seq 80))
  $ M1=$(printf 'm%.0s' $(seq 60)); M2=$(printf 'n%.0s' $(seq 60))
  $ mkdir -p "$L1/$L2" "$M1" deep/a/b/c/d/e/f/g "café"
  $ printf 'over 256 bytes\n' > "$L1/$L2/$L3.txt"
  $ printf 'over 100 bytes\n' > "$M1/$M2.txt"
  $ printf 'deep\n' > deep/a/b/c/d/e/f/g/file.txt
  $ printf 'non-ASCII\n' > "café/naïve-日本.txt"
  $ printf '#!/bin/sh\necho hi\n' > run.sh; chmod +x run.sh
  $ : > empty.txt
  $ ln -s deep/a/b/c/d/e/f/g/file.txt inner-link
  $ ln -s /tmp/yot-archive-outside-$$ abs-link
  $ ln -s ../../outside-$$ up-link
  $ find . -path ./.yot\* -prune -o ! -type d -print | sed 's#^\./##' | yot-test-seed track . -
  $ yot-test-seed commit . --date 2023-11-14T22:13:20 --comment fixture >/dev/null
  $ yot ls | awk '{ print length($0) }' | sort -n | tail -1
  286

What the check-in holds, as the unpacked trees are compared with it:
content name, permission and path.

  $ yot ls --long | awk '{ print $1, $3, substr($0, index($0, $5)) }' > ../want
  $ wc -l < ../want
  9
  $ cat > ../tree.py <<'PY'
  > import hashlib, os, stat, sys
  > root = sys.argv[1]
  > for d, dirs, files in os.walk(root):
  >     for f in files + [x for x in dirs if os.path.islink(os.path.join(d, x))]:
  >         p = os.path.join(d, f)
  >         st = os.lstat(p)
  >         if stat.S_ISLNK(st.st_mode):
  >             data, perm = os.readlink(p).encode(), "l"
  >         else:
  >             data = open(p, "rb").read()
  >             perm = {0o755: "x", 0o644: "-"}.get(stat.S_IMODE(st.st_mode), oct(st.st_mode))
  >         print(hashlib.sha3_256(data).hexdigest(), perm, os.path.relpath(p, root))
  > PY
  $ T=$(cd .. && pwd)
  $ tree() { python3 "$T/tree.py" "$1" | LC_ALL=C sort -k3 | cmp - "$T/want.sorted" && echo "$1: same"; }
  $ LC_ALL=C sort -k3 ../want > ../want.sorted

The tarball: GNU tar and bsdtar list it without a warning and unpack it to
the same tree.

  $ yot tarball tip ../rel-1.0.tar.gz
  $ cd ..
  $ tar -tvzf rel-1.0.tar.gz | awk '{ print $1, $2, $4, $5 }' | sort | uniq -c | sed 's/^ *//'
  5 -rw-r--r-- 0/0 2023-11-14 22:13
  1 -rwxr-xr-x 0/0 2023-11-14 22:13
  3 lrwxrwxrwx 0/0 2023-11-14 22:13
  $ tar -tzf rel-1.0.tar.gz | sed 's/[^/]*\//&\n/' | grep -c '^rel-1.0/$'
  9
  $ umask 022
  $ mkdir gnu bsd
  $ tar -xzf rel-1.0.tar.gz -C gnu && tree gnu/rel-1.0
  gnu/rel-1.0: same
  $ LC_ALL=C.UTF-8 bsdtar -xf rel-1.0.tar.gz -C bsd && tree bsd/rel-1.0
  bsd/rel-1.0: same
  $ python3 - rel-1.0.tar.gz <<'PY' | LC_ALL=C sort -k3 | cmp - want.sorted && echo tarfile: same
  > import hashlib, sys, tarfile
  > with tarfile.open(sys.argv[1], "r:gz") as t:
  >     for m in t.getmembers():
  >         assert m.uid == 0 and m.gid == 0 and m.uname == "" and m.gname == "" and m.mtime == 1700000000, m
  >         if m.issym():
  >             data, perm = m.linkname.encode(), "l"
  >         else:
  >             assert m.isfile(), m
  >             data, perm = t.extractfile(m).read(), {0o755: "x", 0o644: "-"}[m.mode]
  >         assert m.name.startswith("rel-1.0/")
  >         print(hashlib.sha3_256(data).hexdigest(), perm, m.name[len("rel-1.0/"):])
  > PY
  tarfile: same

No link was followed and nothing landed outside the unpack directories.

  $ ls /tmp/yot-archive-outside-$$ outside-$$ 2>&1 | sed "s/$$/PID/"
  ls: cannot access '/tmp/yot-archive-outside-PID': No such file or directory
  ls: cannot access 'outside-PID': No such file or directory
  $ readlink gnu/rel-1.0/up-link bsd/rel-1.0/abs-link | sed "s/$$/PID/"
  ../../outside-PID
  /tmp/yot-archive-outside-PID

The gzip header carries no time; the stream checks.

  $ head -c 10 rel-1.0.tar.gz | od -An -tx1
   1f 8b 08 00 00 00 00 00 00 03
  $ gzip -t rel-1.0.tar.gz && echo ok
  ok

The zip: Info-ZIP unzip tests and lists it without a warning; unzip and
bsdtar unpack it to the same tree, and Python's zipfile reads the same
bytes with the modes from the external attributes.

  $ (cd r && yot zip tip ../rel-1.0.zip)
  $ unzip -tq rel-1.0.zip
  No errors detected in compressed data of rel-1.0.zip.
  $ unzip -l rel-1.0.zip 2>&1 | grep -ci warning
  0
  [1]
  $ mkdir uz bz
  $ unzip -q rel-1.0.zip -d uz && tree uz/rel-1.0
  uz/rel-1.0: same
  $ LC_ALL=C.UTF-8 bsdtar -xf rel-1.0.zip -C bz && tree bz/rel-1.0
  bz/rel-1.0: same
  $ python3 - rel-1.0.zip <<'PY' | LC_ALL=C sort -k3 | cmp - want.sorted && echo zipfile: same
  > import hashlib, stat, sys, zipfile
  > with zipfile.ZipFile(sys.argv[1]) as z:
  >     for i in z.infolist():
  >         mode = i.external_attr >> 16
  >         perm = "l" if stat.S_ISLNK(mode) else {0o100755: "x", 0o100644: "-"}[mode]
  >         assert i.date_time == (2023, 11, 14, 22, 13, 20), i.date_time
  >         assert i.flag_bits & 0x800 and i.create_system == 3
  >         print(hashlib.sha3_256(z.read(i)).hexdigest(), perm, i.filename[len("rel-1.0/"):])
  > PY
  zipfile: same

Reproducible: another run, and a run under another time zone, locale and
umask, give the same bytes; so does a bare store named with -R.

  $ cd r
  $ yot tarball tip ../again.tar.gz --name rel-1.0 && yot zip tip ../again.zip --name rel-1.0
  $ (umask 077; export TZ=Asia/Tokyo LC_ALL=C.UTF-8 LANG=C.UTF-8; yot tarball tip ../tz.tar.gz --name=rel-1.0 && TZ=America/Los_Angeles LC_ALL=C yot zip tip ../tz.zip --name=rel-1.0)
  $ cd ..
  $ mkdir bare && cp r/.yot bare/
  $ SOURCE_DATE_EPOCH=1 yot tarball -R bare tip bare.tar.gz --name rel-1.0 && yot zip -R bare/.yot tip bare.zip --name=rel-1.0
  $ for f in again.tar.gz tz.tar.gz bare.tar.gz; do cmp rel-1.0.tar.gz $f; done
  $ for f in again.zip tz.zip bare.zip; do cmp rel-1.0.zip $f; done
  $ ls -l again.tar.gz tz.tar.gz | cut -c1-10
  -rw-r--r--
  -rw-------

An existing output is replaced whole and keeps its permission bits; the
temporary is gone; the output may be a FIFO, read as it is written.

  $ chmod 640 again.zip && (cd r && yot zip tip ../again.zip --name rel-1.0) && cmp rel-1.0.zip again.zip && ls -l again.zip | cut -c1-10
  -rw-r-----
  $ ls -a | grep -c tmp
  0
  [1]
  $ mkfifo pipe
  $ cat pipe > piped.tar.gz & reader=$!
  $ (cd r && yot tarball tip ../pipe --name rel-1.0); wait $reader; cmp piped.tar.gz rel-1.0.tar.gz && echo piped
  piped
  $ (cd r && yot tarball tip /dev/stdout --name rel-1.0) | cmp - rel-1.0.tar.gz && echo stdout
  stdout
  $ echo head > log && (cd r && yot tarball tip /dev/stdout --name rel-1.0 >> ../log) && tail -c +6 log | cmp - rel-1.0.tar.gz && head -1 log
  head
  $ cp rel-1.0.zip target.zip && ln -s target.zip via-link.zip
  $ (cd r && yot zip tip ../via-link.zip --name x) && test -L via-link.zip && unzip -Z1 target.zip | head -1 | cut -c1-10
  x/aaaaaaaa

Members are in the check-in's name order; --list previews them.

  $ (cd r && yot zip --list tip) | sed 's/^[0-9a-f]\{16\}\//ID\//' | cut -c1-40
  ID/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
  ID/abs-link
  ID/café/naïve-日本.txt
  ID/deep/a/b/c/d/e/f/g/file.txt
  ID/empty.txt
  ID/inner-link
  ID/mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm
  ID/run.sh
  ID/up-link
  $ unzip -Z1 rel-1.0.zip | cut -c1-40 | cmp - <(cd r && yot zip --list tip x.zip --name rel-1.0 | cut -c1-40) && echo same order
  same order
