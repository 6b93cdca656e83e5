# recast's symbol and section-name options on a relocatable object, its
# option errors, and the mode chosen from the program's name.
. "$(dirname "$0")/lib.bash"
need llvm-mc
need llvm-nm
need llvm-readelf

recast=$KAVO_BIN/recast

cat > a.s <<'ASM'
	.text
	.globl main
	.globl helper
	.globl other
main:
	bl helper
	blr
helper:
	blr
other:
	blr
local_sym:
	nop
	.data
	.long local_sym
ASM
llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj a.s -o a.o
# "name:class" of every symbol, sorted by name.
classes() { llvm-nm "$1" | awk '{print $NF ":" $(NF-1)}' | sort | tr '\n' ' '; }

"$recast" a.o copy.o
expect_eq "plain copy" "helper:T local_sym:t main:T other:T " "$(classes copy.o)"
"$recast" -L helper -W other a.o lw.o
expect_eq "-L -W" "helper:t local_sym:t main:T other:W " "$(classes lw.o)"
"$recast" -G main a.o kg.o
expect_eq "-G" "helper:t local_sym:t main:T other:t " "$(classes kg.o)"
"$recast" --weaken a.o weak.o
expect_eq "--weaken" "helper:W local_sym:t main:W other:W " "$(classes weak.o)"
"$recast" --redefine-sym other=renamed --prefix-symbols p_ a.o renamed.o
expect_eq "--redefine-sym --prefix-symbols" "p_helper:T p_local_sym:t p_main:T p_renamed:T " \
  "$(classes renamed.o)"

printf 'main # the entry\r\n\n  other  \n' > syms.txt
"$recast" --strip-symbols syms.txt a.o fewer.o
expect_eq "--strip-symbols" "helper:T local_sym:t " "$(classes fewer.o)"
# A symbol a relocation needs cannot be stripped.
rc=0
"$recast" -N helper a.o needed.o 2>err || rc=$?
expect_eq "-N needed symbol: status" 1 "$rc"
expect_contains "-N needed symbol: message" "symbol \`helper' required but not present" "$(cat err)"
[ ! -e needed.o ] || fail "-N needed symbol: output left"
: > empty.txt
"$recast" --strip-symbols empty.txt a.o same.o
expect_eq "--strip-symbols empty" "$(classes copy.o)" "$(classes same.o)"

# Renamed and added sections.
printf 'note' > note.bin
"$recast" --rename-section .data=.mydata --add-section .note.x=note.bin a.o sections.o
names=$(llvm-readelf -S sections.o)
expect_contains "--rename-section" ".mydata" "$names"
expect_contains "--add-section" ".note.x" "$names"
expect_contains "--add-section contents" "6e6f7465" "$(llvm-readelf -x .note.x sections.o)"

# A rename with flag words takes them, keeping the input's contents; one
# without keeps the section's own flags.
flags_of() { llvm-readelf -S "$1" | awk -v n="$2" '{sub(/^ *\[ *[0-9]+\] /, "")} $1 == n {print $2, $7}'; }
"$recast" --rename-section .data=.rodata2,alloc,readonly a.o ro.o
expect_eq "--rename-section with flags" "PROGBITS A" "$(flags_of ro.o .rodata2)"
"$recast" --rename-section .data=.data2 a.o rw.o
expect_eq "--rename-section keeps flags" "PROGBITS WA" "$(flags_of rw.o .data2)"

# Option errors: fatal with the exact message and status 1.
fatal() {  # MESSAGE ARGS...
  local message=$1 rc=0
  shift
  "$recast" "$@" 2>err || rc=$?
  expect_eq "$*: status" 1 "$rc"
  expect_eq "$*: message" "$recast: $message" "$(cat err)"
}
fatal ".text both copied and removed" -j .text -R .text a.o x.o
fatal "byte number must be less than interleave" -b 4 a.o x.o
fatal "interleave must be positive" -i 0 a.o x.o
fatal "empty.txt: fread failed" --add-section .note.x=empty.txt a.o x.o
fatal "bad format for --add-section" --add-section .note.x a.o x.o
fatal "Multiple renames of section .a" --rename-section .a=.b --rename-section .a=.c a.o x.o
fatal "--redefine-sym: Multiple redefinition of symbol \"a\"" --redefine-sym a=b --redefine-sym a=c a.o x.o
fatal "bad format for --change-section-vma" --change-section-vma .text a.o x.o
fatal "--pad-to: bad number: 12k" --pad-to 12k a.o x.o
"$recast" --rename-section .a=.b --rename-section .a=.b a.o x.o || fail "the same rename twice"
rc=0
"$recast" a.o b.o c.o 2>err || rc=$?
expect_eq "three operands" 1 "$rc"
expect_contains "three operands: usage" "Usage: $recast [option(s)] in-file [out-file]" "$(head -n 1 err)"

# A failed copy leaves no output behind and keeps an existing one.
head -c 64 a.o > cut.o
rc=0
"$recast" cut.o fresh.o 2>err || rc=$?
expect_eq "truncated: status" 1 "$rc"
[ ! -e fresh.o ] || fail "truncated: half-written output left"

# In place, without an output operand.
cp a.o inplace.o
"$recast" -N other inplace.o
expect_eq "in place" "helper:T local_sym:t main:T " "$(classes inplace.o)"

# The program's name picks the mode: a "strip" name, even with ".EXE",
# strips; any other name copies.
cp "$recast" ppc-strip.EXE
cp a.o named.o
./ppc-strip.EXE named.o
expect_eq "ppc-strip.EXE: stripped" "" "$(llvm-nm named.o 2>/dev/null)"
rc=0
./ppc-strip.EXE -Q named.o 2>err || rc=$?
expect_contains "ppc-strip.EXE: strip usage named ppc-strip" "Usage: ./ppc-strip <option(s)> in-file(s)" "$(cat err)"
echo ok
