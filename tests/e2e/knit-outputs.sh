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
ln -s made.out dangling.out
printf 'one file, two names\n' > twin.out
ln twin.out twin-too.out
printf 'an earlier copy\n' > k.exe
cd ..

# state: every entry of the current directory with its name, type and mode,
# and what it holds (a symbolic link its target, a device its numbers), in
# a few calls for all entries: the table makes it twice a row.
state() {
  local -A sums=()
  local crc size name kind
  while read -r crc size name; do
    sums[${name#./}]="$crc $size"
  done < <(find . -mindepth 1 -maxdepth 1 -type f -exec cksum {} +)
  while IFS='|' read -r name kind; do
    case $kind in
      regular*) echo "$name $kind ${sums[$name]}" ;;
      symbolic*) echo "$name $kind -> $(readlink "$name")" ;;
      character* | block*) echo "$name $kind $(stat -c '%t,%T' "$name")" ;;
      *) echo "$name $kind" ;;
    esac
  done < <(ls -A | xargs -r stat -c '%n|%F %a')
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
  chmod -R u+w "$dir"  # a row may have made a directory read-only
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
  row full-disk-map 1 "" "^knit: cannot write map file m.map: No space left on device$" \
    "\$knit main.o m1.o -Map m.map -o m.out"
  # Room for the output but not for its copy: the earlier copy stays.
  prepare='cat /dev/zero > fill 2> /dev/null || true; truncate -s -300k fill'
  row full-disk-exe-suffix 1 "k" "^knit: Error writing file \`k.exe': No space left on device$" \
    "\$knit --force-exe-suffix -o k big.o"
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
# The map is an output like the program: it is refused where it is an input
# or the output, and a map that cannot be written fails the link.
row map-object 1 "" "^knit: input file \`m1.o' $same" "\$knit main.o m1.o -Map m1.o -o m.out"
row map-first-object 1 "" "^knit: input file \`main.o' $same" \
  "\$knit main.o m1.o -Map main.o -o m.out"
row map-library 1 "" "^knit: input file \`./libm1.a' $same" \
  "\$knit main.o -L. -lm1 -Map libm1.a -o m.out"
row map-script 1 "" "^knit: input file \`script.ld' $same" \
  "\$knit -T script.ld -Map script.ld -o m.out"
row map-output 1 "" "^knit: map file \`old.out' $same" "\$knit x.o -Map old.out -o old.out"
row map-size-limit 1 "" "^knit: cannot write map file m.map: File too large$" \
  "trap '' XFSZ; ulimit -f 1; \$knit main.o m1.o -Map m.map -o m.out"
# An empty output name is refused before anything is linked.
row empty-name 1 "" "^knit: cannot open output file : No such file or directory$" \
  "\$knit -o '' x.o"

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
row empty-archive-dangling-symlink 0 "made.out" "" "\$knit empty.a -o dangling.out"
# A file of two names is written over: both see the new output.
row empty-archive-hard-link 0 "twin.out twin-too.out" "" "\$knit empty.a -o twin.out"
expect_eq "empty-archive-hard-link: links" 2 "$(stat -c %h fixtures/twin.out)"
row exe-suffix 0 "k k.exe" "" "\$knit --force-exe-suffix -o k x.o"

row stats 0 "stats.out" "^knit: data size [1-9][0-9]*$" "\$knit --stats -o stats.out x.o"

# A user who may not write the directory ro but owns ro/old.out in it: the
# output is written in place, and a new output is refused naming the
# directory. Run as nobody when we are root, else as ourselves with ro made
# read-only.
as_user=""
if [ "$(id -u)" != 0 ]; then
  as_user=env
elif command -v setpriv > /dev/null &&
  setpriv --reuid=65534 --regid=65534 --clear-groups test -r fixtures/x.o 2> /dev/null; then
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
fi
if [ -n "$as_user" ]; then
  prepare='mkdir ro && cp old.out ro && chmod 666 ro/old.out && chmod 555 ro'
  row read-only-directory 0 "" "" \
    "$as_user \$knit -o ro/old.out x.o && llvm-readelf -h ro/old.out | grep -c 'Type: *EXEC'"
  row read-only-directory-new 1 "" \
    "^knit: cannot open output file ro/new.out: ro: Permission denied$" \
    "$as_user \$knit -o ro/new.out x.o"
  unset prepare
else
  echo "skipped: the rows of a read-only directory (no other user to run them as)"
fi

# A signal ends a long link (a section of 1 GiB): the output's and the
# map's temporaries go, the earlier output stays, and knit dies by the
# signal; XFSZ comes from a file-size limit instead.
printf 'SECTIONS { .text 0x1000 : { *(.text) . = . + 0x40000000; } }\n' > fixtures/long.ld
# signal_row NAME SIGNAL COMMAND: as row, sending SIGNAL once a temporary
# "stXXXXXX" exists; the command is run with every signal's default action.
signal_row() {
  local name=$1 signal=$2 command=$3 dir=$KAVO_WORK/row-$1 rc=0 pid
  mkdir -p "$dir"
  cp -a fixtures/. "$dir"
  local before
  before=$(cd "$dir" && state)
  if [ "$signal" == XFSZ ]; then
    (cd "$dir" && ulimit -f 1 && eval "exec env --default-signal $command") 2> err.txt || rc=$?
  else
    (cd "$dir" && eval "exec env --default-signal $command") 2> err.txt &
    pid=$!
    signal_at_temporary "$signal" $pid "$dir"
    wait $pid || rc=$?
  fi
  expect_eq "$name: status" $((128 + $(kill -l "$signal"))) "$rc"
  expect_eq "$name: messages" "" "$(cat err.txt)"
  expect_eq "$name: files afterwards" "$before" "$(cd "$dir" && state)"
  rm -rf "$dir"
}
if env --default-signal true 2> /dev/null; then
  signal_row signal-int INT "\$knit -T long.ld -o old.out main.o m1.o"
  signal_row signal-term TERM "\$knit -T long.ld -Map m.map -o old.out main.o m1.o"
  signal_row signal-hup HUP "\$knit -T long.ld -o new.out main.o m1.o"
  signal_row signal-xfsz XFSZ "\$knit -o old.out x.o"
else
  echo "skipped: the signal rows (env cannot restore a signal's default action)"
fi
# No output is lost or replaced by a route the rule must refuse or take
# another way.
# A directory, even through a link, is never an output.
prepare='mkdir dd && ln -s dd L'
row directory-link 1 "" "^knit: cannot open output file L: Is a directory$" "\$knit -o L x.o"
row directory-link-exe-suffix 1 "" "^knit: cannot open output file L: Is a directory$" \
  "\$knit --force-exe-suffix -o L x.o"
# Two names not yet taken that lead to one file.
prepare='ln -s out.elf lout'
row map-link-to-output 1 "" "^knit: map file \`lout' is the same as output file$" \
  "\$knit main.o m1.o -Map lout -o out.elf"
unset prepare
# A map that replaces a file keeps its mode, and as root its owner.
owner=$(id -u)
[ "$owner" != 0 ] || owner=65534
row map-keeps-mode 0 "m.out" "" \
  "cp old.out map.txt && chown $owner map.txt && \$knit main.o m1.o -Map map.txt -o m.out &&
   test \"\$(stat -c '%a %u' map.txt)\" == '600 $owner' && grep -q m1 map.txt && rm map.txt"
# A copy over a file of two names that finds no room names the output and
# the step, and leaves the file as it was.
if mount -t tmpfs -o size=1m tmpfs "$mnt" 2> /dev/null; then
  row_dir=$mnt prepare='cat /dev/zero > fill 2> /dev/null || true; truncate -s -300k fill'
  row full-disk-hard-link 1 "" \
    "^knit: cannot write output file twin.out: simple_copy: No space left on device$" \
    "\$knit -o twin.out big.o"
  unset row_dir prepare
  umount "$mnt"
fi
if [ -n "$as_user" ]; then
  # A failed link written in place is cut to nothing.
  prepare='mkdir ro && cp old.out ro && chmod 666 ro/old.out && chmod 555 ro'
  row read-only-directory-failed 1 "" "undefined reference to \`nowhere'" \
    "$as_user \$knit -o ro/old.out undef.o; rc=\$?; [ ! -s ro/old.out ] || rc=99; exit \$rc"
  unset prepare
fi
# A target that cannot be renamed over is written over in place: a file of
# root's that anyone may write in a sticky directory, written by nobody,
# and a file with another mounted on it.
if [ "$(id -u)" == 0 ] && [ "${as_user%% *}" == setpriv ]; then
  prepare='mkdir -m 1777 st && cp old.out st/t.out && chmod 666 st/t.out'
  row sticky-output 0 "" "" \
    "$as_user \$knit -o st/t.out x.o && llvm-readelf -h st/t.out | grep 'Type: *EXEC' > /dev/null"
  row sticky-map 0 "" "" \
    "$as_user \$knit main.o m1.o -Map st/t.out -o st/m.out && grep -q m1 st/t.out"
  unset prepare
else
  echo "skipped: the rows of a sticky directory (not root, or no other user to run them as)"
fi
: > probe
if mount --bind probe probe 2> /dev/null; then
  umount probe
  rm probe
  mounted='echo precious > mounted && mount --bind mounted old.out && '
  unmounted='; rc=$?; umount old.out; [ $rc == 0 ] && '
  row bind-output 0 "" "" \
    "$mounted \$knit -o old.out x.o $unmounted llvm-readelf -h mounted | grep EXEC > /dev/null && rm mounted"
  row bind-map 0 "m.out" "" \
    "$mounted \$knit main.o m1.o -Map old.out -o m.out $unmounted grep -q m1 mounted && rm mounted"
else
  rm probe
  echo "skipped: the rows of a file mounted on its own (no bind mount here)"
fi

# The map of a long link read through a pipe that closes early: SIGPIPE
# removes the temporaries.
for i in $(seq 20000); do printf '\t.globl s%d\ns%d:\tblr\n' $i $i; done > fixtures/many.s
"$anvil" -o fixtures/many.o fixtures/many.s
rm fixtures/many.s
if env --default-signal true 2> /dev/null; then
  row signal-pipe 141 "" "" \
    "set -o pipefail; env --default-signal \$knit -M -T long.ld -o old.out many.o | head -1"
fi
# A signal once the copy over a file of two names has begun comes when it
# is complete: both names hold the old bytes or all of the new, and nothing
# is left.
if env --default-signal=INT true 2> /dev/null; then
  printf 'SECTIONS { .text : { *(.text) . = . + 0x10000000; } }\n' > fixtures/mid.ld
  "$knit" -T fixtures/mid.ld -o long.out fixtures/main.o fixtures/m1.o
  dir=$KAVO_WORK/row-signal-in-copy
  mkdir -p "$dir"
  cp -a fixtures/. "$dir"
  size=$(stat -c %s "$dir/twin.out")
  # At the lowest priority, so that the wait for the copy does not miss it.
  (cd "$dir" && exec nice -n 19 env --default-signal=INT "$knit" -T mid.ld -o twin.out main.o m1.o) \
    2> err.txt &
  pid=$!
  signal_when_grown INT $pid "$dir/twin.out" "$size"
  rc=0
  wait $pid || rc=$?
  expect_eq "signal-in-copy: status" 130 "$rc"
  expect_eq "signal-in-copy: messages" "" "$(cat err.txt)"
  expect_eq "signal-in-copy: two names" "$(stat -c '%i %h' "$dir/twin.out")" \
    "$(stat -c '%i %h' "$dir/twin-too.out")"
  cmp -s "$dir/twin.out" fixtures/twin.out || cmp -s "$dir/twin.out" long.out ||
    fail "signal-in-copy: twin.out holds neither its old bytes nor the new"
  [ -z "$(cd "$dir" && compgen -G 'st??????')" ] || fail "signal-in-copy: a temporary is left"
  rm -rf "$dir" long.out
fi

# --- The copy --force-exe-suffix makes; standard output -------------------
# The copy OUTPUT.exe is an output like the link's own: an input it would
# replace, named as it is or through a link, is refused before anything is
# written.
prepare='cp x.o k.exe'
row exe-suffix-input 1 "" "^knit: input file \`k.exe' $same" "\$knit --force-exe-suffix -o k k.exe"
prepare='cp m1.o k.exe'
row exe-suffix-just-symbols 1 "" "^knit: input file \`k.exe' $same" \
  "\$knit --force-exe-suffix -o k -R k.exe main.o"
prepare='rm k.exe && ln -s x.o k.exe'
row exe-suffix-linked-input 1 "" "^knit: input file \`x.o' $same" "\$knit --force-exe-suffix -o k x.o"
unset prepare

# Standard output on a full file system of our own fails the link's run;
# the output, complete, stays.
so=$(mktemp -d "${TMPDIR:-/tmp}/knit-stdout.XXXXXX")
if [ "$(id -u)" == 0 ] && mount -t tmpfs -o size=64k tmpfs "$so" 2> /dev/null; then
  trap "umount '$so' && rmdir '$so'; umount '$mnt' 2> /dev/null && rmdir '$mnt'" EXIT
  cat /dev/zero > "$so/fill" 2> /dev/null || true
  row stdout-help 1 "" "^knit: standard output: No space left on device$" "\$knit --help > '$so/out'"
  row stdout-verbose 1 "v.out" "^knit: standard output: No space left on device$" \
    "\$knit --verbose -o v.out x.o > '$so/out'"
  row stdout-cref 1 "c.out" "^knit: standard output: No space left on device$" \
    "\$knit --cref -o c.out main.o m1.o > '$so/out'"
else
  rmdir "$so"
  echo "skipped: the rows of standard output on a full file system (not root, or no tmpfs)"
fi
exit 0
