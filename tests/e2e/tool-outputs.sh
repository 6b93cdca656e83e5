# What anvil, recast, strip and bale leave behind when a write fails (a file
# size limit, a full file system), when a copy stops on a fatal error, and
# when they edit a file in place: each row runs one command in a fresh copy
# of the fixtures and compares its status, its messages and every file
# afterwards with a record taken before.
. "$(dirname "$0")/lib.bash"
need llvm-nm
# The messages begin with the bare program names.
PATH=$KAVO_BIN:$PATH

mkdir fixtures
(
  cd fixtures
  printf '\t.text\n\t.globl _start\n_start:\tblr\n\t.data\n\t.space 2000\n' > x.s
  anvil -o x.o x.s
  # Past the write-behind blocks: a full file system stops it halfway.
  printf '\t.data\n\t.space 200000\n' > big.s
  anvil -o big.o big.s
  # helper is needed by the relocation of main.
  printf '\t.text\n\t.globl main\nmain:\tbl helper\n\t.globl helper\nhelper:\tblr\n' > e.s
  anvil -o e.o e.s
  bale rc old.a x.o
  cp x.o real.o
  ln -s real.o link.o
  cp x.o one.o
  ln one.o two.o
  echo precious > keep.o
  head -c 100 x.o > cut.o
  # A device and a FIFO of our own are written where they are and never
  # replaced or removed; no device is made where mknod is refused.
  if mknod null c 1 3 2>/dev/null; then ln -s null null.o; fi
  mkfifo fifo
  # An earlier file that a failed extraction must leave.
  mkdir d
  echo precious > d/x.o
  # Outputs reached through symbolic links: the file at their end is
  # written, or created.
  ln -s made.o dangling.o
  : > empty.o
  ln -s empty.o to-empty.o
  mkdir fakedev
  ln -s /proc/self/fd/1 fakedev/stdout
  head -c 8192 /dev/zero > blob
  printf 'create new.a\naddmod x.o\nsave\nend\n' > new.mri
  # .rodata made allocated but not loaded lies below the loaded sections.
  printf '\t.text\n\t.globl _start\n_start:\tblr\n\t.section .rodata\n\t.long 1\n' > n.s
  anvil -o n.o n.s
  knit -o n.out n.o
)

# The state of a directory: every name with its kind, link count and mode,
# a symbolic link with its target, and a regular file with its contents.
# Two calls for all names: the table makes it twice a row.
state() {
  (cd "$1" && {
    find . -mindepth 1 \( -type l -printf '%p -> %l\n' \) -o \( -type d -printf '%p/\n' \) \
      -o -printf '%p %y %n %m\n'
    find . -type f -exec sha1sum {} + | sed -E 's/^([0-9a-f]+)  (.*)$/\2 sha1 \1/'
  } | LC_ALL=C sort)
}

# A small tmpfs for the rows on a full file system, when one can be
# mounted; it is unmounted whatever happens.
full=""
mkdir small-fs
if mount -t tmpfs -o size=512k tmpfs small-fs 2>/dev/null; then
  full=$PWD/small-fs
  trap 'umount "$full"' EXIT
else
  echo "skipped: the rows on a full file system (no tmpfs can be mounted here)"
fi

# A directory holding a copy of the fixtures, hard and symbolic links kept.
fresh_copy() {
  mkdir "$1"
  cp -a fixtures/. "$1"
}

# A second small tmpfs with room but few inodes, for the rows on a file
# system out of inodes.
few_inodes=""
mkdir few-inodes
if mount -t tmpfs -o size=4m,nr_inodes=400 tmpfs few-inodes 2>/dev/null; then
  few_inodes=$PWD/few-inodes
  trap '[ -z "$full" ] || umount "$full"; umount "$few_inodes"' EXIT
else
  echo "skipped: the rows on a file system out of inodes (no tmpfs can be mounted here)"
fi

# row WHERE STATUS MESSAGES COMMAND...: runs the command in a fresh copy of
# the fixtures, where WHERE is "limit" (a file size limit of 1024 bytes,
# SIGXFSZ ignored), "full" (a full file system), "full:SIZE" (SIZE left
# free, as truncate takes it), "inodes" (a file system with room but no
# inode left) or "plain". A failing row must leave every
# file as it was; STATUS 0 rows are checked by the caller. MESSAGES ending
# in "..." need only begin with the text before it.
rows=0
row() {
  local where=$1 status=$2 messages=$3 rc=0 dir
  shift 3
  rows=$((rows + 1))
  dir=$PWD/row$rows
  if [ "${where%:*}" == full ]; then
    [ -n "$full" ] || return 0
    dir=$full/row$rows
  elif [ "$where" == inodes ]; then
    [ -n "$few_inodes" ] || return 0
    dir=$few_inodes/row$rows
  fi
  fresh_copy "$dir"
  if [ "${where%:*}" == full ]; then
    dd if=/dev/zero of="$dir/filler" bs=4k 2>/dev/null || true
    [ "$where" == full ] || truncate -s "-${where#full:}" "$dir/filler"
  elif [ "$where" == inodes ]; then
    local i=0
    while { : > "$dir/empty$i"; } 2> /dev/null; do i=$((i + 1)); done
  fi
  state "$dir" > "row$rows.before"
  case $where in
    limit) (cd "$dir" && trap '' XFSZ && ulimit -f 1 && "$@") 2> "row$rows.err" || rc=$? ;;
    *) (cd "$dir" && "$@") 2> "row$rows.err" || rc=$? ;;
  esac
  expect_eq "row $rows ($where: $*): status" "$status" "$rc"
  local got
  got=$(cat "row$rows.err")
  [ "${messages%...}" == "$messages" ] || got=${got:0:${#messages}-3}...
  expect_eq "row $rows ($where: $*): messages" "$messages" "$got"
  if [ "$status" != 0 ]; then
    state "$dir" > "row$rows.after"
    cmp -s "row$rows.before" "row$rows.after" ||
      fail "row $rows ($where: $*): files changed: $(diff "row$rows.before" "row$rows.after")"
  fi
  [ "${where%:*}" != full ] && [ "$where" != inodes ] || rm -rf "$dir"
}

too_large="File too large"
row limit 1 "recast: y.o: $too_large"        recast x.o y.o
row limit 1 "recast: keep.o: $too_large"     recast x.o keep.o
row limit 1 "strip: x.o: $too_large"         strip x.o
row limit 1 "strip: link.o: $too_large"      strip link.o
row limit 1 "strip: one.o: $too_large"       strip one.o
row limit 1 "strip: keep.o: $too_large"      strip -o keep.o x.o
row limit 1 "recast: copy.a(x.o): $too_large" recast old.a copy.a
row limit 1 "recast: old.a(x.o): $too_large"  recast old.a
row limit 1 "bale: x.a: $too_large"          bale rcs x.a x.o
row limit 1 "bale: old.a: $too_large"        bale rcs old.a e.o
row limit 1 "ledger: old.a: $too_large"      ledger old.a
# A script's failure ends the librarian with its own status.
row limit 9 "bale: new.a: $too_large"        bash -c 'bale -M < new.mri'
row limit 1 "w.o: $too_large
x.s: Assembler messages:
x.s:5: FATAL: can't close w.o
: $too_large" anvil -o w.o x.s

no_space="No space left on device"
row full 1 "recast: y.o: $no_space"          recast x.o y.o
row full 1 "recast: y.o: $no_space"          recast big.o y.o
row full 1 "strip: big.o: $no_space"         strip -g big.o
row full 1 "strip: one.o: $no_space"         strip one.o
row full 1 "recast: copy.a(x.o): $no_space"  recast old.a copy.a
row full 1 "bale: x.a: $no_space"            bale rcs x.a x.o
row full 1 "bale: old.a: $no_space"          bale rcs old.a big.o
row full 9 "bale: new.a: $no_space"          bash -c 'bale -M < new.mri'
# Room for the grown copy, but not for writing it through the hard link as
# well: the linked file keeps its old contents.
row full:12k 1 "recast: one.o: simple_copy: $no_space" recast --add-section .big=blob one.o

# An extraction replaces the earlier file only with a complete member: a
# failed one leaves that file as it was. A short write keeps the system's
# reason.
row limit 1 "bale: x.o: $too_large"          bash -c 'cd d && bale x ../old.a'
row full 1 "bale: x.o: $no_space"            bash -c 'cd d && bale x ../old.a'
row limit 1 "bale: old.a: $too_large"        bale r old.a big.o
# A FIFO is written in place (where nothing can be sought) and stays.
row plain 1 "recast: fifo: Illegal seek"     recast x.o fifo

# An output reached through symbolic links: the file at their end gets the
# copy, the links stay, and a dangling link creates the file it names. A
# file with two links is written over, so that both names see the copy.
mkdir expected
(cd fixtures && recast x.o ../expected/x.o && recast -O binary x.o ../expected/x.bin &&
  strip -o ../expected/stripped.o x.o)
# written ROW-FILE EXPECTED LINK...: the row's file holds the expected
# bytes, and every link named is still a symbolic link.
written() {
  cmp -s "row$rows/$1" "expected/$2" || fail "row $rows: $1 does not hold $2"
  shift 2
  local link
  for link in "$@"; do
    [ -L "row$rows/$link" ] || fail "row $rows: the link $link was replaced"
  done
}
row plain 0 "" recast x.o dangling.o
written made.o x.o dangling.o
row plain 0 "" recast x.o to-empty.o
written empty.o x.o to-empty.o
row plain 0 "" strip -o link.o x.o
written real.o stripped.o link.o
row plain 0 "" bash -c 'recast -O binary x.o fakedev/stdout > out.bin'
written out.bin x.bin fakedev/stdout
row plain 0 "" bash -c 'recast -O binary x.o /proc/self/fd/1 > out.bin'
written out.bin x.bin
row plain 0 "" strip -o one.o x.o
written two.o stripped.o
expect_eq "row $rows: links of one.o" 2 "$(stat -c %h "row$rows/one.o")"

# A user who may not write the directory ro but owns the writable ro/out.o
# in it: the file is written in place (where a temporary cannot be made),
# an input is never written over while it is read, and a refusal names the
# directory. Run as nobody when we are root, else as ourselves with ro
# made read-only.
as_user=()
if [ "$(id -u)" != 0 ]; then
  as_user=(env)
elif command -v setpriv > /dev/null &&
  setpriv --reuid=65534 --regid=65534 --clear-groups test -r fixtures/x.o 2> /dev/null; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
# user_row STATUS MESSAGES COMMAND...: as row, in the directory described
# above; a row of status 0 must leave ro/out.o the stripped x.o, in place,
# and a failing one leave it as it was, or empty when user_row_out is
# "empty" (a failed output written in place).
user_row() {
  local status=$1 messages=$2 rc=0 dir
  shift 2
  rows=$((rows + 1))
  dir=$PWD/row$rows
  fresh_copy "$dir"
  mkdir "$dir/ro"
  cp "$dir/x.o" "$dir/ro/out.o"
  if [ "$(id -u)" == 0 ]; then chown 65534:65534 "$dir/ro/out.o"; else chmod 555 "$dir/ro"; fi
  local inode
  inode=$(stat -c %i "$dir/ro/out.o")
  state "$dir" | grep -v '^\./ro/out\.o ' > "row$rows.before"
  (cd "$dir" && "${as_user[@]}" "$@") 2> "row$rows.err" || rc=$?
  expect_eq "row $rows (user: $*): status" "$status" "$rc"
  expect_eq "row $rows (user: $*): messages" "$messages" "$(cat "row$rows.err")"
  if [ "$status" == 0 ]; then
    expect_eq "row $rows: ro/out.o written in place" "$inode" "$(stat -c %i "$dir/ro/out.o")"
    cmp -s "$dir/ro/out.o" expected/stripped.o || fail "row $rows: ro/out.o is not stripped"
  elif [ "${user_row_out:-}" == empty ]; then
    expect_eq "row $rows: ro/out.o cut, in place" "$inode 0" "$(stat -c '%i %s' "$dir/ro/out.o")"
  else
    cmp -s "$dir/ro/out.o" "$dir/x.o" || fail "row $rows: ro/out.o changed"
  fi
  state "$dir" | grep -v '^\./ro/out\.o ' > "row$rows.after"
  cmp -s "row$rows.before" "row$rows.after" ||
    fail "row $rows (user: $*): files changed: $(diff "row$rows.before" "row$rows.after")"
  chmod 755 "$dir/ro"
}
if [ ${#as_user[@]} != 0 ]; then
  user_row 0 "" strip -o ro/out.o x.o
  user_row 0 "" recast --strip-all x.o ro/out.o
  user_row 1 "recast: ro/new.o: ro: Permission denied" recast x.o ro/new.o
  user_row 1 "strip: ro/out.o: ro: Permission denied" strip ro/out.o
else
  echo "skipped: the rows of a read-only directory (no other user to run them as)"
fi

# A signal ends a long write: every tool removes its temporaries (and bale
# the archive it created empty), leaves the target as it was and dies by
# that signal. The long writes are a 1 GiB raw image of two sections far
# apart, and copies of a 1 GiB section or member.
# long_writes HI SIZE: in big/, h.elf, whose second section lies at address
# HI far from its code, and big.elf, which adds a section of SIZE bytes.
long_writes() {
  mkdir big
  (
    cd big
    printf '\t.text\n\t.globl _start\n_start:\tblr\n\t.section .hi,"a"\n\t.long 1\n' > h.s
    anvil -o h.o h.s
    printf 'SECTIONS { .text 0x1000 : { *(.text) } .hi %s : { *(.hi) } }\n' "$1" > h.ld
    knit -T h.ld -o h.elf h.o
    truncate -s "$2" blob
    recast --add-section .big=blob h.elf big.elf
  )
}
long_writes 0x40000000 1G
# signal_row SIGNAL COMMAND...: runs the command in a fresh copy of the
# fixtures with every signal's default action, and sends it SIGNAL once a
# temporary "stXXXXXX" exists; XFSZ comes from a file-size limit instead.
signal_row() {
  local signal=$1 rc=0 dir pid
  shift
  rows=$((rows + 1))
  dir=$PWD/row$rows
  fresh_copy "$dir"
  state "$dir" > "row$rows.before"
  if [ "$signal" == XFSZ ]; then
    (cd "$dir" && ulimit -f 1 && exec env --default-signal "$@") 2> "row$rows.err" || rc=$?
  else
    (cd "$dir" && exec env --default-signal "$@") 2> "row$rows.err" &
    pid=$!
    signal_at_temporary "$signal" $pid "$dir"
    wait $pid || rc=$?
  fi
  expect_eq "row $rows ($signal: $*): status" $((128 + $(kill -l "$signal"))) "$rc"
  expect_eq "row $rows ($signal: $*): messages" "" "$(cat "row$rows.err")"
  state "$dir" > "row$rows.after"
  cmp -s "row$rows.before" "row$rows.after" ||
    fail "row $rows ($signal: $*): files changed: $(diff "row$rows.before" "row$rows.after")"
  rm -rf "$dir"
}
if env --default-signal true 2> /dev/null; then
  signal_row INT recast -O binary --gap-fill 0xff ../big/h.elf keep.o
  signal_row TERM strip -o keep.o ../big/big.elf
  signal_row HUP bale rcs new.a ../big/blob
  signal_row INT bale rcs old.a ../big/blob
  signal_row XFSZ recast x.o keep.o
  signal_row XFSZ strip one.o
  signal_row XFSZ bale rcs new.a x.o
  signal_row XFSZ bale rcs dangling.o x.o
  signal_row XFSZ ledger old.a
  signal_row XFSZ recast old.a copy.a
  signal_row XFSZ bash -c 'exec bale -M < new.mri'
else
  echo "skipped: the signal rows (env cannot restore a signal's default action)"
fi
rm -rf big

# -p gives the output its input's times to the nanosecond, in place and
# under another name.
for output in x.o keep.o; do
  dir=nanoseconds-$output
  fresh_copy "$dir"
  touch -a -d '2001-02-03 04:05:06.123456789' "$dir/x.o"
  touch -m -d '2002-03-04 05:06:07.987654321' "$dir/x.o"
  (cd "$dir" && recast -p x.o $output)
  access=$(date -d '2001-02-03 04:05:06' +%s).123456789
  modification=$(date -d '2002-03-04 05:06:07' +%s).987654321
  expect_eq "-p to $output: times" "$access $modification" "$(stat -c '%.9X %.9Y' "$dir/$output")"
done

# A fatal error halfway through a copy touches neither the named output
# nor the input, and leaves no temporary file or directory.
endianness="recast: Unable to change endianness of input file(s)"
row plain 1 "$endianness" recast -O elf32-little x.o keep.o
row plain 1 "$endianness" recast -O elf32-little x.o
row plain 1 "$endianness" recast -O elf32-little old.a copy.a
row plain 1 "$endianness" recast -O elf32-little old.a
# A failed copy to a device leaves the link to it in place.
if [ -c fixtures/null ]; then
  row plain 1 "recast: cut.o: File truncated" recast cut.o null.o
else
  echo "skipped: the device rows (mknod is refused here)"
fi
# An in-place strip names the user's file, not its temporary one.
row plain 1 "TARN: e.o: symbol \`helper' required but not present
strip: e.o: No symbols" strip -N helper e.o
row plain 1 "TARN: a.srec: section \`.data' has addresses past 0xffffffff, which srec cannot hold
recast: a.srec: Bad value" recast -O srec --change-section-lma .data=0xffffff00 x.o a.srec
# A section below the lowest loaded one cannot be placed in a raw image.
row plain 1 "TARN: Warning: Writing section \`.rodata' to huge (ie negative) file offset 0xfffffffffe80008c.
TARN: n.bin: section \`.rodata' lies outside the file positions binary can hold
recast: n.bin: Bad value" recast -O binary --set-section-flags .rodata=alloc,contents \
  --change-section-address .rodata=0x100 n.out n.bin

# A copy to a device goes to the device.
if [ -c fixtures/null ]; then
  row plain 0 "" recast x.o null.o
  [ -L "row$rows/null.o" ] || fail "device output: the link was replaced"
  [ -c "row$rows/null" ] || fail "device output: the device was replaced"
fi

# -p gives a file reached through a symbolic link or a second hard link the
# times its input had before the copy read it.
for name in link.o one.o; do
  dir=dates-$name
  fresh_copy "$dir"
  touch -a -d '2001-02-03 04:05:06' "$dir/$name"
  touch -m -d '2002-03-04 05:06:07' "$dir/$name"
  (cd "$dir" && strip -p "$name")
  [ -L "$dir/link.o" ] || fail "-p $name: the symbolic link was replaced"
  expect_eq "-p $name: hard links" 2 "$(stat -c %h "$dir/two.o")"
  expect_eq "-p $name: times" \
    "$(date -d '2001-02-03 04:05:06' +%s) $(date -d '2002-03-04 05:06:07' +%s)" \
    "$(stat -L -c '%X %Y' "$dir/$name")"
  expect_eq "-p $name: symbols" "" "$(llvm-nm "$dir/$name" 2>/dev/null)"
done

# anvil's outputs: the object, the listing and the dependency file. None may
# be a file the run reads, a failed or interrupted run leaves every earlier
# file as it was and no temporary, and a device node or FIFO is written where
# it is and never removed.
(
  cd fixtures
  printf '\t.text\n\tbogus\n' > bad.s
  printf '\t.long 1\n' > inc.s
  printf '\t.text\n\t.include "inc.s"\n' > b.s
  printf '\t.data\n\t.incbin "blob"\n' > ib.s
  # A listing longer than the file size limit and than a page of room, of
  # an object within both.
  for i in $(seq 300); do printf '\t.byte %d\n' "$((i % 256))"; done > l.s
  # A rule longer than the limit, of an object within it: included files
  # with long names.
  stem=$(printf 'i%.0s' $(seq 200))
  for i in 1 2 3 4 5 6; do
    : > "$stem$i.s"
    printf '\t.include "%s"\n' "$stem$i.s"
  done > deps.s
)

same="is the same as output file"
row plain 1 "Assembler messages:
Fatal error: input file \`x.s' $same" anvil -o x.s x.s
row plain 1 "b.s: Assembler messages:
b.s:2: Fatal error: input file \`inc.s' $same" anvil -o inc.s b.s
row plain 1 "ib.s: Assembler messages:
ib.s:2: Fatal error: input file \`blob' $same" anvil -o blob ib.s
row plain 1 "Assembler messages:
Fatal error: input file \`x.s' $same" anvil -a=x.s -o w.o x.s
row plain 1 "b.s: Assembler messages:
b.s:2: Fatal error: input file \`inc.s' $same" anvil -a=inc.s -o w.o b.s
row plain 1 "ib.s: Assembler messages:
ib.s:2: Fatal error: input file \`blob' $same" anvil -a=blob -o w.o ib.s
row plain 1 "Assembler messages:
Fatal error: input file \`x.s' $same" anvil --MD x.s -o w.o x.s
row plain 1 "b.s: Assembler messages:
b.s:2: Fatal error: input file \`inc.s' $same" anvil --MD inc.s -o w.o b.s
row plain 1 "ib.s: Assembler messages:
ib.s:2: Fatal error: input file \`blob' $same" anvil --MD blob -o w.o ib.s
# Standard input is a source too.
row plain 1 "Assembler messages:
Fatal error: input file \`{standard input}' $same" bash -c 'anvil -o x.s < x.s'

# A failed assembly leaves the earlier object, a link to it, a device node
# and a FIFO (the run holds it open for reading, so that writing it does
# not wait for a reader; an object cannot be written to a pipe).
bogus="bad.s: Assembler messages:
bad.s:2: Error: Unrecognized opcode: \`bogus'"
row plain 1 "$bogus" anvil -o keep.o bad.s
row plain 1 "$bogus" anvil -o link.o bad.s
[ ! -c fixtures/null ] || row plain 1 "$bogus" anvil -o null bad.s
row plain 1 "$bogus
fifo: Illegal seek
bad.s:2: FATAL: can't close fifo
: Illegal seek" bash -c 'exec 3<> fifo; exec anvil -o fifo bad.s'

# Every output cut short by a file size limit or a full file system.
row limit 1 "keep.o: $too_large
x.s: Assembler messages:
x.s:5: FATAL: can't close keep.o
: $too_large" anvil -o keep.o x.s
row limit 1 "l.s: Assembler messages:
l.s:300: error closing list file: l.lst: $too_large" anvil -a=l.lst -o l.o l.s
row limit 1 "deps.s: Assembler messages:
deps.s:6: can't close \`d.d': $too_large" anvil --MD d.d -o d.o deps.s
row full 1 "big.s: Assembler messages:
big.s:2: Fatal error: cannot write to output file" anvil -o keep.o big.s
row full:4k 1 "l.s: Assembler messages:
l.s:300: error closing list file: l.lst: $no_space" anvil -a=l.lst -o l.o l.s
row full:4k 1 "deps.s: Assembler messages:
deps.s:6: can't close \`d.d': $no_space" anvil --MD d.d -o d.o deps.s

# A signal while the object is on its way: a file size limit, and a signal
# sent while the source is still read (the FIFO, which anvil holds open for
# writing as well, so that it never ends).
if env --default-signal true 2> /dev/null; then
  signal_row XFSZ anvil -o keep.o x.s
  for signal in INT TERM HUP; do
    signal_row $signal bash -c 'exec 3<> fifo; exec anvil -o keep.o < fifo'
  done
fi

# Outputs that succeed: an object through a symbolic link replaces the
# link's target, a dangling link gets its target, and a listing or a rule
# written to a device node or a FIFO leaves the node.
row plain 0 "" anvil -o link.o x.s
[ -L "row$rows/link.o" ] || fail "anvil through a link: the link was replaced"
cmp -s "row$rows/real.o" fixtures/x.o || fail "anvil through a link: the target is not the object"
row plain 0 "" anvil -o dangling.o x.s
[ -L "row$rows/dangling.o" ] || fail "anvil through a dangling link: the link was replaced"
cmp -s "row$rows/made.o" fixtures/x.o || fail "anvil through a dangling link: no object"
row plain 0 "" bash -c 'exec 3<> fifo; exec anvil -a=fifo --MD fifo -o w.o x.s > /dev/null'
[ -p "row$rows/fifo" ] || fail "anvil's listing and rule to a FIFO: the FIFO was replaced"
if [ -c fixtures/null ]; then
  row plain 0 "" anvil -a=null --MD null -o w.o x.s
  [ -c "row$rows/null" ] || fail "anvil's listing and rule to a device: the node was replaced"
fi
# No output is lost or replaced by a route the rule must refuse or take
# another way: a file system out of inodes, a directory behind a link, a
# standard output that is a deleted file, names holding "\" or ":", a
# target that cannot be renamed over, and signals (a core dump would be
# a file of its own).
ulimit -c 0
(
  cd fixtures
  mkdir dd
  ln -s dd L
  anvil -a=../expected/x.lst -o /dev/null x.s
)

# No temporary can be made for want of an inode: the earlier file is kept
# and the refusal names it and the directory.
no_inode="No space left on device"
row inodes 1 "knit: cannot open output file keep.o: .: $no_inode" knit -o keep.o cut.o
row inodes 1 "recast: keep.o: .: $no_inode"  recast big.o keep.o
row inodes 1 "Assembler messages:
FATAL: can't create keep.o: .: $no_inode" anvil -o keep.o bad.s

# A directory, even through a link, is never an output.
is_dir="Is a directory"
row plain 1 "Assembler messages:
FATAL: can't create L: $is_dir" anvil -o L x.s
row plain 1 "strip: L: $is_dir"              strip -o L x.o
row plain 1 "recast: L: $is_dir"             recast x.o L
row plain 1 "recast: L: $is_dir"             recast -O binary x.o L
# A standard output that is a deleted file is written through the link to
# it, which stays.
row plain 0 "" bash -c 'exec 1> gone.txt; echo x; rm gone.txt; exec recast -O binary x.o fakedev/stdout'
[ -L "row$rows/fakedev/stdout" ] || fail "row $rows: the link to standard output was replaced"

# Only "/" separates directories: the temporary goes beside the name.
row plain 0 "" anvil -o 'a\b.o' x.s
cmp -s 'row'$rows'/a\b.o' fixtures/x.o || fail "row $rows: no object a\\b.o"
row plain 0 "" anvil -a=c:l.lst -o c:x.o x.s
cmp -s "row$rows/c:x.o" fixtures/x.o || fail "row $rows: no object c:x.o"
[ -s "row$rows/c:l.lst" ] || fail "row $rows: no listing c:l.lst"
row plain 0 "" recast x.o 'q\r.o'
cmp -s 'row'$rows'/q\r.o' expected/x.o || fail "row $rows: no copy q\\r.o"

if [ ${#as_user[@]} != 0 ]; then
  # A failed object written in place is cut to nothing, and a refusal
  # names the output as well as the directory.
  user_row_out=empty user_row 1 "$bogus" anvil -o ro/out.o bad.s
  user_row 1 "bale: ro/new.a: ro: Permission denied" bale rcs ro/new.a x.o
  # Written in place over a longer file of other bytes, a raw image with a
  # gap is the one a new file gets, byte for byte.
  dir=$PWD/in-place-gap
  fresh_copy "$dir"
  (
    cd "$dir"
    printf 'SECTIONS { .text 0x1000 : { *(.text) } .data 0x300000 : { *(.data) } }\n' > gap.ld
    knit -T gap.ld -o gap.elf x.o
    recast -O binary gap.elf new.bin
    mkdir ro
    head -c 5000000 /dev/zero | tr '\0' '\377' > ro/out.bin
    if [ "$(id -u)" == 0 ]; then chown 65534 ro/out.bin; fi
    chmod 555 ro
    "${as_user[@]}" recast -O binary gap.elf ro/out.bin
    cmp -s new.bin ro/out.bin || fail "a raw image written in place differs from a new one"
    chmod 755 ro
  )
fi
if [ "$(id -u)" == 0 ]; then
  # An extracted member keeps the owner of the file it replaces.
  row plain 0 "" bash -c 'cd d && chown 65534 x.o && bale x ../old.a && test "$(stat -c %u x.o)" == 65534'
  cmp -s "row$rows/d/x.o" fixtures/x.o || fail "row $rows: x.o is not the member"
fi

# held_row KIND TARGET EXPECTED COMMAND...: a target that cannot be renamed
# over is written over in place. KIND "sticky": TARGET is a file of root's
# that anyone may write, in the sticky directory st, and the command runs
# as nobody; "bind": TARGET has the file mounted.o mounted on it. The
# command must succeed, TARGET (the mounted file) then hold the bytes of
# EXPECTED, and every other file be as it was.
held_row() {
  local kind=$1 target=$2 expected=$3 rc=0 dir
  shift 3
  rows=$((rows + 1))
  dir=$PWD/row$rows
  fresh_copy "$dir"
  local run=()
  if [ "$kind" == sticky ]; then
    mkdir -m 1777 "$dir/st"
    echo precious > "$dir/$target"
    chmod 666 "$dir/$target"
    run=("${as_user[@]}")
  else
    echo precious > "$dir/mounted.o"
    mount --bind "$dir/mounted.o" "$dir/$target"
  fi
  local skip="^\./(${target//./\\.}|mounted\.o) "
  state "$dir" | grep -Ev "$skip" > "row$rows.before"
  (cd "$dir" && "${run[@]}" "$@") 2> "row$rows.err" || rc=$?
  local holder=$target
  if [ "$kind" == bind ]; then
    umount "$dir/$target"
    holder=mounted.o
  fi
  expect_eq "row $rows ($kind: $*): status" 0 "$rc"
  expect_eq "row $rows ($kind: $*): messages" "" "$(cat "row$rows.err")"
  cmp -s "$dir/$holder" "$expected" || fail "row $rows ($kind: $*): $target not written"
  state "$dir" | grep -Ev "$skip" > "row$rows.after"
  cmp -s "row$rows.before" "row$rows.after" ||
    fail "row $rows ($kind: $*): files changed: $(diff "row$rows.before" "row$rows.after")"
}
if [ "$(id -u)" == 0 ] && [ ${#as_user[@]} != 0 ] && [ "${as_user[0]}" == setpriv ]; then
  held_row sticky st/t.o fixtures/x.o            anvil -o st/t.o x.s
  held_row sticky st/t.o expected/x.lst          anvil -a=st/t.o -o /dev/null x.s
  held_row sticky st/t.o expected/x.o            recast x.o st/t.o
  held_row sticky st/t.o expected/stripped.o     strip -o st/t.o x.o
  held_row sticky st/x.o fixtures/x.o            bash -c 'cd st && exec bale x ../old.a'
else
  echo "skipped: the rows of a sticky directory (not root, or no other user to run them as)"
fi
probe=$PWD/bind-probe
: > "$probe"
if mount --bind "$probe" "$probe" 2> /dev/null; then
  umount "$probe"
  held_row bind keep.o fixtures/x.o              anvil -o keep.o x.s
  held_row bind keep.o expected/x.lst            anvil -a=keep.o -o /dev/null x.s
  held_row bind keep.o expected/x.o              recast x.o keep.o
  held_row bind keep.o expected/stripped.o       strip -o keep.o x.o
  held_row bind d/x.o fixtures/x.o               bash -c 'cd d && exec bale x ../old.a'
else
  echo "skipped: the rows of a file mounted on its own (no bind mount here)"
fi

# Signals: the long write is a raw image of 256 MiB, of two sections far
# apart.
long_writes 0x10000000 256M
(cd big && recast -O binary --gap-fill 0xff h.elf h.bin && strip -o stripped.elf big.elf)
# The signals that end a program by default remove its temporaries too.
if env --default-signal true 2> /dev/null; then
  for signal in PIPE QUIT ALRM USR1 USR2 XCPU VTALRM PROF; do
    signal_row $signal recast -O binary --gap-fill 0xff ../big/h.elf keep.o
  done
fi
# copy_signal_row EXPECTED COMMAND...: the command, started with SIGINT at
# its default action, writes one.o, a file of two names, and gets SIGINT
# once its copy over one.o has begun. It must die by the signal, both names
# hold the old bytes or all of EXPECTED, and nothing be left beside them.
copy_signal_row() {
  local expected=$1 rc=0 dir pid size
  shift
  rows=$((rows + 1))
  dir=$PWD/row$rows
  fresh_copy "$dir"
  size=$(stat -c %s "$dir/one.o")
  # At the lowest priority, so that the wait for the copy does not miss it.
  (cd "$dir" && exec nice -n 19 env --default-signal=INT "$@") 2> "row$rows.err" &
  pid=$!
  signal_when_grown INT $pid "$dir/one.o" "$size"
  wait $pid || rc=$?
  expect_eq "row $rows (INT in the copy: $*): status" 130 "$rc"
  expect_eq "row $rows (INT in the copy: $*): messages" "" "$(cat "row$rows.err")"
  expect_eq "row $rows: two names" "$(stat -c '%i %h' "$dir/one.o")" "$(stat -c '%i %h' "$dir/two.o")"
  cmp -s "$dir/one.o" fixtures/one.o || cmp -s "$dir/one.o" "$expected" ||
    fail "row $rows (INT in the copy: $*): one.o holds neither its old bytes nor the new"
  [ -z "$(cd "$dir" && compgen -G 'st??????')" ] || fail "row $rows: a temporary is left"
  rm -rf "$dir"
}
if env --default-signal=INT true 2> /dev/null; then
  copy_signal_row big/h.bin recast -O binary --gap-fill 0xff ../big/h.elf one.o
  copy_signal_row big/stripped.elf strip -o one.o ../big/big.elf
fi
rm -rf big

# --- Standard output -------------------------------------------------------
# Standard output is an output too: a listing, a printed member or a table
# cut short by a full file system or a file size limit fails the program,
# with the system's reason. These rows write it into a small tmpfs of their
# own, outside the row's directory, filled to leave FREE bytes; the inputs
# and any object lie outside the row's directory as well (the full-disk
# rows copy the fixtures into a 512 KiB file system).
aside=$PWD/stdout-aside
mkdir "$aside" stdout-fs
(
  cd "$aside"
  for i in $(seq 400); do printf '\taddi 3,3,%d\n' "$i"; done > l.s
  bale rc big.a ../fixtures/big.o
  # A table past 4 KiB from members that hold nothing.
  for i in $(seq -w 200); do : > "member-with-a-long-name-$i.o"; done
  bale rc many.a member-with-a-long-name-*.o
)
# stdout_row FREE STATUS MESSAGES COMMAND...: row plain, with $OUT a file on
# that file system and $ASIDE the directory of the inputs.
stdout_row() {
  local free=$1
  shift
  rm -f stdout-fs/*
  cat /dev/zero > stdout-fs/fill 2> /dev/null || true
  [ "$free" == 0 ] || truncate -s "-$free" stdout-fs/fill
  row plain "$@"
}
if [ "$(id -u)" == 0 ] && mount -t tmpfs -o size=64k tmpfs stdout-fs 2> /dev/null; then
  trap "umount '$PWD/stdout-fs'${full:+; umount '$full'}${few_inodes:+; umount '$few_inodes'}" EXIT
  export OUT=$PWD/stdout-fs/out ASIDE=$aside
  no_space="No space left on device"
  stdout_row 4k 1 "anvil: standard output: $no_space" \
    bash -c 'anvil -al -o "$ASIDE/l.o" "$ASIDE/l.s" > "$OUT"'
  stdout_row 4k 1 "bale: standard output: $no_space"   bash -c 'bale p "$ASIDE/big.a" > "$OUT"'
  stdout_row 4k 1 "bale: standard output: $no_space"   bash -c 'bale t "$ASIDE/many.a" > "$OUT"'
  stdout_row 4k 1 "bale: standard output: $no_space"   bash -c 'bale tv "$ASIDE/many.a" > "$OUT"'
  stdout_row 0 1 "ledger: standard output: $no_space"  bash -c 'ledger --version > "$OUT"'
  stdout_row 0 1 "strip: standard output: $no_space"   bash -c 'strip --help > "$OUT"'
  stdout_row 0 1 "recast: standard output: $no_space" \
    bash -c 'recast -v x.o "$ASIDE/v.o" > "$OUT"'
  unset OUT ASIDE
else
  echo "skipped: the rows of standard output on a full file system (not root, or no tmpfs)"
fi
export ASIDE=$aside
# A file size limit, SIGXFSZ ignored: the listing meets it, the object not.
row plain 1 "anvil: standard output: File too large" \
  bash -c 'trap "" XFSZ; ulimit -f 4; anvil -al -o "$ASIDE/l.o" "$ASIDE/l.s" > "$ASIDE/l.lst"'
# A standard output closed at start fails only a program that writes to it.
row plain 1 "bale: standard output: Bad file descriptor" bash -c 'bale t old.a >&-'
row plain 0 "" bash -c 'strip x.o >&-'
unset ASIDE
echo ok
