# The input side of a link: "-u" and EXTERN pull archive members, a file
# that is no object is read as a script in place, --whole-archive, and the
# faults of opening inputs and the output, each with status 1, its message
# and no output left behind.
. "$(dirname "$0")/lib.bash"
need llvm-nm

knit="$KAVO_BIN/knit"
anvil="$KAVO_BIN/anvil"
bale="$KAVO_BIN/bale"

printf '\t.text\n\t.globl _start\n_start:\tli 0, 1\n\tsc\n' > start.s
printf '\t.text\n\t.globl pulled\npulled:\tblr\n' > pulled.s
printf '\t.text\n\t.globl other\nother:\tblr\n' > other.s
for f in start pulled other; do "$anvil" -o $f.o $f.s; done
"$bale" rcs libp.a pulled.o other.o

defines() { llvm-nm "$1" | awk -v s="$2" '$3 == s && $2 == "T" { found = 1 } END { print found ? "yes" : "no" }'; }

"$knit" -o plain start.o libp.a
expect_eq "unreferenced member" no "$(defines plain pulled)"
"$knit" -u pulled -o with-u start.o libp.a
expect_eq "-u pulls the member" yes "$(defines with-u pulled)"
expect_eq "-u pulls only that member" no "$(defines with-u other)"
printf 'EXTERN(pulled other)\n' > extern.ld
"$knit" -o with-extern start.o extern.ld libp.a
expect_eq "EXTERN in a script read in place" "yes yes" \
  "$(defines with-extern pulled) $(defines with-extern other)"
"$knit" -o whole start.o --whole-archive libp.a --no-whole-archive
expect_eq "--whole-archive" "yes yes" "$(defines whole pulled) $(defines whole other)"

# A link-time warning section prints its text once and stays out of the output.
printf '\t.section .gnu.warning,""\n\t.asciz "this object is old"\n' > warn.s
"$anvil" -o warn.o warn.s
"$knit" -o warned start.o warn.o 2> err.txt
expect_eq ".gnu.warning text" "warn.o: this object is old" "$(cat err.txt)"
expect_eq ".gnu.warning left out" 0 "$(llvm-readelf -S warned | grep -c gnu.warning || true)"

# A definition at the start of its section is as aligned as the section:
# 4 bytes, less than the common symbol it replaces asks for.
printf '\t.comm buf,16,16\n' > common.s
printf '\t.data\n\t.p2align 2\n\t.globl buf\nbuf:\t.long 1\n' > defined.s
for f in common defined; do "$anvil" -o $f.o $f.s; done
"$knit" -o aligned start.o common.o defined.o 2> err.txt
expect_contains "alignment warning at offset 0" \
  "Warning: alignment 4 of symbol \`buf' in defined.o is smaller than 16 in common.o" \
  "$(cat err.txt)"

# fails_cleanly NAME EXPECTED-MESSAGE ARGUMENTS...: status 1, that message,
# no output file.
fails_cleanly() {
  local out=$1 message=$2 status=0
  shift 2
  rm -f "$out"
  "$knit" -o "$out" "$@" 2> err.txt || status=$?
  expect_eq "[$out] status" 1 "$status"
  expect_contains "[$out] message" "$message" "$(sed "s|$knit|knit|g" err.txt)"
  [ ! -e "$out" ] || fail "[$out] a failed link left its output"
}

printf 'junk' > junk.txt
"$bale" rcs libjunk.a start.o junk.txt
fails_cleanly whole-junk "libjunk.a: member libjunk.a(junk.txt) in archive is not an object" \
  --whole-archive libjunk.a
head -c 100 start.o > truncated.o
fails_cleanly truncated "truncated.o: file not recognized" start.o truncated.o
printf 'SECTIONS { .text : { *(.text) }' > broken.ld
fails_cleanly broken "knit:broken.ld:1: parse error" start.o broken.ld
fails_cleanly missing "knit: cannot open nosuch.o: No such file or directory" start.o nosuch.o
fails_cleanly no-target "knit: target nosuch-format not found" --oformat nosuch-format start.o
status=0
"$knit" -o no-such-dir/out start.o 2> err.txt || status=$?
expect_eq "output in a missing directory: status" 1 "$status"
expect_contains "output in a missing directory: message" \
  "knit: cannot open output file no-such-dir/out: No such file or directory" \
  "$(sed "s|$knit|knit|g" err.txt)"
exit 0
