tarball and zip: what keeps a check-in out of an archive, the usage
errors, the choice of the top-level directory, and that a refused or
failed run leaves an existing output as it was and creates nothing.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000
  $ unset VISUAL EDITOR
  $ yot init r >/dev/null
  $ cd r
  $ mkdir src test
  $ printf 'int a;\n' > src/a.c; printf 'int t;\n' > test/a.c; printf 'read me\n' > README
  $ ln -s "$(printf 't%.0s' $(seq 101))" long-link
  $ yot-test-seed track . README src/a.c test/a.c long-link
  $ BASE=$(yot-test-seed commit . --date 2023-11-14T22:13:20 --comment base)
  $ yot zip $BASE ../good.zip && cp ../good.zip ../good.copy

Check-ins made by hand, as a peer could send them: F cards naming any
path, blobs the store may or may not hold.

  $ cat > ../mkci.py <<'PY'
  > import hashlib, sys
  > # mkci.py OUT PATH=CONTENT[=PERM]...: CONTENT is "@hex" for a blob named
  > # but not stored, else bytes stored beside the check-in (in OUT.blobs).
  > def esc(p):
  >     return p.replace("\\", "\\\\").replace(" ", "\\s").replace("\n", "\\n").replace("\0", "\\0")
  > out, cards, blobs = sys.argv[1], [], []
  > for spec in sys.argv[2:]:
  >     path, content, *perm = spec.split("=")
  >     path = path.replace("<NUL>", "\0").replace("<BS>", "\\")
  >     if content.startswith("@"):
  >         h = content[1:]
  >     else:
  >         data = content.replace("<NUL>", "\0").encode()
  >         h = hashlib.sha3_256(data).hexdigest()
  >         blobs.append(data)
  >     cards.append((path, h, perm))
  > t = "C handmade\nD 2023-11-14T22:13:20\n"
  > for path, h, perm in sorted(cards):
  >     t += "F %s %s%s\n" % (esc(path), h, " " + perm[0] if perm else "")
  > t += "U peer\n"
  > t += "Z " + hashlib.md5(t.encode()).hexdigest() + "\n"
  > open(out, "w").write(t)
  > for i, b in enumerate(blobs):
  >     open("%s.blob%d" % (out, i), "wb").write(b)
  > print(hashlib.sha3_256(t.encode()).hexdigest())
  > PY
  $ mkci() { local out=../ci.$RANDOM; local name; name=$(python3 ../mkci.py $out "$@"); yot-test-seed put . $out; for b in $out.blob*; do [ -e "$b" ] && yot-test-seed put . "$b"; done; echo $name; }
  $ H=$(python3 -c 'import hashlib; print(hashlib.sha3_256(b"x").hexdigest())')

Each refusal, for both verbs; nothing is created and an existing output
stays as it was.

  $ try() { for v in tarball zip; do yot $v "$@" ../out.$v; echo "[$?]"; test -e ../out.$v && echo "../out.$v created"; done; :; }
  $ try $(mkci ok=x "a<BS>..<BS>..<BS>x=x")
  yot tarball: the check-in names an unsafe path 'a\..\..\x'; refusing to archive it
  [1]
  yot zip: the check-in names an unsafe path 'a\..\..\x'; refusing to archive it
  [1]
  $ for p in 'a<NUL>b' '<BS>etc<BS>x' 'c:<BS>x'; do yot zip $(mkci ok=x "$p=x") ../out.zip; echo "[$?]"; done
  yot zip: the check-in names an unsafe path 'a\x00b'; refusing to archive it
  [1]
  yot zip: the check-in names an unsafe path '\etc\x'; refusing to archive it
  [1]
  yot zip: the check-in names an unsafe path 'c:\x'; refusing to archive it
  [1]
  $ ls ../out.zip
  ls: cannot access '../out.zip': No such file or directory
  [2]

A path with a line feed is admissible; it is shown escaped.

  $ yot zip --list $(mkci "$(printf 'a\nb')=x") --name t
  t/a\nb

Refused even when --exclude would leave the path out; so is a reserved
control path.

  $ yot tarball $(mkci ok=x "a<BS>b=x") ../good.zip --exclude 'a*'
  yot tarball: the check-in names an unsafe path 'a\b'; refusing to archive it
  [1]
  $ yot zip $(mkci ok=x ".yot-cache/x=x") ../good.zip --exclude '.yot-cache/*'
  yot zip: the check-in names a reserved control path '.yot-cache/x'; refusing to archive it
  [1]
  $ yot zip $(mkci ok=x "sub/.YOT=x") ../good.zip
  yot zip: the check-in names a reserved control path 'sub/.YOT'; refusing to archive it
  [1]
  $ yot zip $(mkci ok=x "$(printf 'p%.0s' $(seq 4097))=x") ../good.zip 2>&1 | cut -c1-30
  yot zip: path 'ppppppppppppppp
  $ cmp ../good.zip ../good.copy

A path that is both a file and a directory: a link and a file beneath it,
or a file and a file beneath it.

  $ try $(mkci "l=/tmp=l" "l/f=x")
  yot tarball: the check-in names 'l' both as a file and as a directory; refusing to archive it
  [1]
  yot zip: the check-in names 'l' both as a file and as a directory; refusing to archive it
  [1]
  $ yot zip $(mkci a=x a-b=x a/b=x) ../out.zip
  yot zip: the check-in names 'a' both as a file and as a directory; refusing to archive it
  [1]
  $ yot zip --list $(mkci a=x a-b=x a/b=x) --exclude a --name t
  t/a-b
  t/a/b

Link targets: empty or holding a NUL is refused; absolute and climbing
targets are content. A tar link target over 100 bytes is refused; zip
takes it.

  $ try $(mkci ok=x "l==l")
  yot tarball: 'l' has an unusable link target; refusing to archive it
  [1]
  yot zip: 'l' has an unusable link target; refusing to archive it
  [1]
  $ try $(mkci ok=x "l=a<NUL>b=l")
  yot tarball: 'l' has an unusable link target; refusing to archive it
  [1]
  yot zip: 'l' has an unusable link target; refusing to archive it
  [1]
  $ yot tarball $BASE ../out.tar.gz
  yot tarball: 'long-link' links to a target too long for tar
  [1]
  $ ls ../out.tar.gz
  ls: cannot access '../out.tar.gz': No such file or directory
  [2]
  $ yot tarball $BASE ../good.zip; echo "[$?]"; cmp ../good.zip ../good.copy
  yot tarball: 'long-link' links to a target too long for tar
  [1]
  $ yot tarball $BASE ../out.tar.gz --exclude long-link && tar -tzf ../out.tar.gz
  out/README
  out/src/a.c
  out/test/a.c

Content the store does not hold: 25 files named and not stored.

  $ set -- $(for i in $(seq 10 34); do echo "f$i=@$(printf '%064d' $i)"; done)
  $ try $(mkci ok=x "$@")
  yot tarball: this store does not hold every file in the check-in; refusing to write a partial archive
  yot tarball:   f10
  yot tarball:   f11
  yot tarball:   f12
  yot tarball:   f13
  yot tarball:   f14
  yot tarball:   f15
  yot tarball:   f16
  yot tarball:   f17
  yot tarball:   f18
  yot tarball:   f19
  yot tarball:   f20
  yot tarball:   f21
  yot tarball:   f22
  yot tarball:   f23
  yot tarball:   f24
  yot tarball:   f25
  yot tarball:   f26
  yot tarball:   f27
  yot tarball:   f28
  yot tarball:   f29
  yot tarball:   ... and 5 more
  yot tarball: widen the cone with 'yot cone add PATH' (which fetches), or archive from a dense store
  [1]
  yot zip: this store does not hold every file in the check-in; refusing to write a partial archive
  yot zip:   f10
  yot zip:   f11
  yot zip:   f12
  yot zip:   f13
  yot zip:   f14
  yot zip:   f15
  yot zip:   f16
  yot zip:   f17
  yot zip:   f18
  yot zip:   f19
  yot zip:   f20
  yot zip:   f21
  yot zip:   f22
  yot zip:   f23
  yot zip:   f24
  yot zip:   f25
  yot zip:   f26
  yot zip:   f27
  yot zip:   f28
  yot zip:   f29
  yot zip:   ... and 5 more
  yot zip: widen the cone with 'yot cone add PATH' (which fetches), or archive from a dense store
  [1]
  $ CI=$(mkci ok=x "$@"); yot zip $CI ../good.zip --include 'f1*' 2>&1 | tail -2; cmp ../good.zip ../good.copy
  yot zip:   f19
  yot zip: widen the cone with 'yot cone add PATH' (which fetches), or archive from a dense store
  $ yot zip $CI ../out.zip --include ok && unzip -Z1 ../out.zip
  out/ok

A failed run: content that cannot be read (stored bytes that are not what
their name says) ends the writer after the output was begun; the old
output stays, no temporary is left.

  $ BAD=$(python3 -c 'import hashlib; print(hashlib.sha3_256(b"y").hexdigest())')
  $ printf x > ../x.bin && yot-test-seed put . ../x.bin $BAD
  $ CI=$(mkci a=x "b=@$BAD" c=x)
  $ yot zip $CI ../good.zip; echo "[$?]"; cmp ../good.zip ../good.copy
  yot zip: cannot read repository: repository is corrupt
  [1]
  $ yot tarball $CI ../good.zip; echo "[$?]"; cmp ../good.zip ../good.copy
  yot tarball: cannot read repository: repository is corrupt
  [1]
  $ ls -a .. | grep -c tmp
  0
  [1]
  $ yot zip $CI ../nodir/out.zip
  yot zip: cannot create '../nodir/out.zip'
  [1]
  $ yot zip $CI ..
  yot zip: cannot create '..'
  [1]

A device is written in place; one that takes nothing fails the write.

  $ yot zip $BASE /dev/full
  yot zip: cannot write '/dev/full'
  [1]
  $ yot tarball $BASE /dev/full --exclude long-link
  yot tarball: cannot write '/dev/full'
  [1]

/dev/null and the empty path write nothing and read no blob.

  $ yot zip $CI /dev/null && yot tarball $CI "" && echo nothing
  nothing

Usage errors.

  $ yot tarball
  yot tarball: no check-in given
  try 'yot tarball --help'
  [2]
  $ yot zip $BASE
  yot zip: no file given
  try 'yot zip --help'
  [2]
  $ yot zip $BASE o.zip extra
  yot zip: unexpected argument 'extra'
  try 'yot zip --help'
  [2]
  $ yot zip $BASE o.zip --frob
  yot zip: unknown option '--frob'
  try 'yot zip --help'
  [2]
  $ yot zip $BASE o.zip --name a/b
  yot zip: --name must be a single directory name of at most 255 bytes
  [2]
  $ yot tarball $BASE o.tgz --name=$(printf 'n%.0s' $(seq 256))
  yot tarball: --name must be a single directory name of at most 255 bytes
  [2]
  $ yot tarball $BASE o.tgz --name ..
  yot tarball: --name must be a single directory name of at most 255 bytes
  [2]
  $ yot zip $BASE o.zip --name
  yot zip: option '--name' needs a non-empty value
  try 'yot zip --help'
  [2]
  $ yot zip $BASE o.zip --include=
  yot zip: option '--include' needs a non-empty value
  try 'yot zip --help'
  [2]
  $ yot zip $BASE o.zip --name a --name=b
  yot zip: option '--name' given more than once
  try 'yot zip --help'
  [2]
  $ yot zip --frob $BASE o.zip extra -h | head -1
  usage: yot zip VERSION [OUTPUTFILE] [--name DIR] [--include GLOBS]
  $ yot zip nosuch o.zip
  yot zip: check-in 'nosuch' not found
  [1]
  $ yot zip - o.zip
  yot zip: check-in '-' not found
  [1]
  $ ls o.zip o.tgz 2>&1 | wc -l
  2

Selection: exclude wins over include.

  $ yot zip --list $BASE --include '*.c' --exclude 'test/*' --name t
  t/src/a.c
  $ yot zip --list $BASE --include='*.c,README' --name t
  t/README
  t/src/a.c
  t/test/a.c

The top-level directory from OUTPUTFILE, else the short id.

  $ ID=$(echo $BASE | cut -c1-16)
  $ for o in release-1.2.tar.gz dist/Release.TGZ out.tar.bz2 x.7z .tar.gz /dev/null "" dir/ $(printf 'c%.0s' $(seq 256)); do yot tarball --list $BASE "$o" | head -1 | sed "s/^$ID/ID/"; done
  release-1.2/README
  Release/README
  out/README
  x.7z/README
  ID/README
  ID/README
  ID/README
  dir/README
  ID/README
  $ yot zip --list $BASE | head -1 | sed "s/^$ID/ID/"
  ID/README

An archive never lands on the store it reads, by its name or through a
link; the store is left byte for byte as it was.

  $ cd .. && cksum < r/.yot > before && ln -s r/.yot store-link
  $ yot zip -R r $BASE r/.yot; echo "exit $?"
  yot zip: 'r/.yot' is the repository's store; refusing to write over it
  exit 1
  $ (cd r && yot tarball $BASE ../store-link); echo "exit $?"
  yot tarball: '../store-link' is the repository's store; refusing to write over it
  exit 1
  $ cksum < r/.yot | cmp - before && cd r
