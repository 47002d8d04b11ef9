# Helpers of the 13-one-file-reads transcripts (sourced): the same history
# of edits, and digests of what cat, ls and the working tree give.
export USER=alice SOURCE_DATE_EPOCH=1700000000
unset VISUAL EDITOR
at() { SOURCE_DATE_EPOCH=$((1700000000 + $1)); export SOURCE_DATE_EPOCH; }
store() { tail -c +$((head + 1)) .yot | md5sum | cut -c1-32; }
versions() { yot timeline -r -F oneline | awk '{print $1}'; }
names() { versions | tr '\n' ' '; echo; }
tree() { find . -type f ! -path './.yot*' | sort | xargs -d '\n' md5sum | md5sum | cut -c1-32; }
every() {  # every file of every check-in through cat, named by ls; with a
           # range of lines (sed's "FROM,TO") only those check-ins, oldest first
  for v in $(versions | sed -n "${1:-1,\$}p"); do
    yot ls $v | while IFS= read -r f; do
      printf '%s %s %s\n' "$v" "$f" "$(yot cat "$f" $v | md5sum | cut -c1-8)"
    done
  done | md5sum | cut -c1-32
}
history() {  # the same edits in the checkout of the current directory
  mkdir -p src/deep doc
  for i in 1 2 3 4 5 6; do printf 'line %s\n' $i > src/f$i.c; done
  printf 'x\000y' > doc/blob.bin
  echo top > a.txt && echo 'blanks in name' > 'doc/a b.txt' && echo deep > src/deep/z.txt
  at 1 && yot add -q . && yot commit -q -m one
  echo two >> a.txt && echo more >> src/f3.c
  at 2 && yot commit -q -m two
  yot-test-seed deltas .
  echo three >> a.txt && yot rm -q src/f5.c && rm -f src/f5.c && echo new > src/new.c && yot add -q src/new.c
  at 3 && yot commit -q -m three
  yot mv src/f6.c src/moved.c >/dev/null && chmod +x src/f1.c && printf 'three\n' > a.txt
  at 4 && yot commit -q -m four
  echo again >> 'doc/a b.txt' && echo five >> a.txt
  at 5 && yot commit -q -m five
  printf 'top\nfive\nsix\n' > a.txt
  at 6 && yot commit -q -m six
}
