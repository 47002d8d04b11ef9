Every member under .yot-cache carries the store's permission bits, whatever
the umask: the members hold what the store holds (tracked paths, inodes,
sizes, digests, the user table). A verb that writes a member is followed by
a walk over every file there; a file with other bits is printed.

  $ umask 022
  $ export USER=alice
  $ walk() {
  >   find .yot-cache -type f ! -perm "$1" -printf 'wrong %m %P\n' | sort
  >   test "$(find .yot-cache -type f | wc -l)" -gt 0 || echo "no members"
  > }
  $ verbs() {
  >   echo one > a.txt && yot add a.txt >/dev/null && yot commit -q -m one
  >   walk "$1"
  >   echo two >> a.txt && yot commit -q -m two
  >   walk "$1"
  >   yot status >/dev/null
  >   walk "$1"
  >   yot log trunk >/dev/null
  >   walk "$1"
  >   yot annotate a.txt >/dev/null
  >   walk "$1"
  >   yot update trunk >/dev/null 2>&1
  >   walk "$1"
  >   echo three >> a.txt && yot commit -q -m three && yot update trunk >/dev/null 2>&1
  >   walk "$1"
  >   test -f .yot-cache/vstat && echo "vstat written"
  > }

A store at 0600:

  $ yot init owner >/dev/null && cd owner
  $ stat -c %a .yot
  600
  $ verbs 600
  vstat written
  $ cd ..

A store at 0640, readable by its group:

  $ yot init group >/dev/null && cd group
  $ chmod 0640 .yot
  $ verbs 640
  vstat written
  $ cd ..
