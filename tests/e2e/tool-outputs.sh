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
  # A device is written where it is and never replaced or removed.
  ln -s /dev/null null.o
  head -c 8192 /dev/zero > blob
  printf 'create new.a\naddmod x.o\nsave\nend\n' > new.mri
  # .rodata made allocated but not loaded lies below the loaded sections.
  printf '\t.text\n\t.globl _start\n_start:\tblr\n\t.section .rodata\n\t.long 1\n' > n.s
  anvil -o n.o n.s
  knit -o n.out n.o
)

# The state of a directory: every name with its kind, link count, mode and
# contents (a link with its target).
state() {
  (cd "$1" && find . -mindepth 1 | sort | while IFS= read -r name; do
    if [ -L "$name" ]; then
      echo "$name -> $(readlink "$name")"
    elif [ -d "$name" ]; then
      echo "$name/"
    else
      echo "$name $(stat -c '%h %a' "$name") $(sha1sum < "$name")"
    fi
  done)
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

# row WHERE STATUS MESSAGES COMMAND...: runs the command in a fresh copy of
# the fixtures, where WHERE is "limit" (a file size limit of 1024 bytes,
# SIGXFSZ ignored), "full" (a full file system), "full:SIZE" (SIZE left
# free, as truncate takes it) or "plain". A failing row must leave every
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
  fi
  fresh_copy "$dir"
  if [ "${where%:*}" == full ]; then
    dd if=/dev/zero of="$dir/filler" bs=4k 2>/dev/null || true
    [ "$where" == full ] || truncate -s "-${where#full:}" "$dir/filler"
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
  [ "${where%:*}" != full ] || rm -rf "$dir"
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

# A fatal error halfway through a copy touches neither the named output
# nor the input, and leaves no temporary file or directory.
endianness="recast: Unable to change endianness of input file(s)"
row plain 1 "$endianness" recast -O elf32-little x.o keep.o
row plain 1 "$endianness" recast -O elf32-little x.o
row plain 1 "$endianness" recast -O elf32-little old.a copy.a
row plain 1 "$endianness" recast -O elf32-little old.a
# A failed copy to a device leaves the link to it in place.
row plain 1 "recast: cut.o: File truncated" recast cut.o null.o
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
row plain 0 "" recast x.o null.o
[ -L "row$rows/null.o" ] || fail "device output: the link was replaced"
[ -c /dev/null ] || fail "device output: /dev/null is no device"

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
echo ok
