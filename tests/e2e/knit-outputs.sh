# What a link leaves of its output and its inputs: a write that fails (a
# file-size limit, a full file system) is reported and leaves no partial
# output, no temporary and the earlier file as it was; an output that is one
# of the inputs, however the input was found, is refused and the input kept;
# a device or FIFO output is written in place, never removed and never made
# executable; a link of nothing writes a valid ELF file; --stats reports a
# size.
. "$(dirname "$0")/lib.bash"
need llvm-readelf

knit=$KAVO_BIN/knit
anvil=$KAVO_BIN/anvil
bale=$KAVO_BIN/bale
umask 022

mkdir fixtures
cd fixtures
printf '\t.text\n\t.globl _start\n_start:\tblr\n\t.data\n\t.space 2000\n' > x.s
printf '\t.text\n\t.globl _start\n_start:\tblr\n\t.data\n\t.space 200000\n' > big.s
printf '\t.text\n\t.globl _start\n_start:\tbl m1\n' > main.s
printf '\t.text\n\t.globl m1\nm1:\tblr\n' > m1.s
printf '\t.text\n\t.globl _start\n_start:\tbl nowhere\n' > undef.s
for s in x big main m1 undef; do "$anvil" -o $s.o $s.s; rm $s.s; done
"$bale" rcs libm1.a m1.o
"$bale" rcs empty.a
cp x.o keep.o
printf 'INPUT(keep.o)\n' > input.ld
printf 'GROUP(-lm1)\n' > group.ld
printf 'INPUT(x.o)\n' > script.ld
: > empty.ld
printf 'an earlier output\n' > old.out
chmod 600 old.out
ln -s old.out link.out
: > empty.out
ln -s empty.out through.out
cd ..

# entry NAME: the entry's name, type, mode and what it holds.
entry() {
  local kind
  kind=$(stat -c '%F %a' "$1")
  case $kind in
    regular*) echo "$1 $kind $(cksum < "$1")" ;;
    symbolic*) echo "$1 $kind -> $(readlink "$1")" ;;
    character* | block*) echo "$1 $kind $(stat -c '%t,%T' "$1")" ;;
    *) echo "$1 $kind" ;;
  esac
}
state() {
  local name
  for name in $(ls -A); do entry "$name"; done
}

# row NAME STATUS CHANGED MESSAGE COMMAND: runs COMMAND in a fresh copy of
# the fixtures (in $row_dir when it is set). The command must end with
# STATUS and print a line matching MESSAGE (an extended regular expression;
# knit named "knit") on standard error. The files named in CHANGED are new
# executables that llvm-readelf reads without a warning; every other file
# is as it was before, and none is added.
row() {
  local name=$1 status=$2 changed=$3 message=$4 command=$5
  local dir=${row_dir:-$KAVO_WORK/row-$name}
  mkdir -p "$dir"
  cp -a fixtures/. "$dir"
  [ -z "${prepare:-}" ] || (cd "$dir" && eval "$prepare")
  local before after expected got=0 file
  before=$(cd "$dir" && state)
  (cd "$dir" && eval "$command") > /dev/null 2> err.txt || got=$?
  expect_eq "$name: status" "$status" "$got"
  [ -z "$message" ] || sed "s|$knit|knit|g" err.txt | grep -Eq -- "$message" ||
    fail "$name: [$message] not in [$(cat err.txt)]"
  expected=$before
  for file in $changed; do
    expected=$(grep -v "^$file " <<< "$expected" || true)
    expected+=$'\n'"$file regular file 755"
  done
  after=$(cd "$dir" && state)
  for file in $changed; do
    after=$(sed -E "s/^($file regular file 755) .*/\1/" <<< "$after")
    expect_clean_dump "$name: $file" "$dir/$file"
  done
  expect_eq "$name: files afterwards" "$(sort <<< "$expected")" "$(sort <<< "$after")"
  find "$dir" -mindepth 1 -delete
}

# Writes that fail: the output is written when it is closed.
row size-limit 1 "" "^x.out: final close failed: File too large$" \
  "trap '' XFSZ; ulimit -f 1; \$knit -o x.out x.o"
row size-limit-existing 1 "" "^old.out: final close failed: File too large$" \
  "trap '' XFSZ; ulimit -f 1; \$knit -o old.out x.o"

# A small file system of our own, filled up; a large output fails while it
# is written, a small one when it is closed. It is mounted outside the work
# directory, so that a run killed before it unmounts cannot stop the next
# one from clearing that directory.
mnt=$(mktemp -d "${TMPDIR:-/tmp}/knit-outputs.XXXXXX")
if mount -t tmpfs -o size=1m tmpfs "$mnt" 2> /dev/null; then
  trap 'umount "$mnt" && rmdir "$mnt"' EXIT
  row_dir=$mnt prepare='cat /dev/zero > fill 2> /dev/null || true'
  row full-disk 1 "" "^x.out: final close failed: No space left on device$" \
    "\$knit -o x.out x.o"
  row full-disk-large 1 "" "^knit: final link failed: No space left on device$" \
    "\$knit -o old.out big.o"
  unset row_dir prepare
else
  rmdir "$mnt"
  echo "skipped: the full file system rows (a tmpfs cannot be mounted here)"
fi

# An output that is an input, found through -l, INPUT, GROUP or the script.
same="is the same as output file$"
row library 1 "" "^knit: input file \`./libm1.a' $same" "\$knit main.o -L. -lm1 -o libm1.a"
row script-input 1 "" "^knit: input file \`keep.o' $same" "\$knit input.ld -o keep.o"
row script-group 1 "" "^knit: input file \`./libm1.a' $same" \
  "\$knit main.o group.ld -L. -o libm1.a"
row script 1 "" "^knit: input file \`script.ld' $same" "\$knit -T script.ld -o script.ld"

# Devices and FIFOs are written in place and left as they are.
if mknod probe c 1 3 2> /dev/null; then
  rm probe
  prepare='mknod null c 1 3'
  row device-failed-link 1 "" "undefined reference to \`nowhere'" "\$knit undef.o -o null"
  row device 0 "" "" "\$knit x.o -o null"
  unset prepare
else
  echo "skipped: the device rows (mknod is not allowed here)"
fi
prepare='mkfifo fifo'
row fifo 1 "" "^knit: final link failed: Illegal seek$" "timeout 60 \$knit x.o -o fifo"
unset prepare

# A link of an empty script or an empty archive. The new file has the mode
# of a new executable; it replaces an earlier file, and the file a symbolic
# link leads to, whose link stays.
row empty-script 0 "empty.elf" "" "\$knit empty.ld -o empty.elf"
row empty-script-existing 0 "old.out" "" "\$knit empty.ld -o old.out"
row empty-archive-symlink 0 "old.out" "" "\$knit empty.a -o link.out"
row empty-archive-through-symlink 0 "empty.out" "" "\$knit empty.a -o through.out"

row stats 0 "stats.out" "^knit: data size [1-9][0-9]*$" "\$knit --stats -o stats.out x.o"
exit 0
