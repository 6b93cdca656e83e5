# Symbols set to other symbols, in chains of two and three links, defined
# before or after their use, based on a label, a .L label, an undefined or
# a global symbol, and used by data, @ha/@l halves and branches: anvil's
# relocations must name what llvm-mc's name, as a linker sees them. Global
# and weak equates of a defined symbol are written at its place with the
# size they are given or take; a difference of two labels of one section is
# a number however late it is resolved; a symbol set again gives each use
# the value it has there and keeps its visibility; a .symver name is its
# symbol's twin. Programs of these link with knit and run, and a shared
# library of two versions of a function links with ld.lld.
. "$(dirname "$0")/lib.bash"
need llvm-mc
$PYTHON -c 'import elftools' 2>/dev/null || { echo "skipped: pyelftools missing"; exit 77; }

anvil=$KAVO_BIN/anvil
compare="$PYTHON $KAVO_SRC/tests/e2e/anvil-ppc-compare.py"

# Every R_PPC_ADDR32 word of anvil's object holds its addend (plus the
# value of a section symbol, which is 0): the field and the addend come
# from the same walk of the chain.
fields_hold_addends() {
  $PYTHON - "$1" <<'CHECK'
import sys
from elftools.elf.elffile import ELFFile
from elftools.elf.relocation import RelocationSection
elf = ELFFile(open(sys.argv[1], 'rb'))
symtab = elf.get_section_by_name('.symtab')
for rel in elf.iter_sections():
    if not isinstance(rel, RelocationSection):
        continue
    data = elf.get_section(rel['sh_info']).data()
    for r in rel.iter_relocations():
        if r['r_info_type'] != 1:
            continue
        sym = symtab.get_symbol(r['r_info_sym'])
        base = sym['st_value'] if sym['st_info']['type'] == 'STT_SECTION' else 0
        word = int.from_bytes(data[r['r_offset']:r['r_offset'] + 4], 'big')
        if word != (base + r['r_addend']) & 0xffffffff:
            sys.exit(f'word at {r["r_offset"]:#x} is {word:#x}, addend {r["r_addend"]:#x}')
CHECK
}

# The size, type and visibility of every global and weak symbol, and the
# value of an absolute one, which the comparison of objects leaves out:
# copy relocations, debuggers and the dynamic symbol table read them.
global_sizes() {
  llvm-readelf -s "$1" |
    awk '$5 == "GLOBAL" || $5 == "WEAK" { print $8, $3, $4, $6, ($7 == "ABS" ? $2 : "") }' | sort
}

# Rows on standard input: name | source (\n between lines) | llvm-mc's
# source where it differs (or the source written out where llvm-mc
# refuses it).
compare_with_llvm_mc() {
  local name source reference
  while IFS='|' read -r name source reference; do
    [ -n "$name" ] || continue
    printf '%b\n' "$source" > $name.s
    printf '%b\n' "${reference:-$source}" > $name-ref.s
    "$anvil" -o ours.o $name.s 2>err || fail "$name: anvil failed: $(cat err)"
    expect_eq "$name: messages" "" "$(cat err)"
    llvm-mc -triple powerpc-unknown-freebsd -filetype=obj -o theirs.o $name-ref.s
    $compare ours.o theirs.o || fail "$name: objects differ"
    expect_eq "$name: sizes of globals" "$(global_sizes theirs.o)" "$(global_sizes ours.o)"
    out=$(fields_hold_addends ours.o 2>&1) || fail "$name: $out"
  done
}

compare_with_llvm_mc <<'CASES'
deferred-undefined|b = c + 4\na = b\n.long a
deferred-forward-label|.long a\nb = L1\na = b\nL1: nop
three-links-forward|.data\nx1 = x0 + 1\nx2 = x1 + 2\nx3 = x2 + 4\n.long x3\nx0: .long 0
three-links-backward|.data\n.long 0\nx0: .long 0\nx1 = x0 + 1\nx2 = x1 + 2\nx3 = x2 + 4\n.long x3
two-links-undefined|a = b + 4\nb = c + 8\n.long a
local-label-base|.data\n.L1: .long 0\nb = .L1 + 4\na = b + 4\n.long a
local-label-got|lwz 3,a@got(30)\n.data\n.L1: .long 0\na = .L1 + 4
global-base|.data\n.long 0\n.globl g\ng: .long 0\nb = g + 4\na = b + 4\n.long a|.data\n.long 0\n.globl g\ng: .long 0\n.long g + 8
halves-forward|lis 3,a@ha\naddi 3,3,a@l\nlwz 4,a@l(3)\n.data\n.long 0\nL: .long 0\nb = L + 4\na = b + 0x8000
halves-undefined|lis 3,a@ha\naddi 3,3,a@l\na = b + 4\nb = c + 8
branch-undefined|bl a\nb = ext + 4\na = b + 4
branch-other-section|bl a\n.section .text.b,"ax"\nnop\nL: blr\nb = L + 4\na = b
branch-same-section|bl a\nnop\nL: blr\nb = L\na = b + 0
common-base|.comm c,4\na = c\n.long a|.comm c,4\n.long c
global-alias|.globl alias\n.set alias, func\nfunc: blr\nbl alias
weak-alias|.weak alias\n.set alias, func\nfunc: blr\nbl alias
global-plus-zero|.globl g\ng = f + 0\nf: blr
global-alias-chain|.data\n.globl g\ng = b + 4\nb = L + 4\n.long 0\nL: .long 0\n.long g
global-alias-of-alias|.globl g1\n.globl g2\ng2 = g1\ng1 = func\nfunc: blr\nbl g2
global-alias-undefined|.globl g\n.set g, ext\nbl g
difference-across-align|.text\na1: nop\n.p2align 4\na2: nop\nnop\nnop\nnop\n.data\nd = a2 - a1\n.long d
difference-forward|.data\n.long d\nd = a2 - a1\n.text\na1: nop\na2: nop
difference-global|.globl len\nlen = end - start\n.text\nstart: nop\n.p2align 4\nend: nop\nnop\nnop\nnop
difference-org|.data\nd = a2 - a1\n.long d\n.text\na1: nop\n.org 0x40\na2: nop
difference-subsection|.data\nd = a2 - a1\n.long d\n.text\na1: nop\n.text 1\na2: nop
difference-byte|.data\n.byte d\nd = a2 - a1\n.text\na1: nop\na2: nop
difference-immediate|li 3,d\nd = a2 - a1\na1: nop\n.space 0x100\na2: nop
comparison-late|.data\nd = (a1 < a2) + (a2 == a2) + (a1 >= a2)\n.long d\n.text\na1: nop\n.p2align 4\na2: nop\nnop\nnop\nnop|.data\n.long -2\n.text\nnop\n.p2align 4\nnop\nnop\nnop\nnop
set-linked-list|.set last, 0\n.macro entry name\n\\name: .long last\n.set last, \\name\n.endm\n.data\nentry e1\nentry e2\nentry e3\n.long last|.data\ne1: .long 0\ne2: .long e1\ne3: .long e2\n.long e3
set-rept-location|.data\n.rept 3\nx = .\n.long x\n.endr|.data\nL0: .long L0\nL1: .long L1\nL2: .long L2
set-labels|.data\nL1: .long 0\nL2: .long 0\n.set x, L1\n.long x\n.set x, L2\n.long x|.data\nL1: .long 0\nL2: .long 0\n.long L1\n.long L2
set-global-last-value|.data\n.globl x\nL1: .long 0\nL2: .long 0\n.set x, L1\n.long x\n.set x, L2\n.long x|.data\n.globl x\nL1: .long 0\nx:\nL2: .long 0\n.long L1\n.long x
set-deferred|.data\n.set x, L + 4\n.long x\n.set x, L + 8\n.long x\nL: .long 0|.data\n.long L + 4\n.long L + 8\nL: .long 0
set-from-itself|.data\nL: .long 0\n.set x, L\n.set x, x + 4\n.long x|.data\nL: .long 0\n.long L + 4
size-function-after|.globl g\n.type g,@function\ng = f\nf: nop\nnop\n.size g,8
size-function-before|.globl g\n.type g,@function\n.size g,8\ng = f\nf: nop\nnop
size-object|.data\n.globl o\n.type o,@object\no = d\n.size o,4\nd: .long 1
size-own-over-target|.globl g\n.size g,4\ng = f\nf: nop\nnop\n.size f,8
CASES

# A versioned name is its symbol's twin: the same place, size, type and
# visibility. A symbol set again keeps its visibility. An alias takes the
# final size of what it names, however late that is given, unless a .size
# gave it one of its own (0 included). A number set after a place is no
# place. A place plus the difference of a label and a later one is
# resolved late. The halves of a number are numbers in data as well.
compare_with_llvm_mc <<'CASES'
symver-default|.text\nnop\nnop\n.globl f\nf: nop\n.symver f,f@@V1
symver-aligned|.text\nnop\n.p2align 4\n.globl f\n.type f,@function\nf: nop\nnop\nnop\nnop\n.size f,16\n.symver f,f@@V1
symver-hidden-not-last|.text\nnop\n.p2align 4\n.globl f\n.hidden f\n.type f,@function\nf: nop\n.size f,4\n.symver f,f@V1\n.globl g\ng: nop\nnop\nnop
set-again-hidden|.globl x\n.hidden x\n.data\nL1: .long 0\nL2: .long 0\n.set x, L1\n.long x\n.set x, L2|.globl x\n.hidden x\n.data\nL1: .long 0\nx:\nL2: .long 0\n.long L1
set-again-protected|.globl x\n.protected x\n.data\nL1: .long 0\nL2: .long 0\n.set x, L1\n.long x\n.set x, L2|.globl x\n.protected x\n.data\nL1: .long 0\nx:\nL2: .long 0\n.long L1
set-again-internal|.globl x\n.internal x\n.data\nL1: .long 0\nL2: .long 0\n.set x, L1\n.long x\n.set x, L2|.globl x\n.internal x\n.data\nL1: .long 0\nx:\nL2: .long 0\n.long L1
set-hidden-linked-list|.globl cur\n.hidden cur\n.set cur, 0\n.macro item n\n\\n: .long cur\n.set cur, \\n\n.endm\n.data\nitem i1\nitem i2\nitem i3\n.long cur|.globl cur\n.hidden cur\n.data\ni1: .long 0\ni2: .long i1\ncur:\ni3: .long i2\n.long cur
alias-size-function|.globl f, g\n.type f,@function\nf: nop\nnop\n.set g, f\n.size f,.-f
alias-size-object|.data\n.globl o, a\n.type o,@object\no: .long 1\na = o\n.size o,4
alias-size-weak|.weak g\n.globl f\n.type f,@function\nf: nop\nnop\n.set g, f\n.size f,.-f
alias-size-own-zero|.globl f, g\nf: nop\nnop\n.size f,8\n.size g,0\ng = f
constant-after-location|\t.text\n\tnop\n\t.text 1\n\t.globl x\nx = .\nx = 5
constant-after-label|.text\nnop\n.p2align 4\nL: nop\nnop\nnop\nnop\n.globl x\n.set x, L\n.set x, 100
place-plus-later-difference|.data\nd1: .long 0\n.text\nt0: nop\n.data\n.long d1 + (t0 - t1)\n.text\nt1: nop
later-difference-plus-place|.data\nd1: .long 0\n.text\nt0: nop\n.data\n.long (t0 - t1) + d1\n.text\nt1: nop
data-number-halves|.data\n.short 0x12345678@ha\n.short 0x12345678@h\n.short 0x12341234@l\n.long 0x12348000@ha
CASES

# Refused, with these messages and no others (lines joined by ";"). An
# exported alias of a common symbol has no place to be written at: an
# error at the line that set it, whichever comes first, naming the common
# symbol at the end of a chain. The difference, order or equality of two
# common symbols, which have no places until the link, is refused as of
# undefined ones; so are data fields the object format has no relocation
# for, and a suffix inside parentheses.
while IFS='|' read -r name source messages; do
  printf '%b\n' "$source" > $name.s
  rc=0
  "$anvil" -o $name.o $name.s 2>err || rc=$?
  expect_eq "$name: status" 1 "$rc"
  expect_eq "$name: messages" "$name.s: Assembler messages:
$(tr ';' '\n' <<<"$messages" | sed "s/^/$name.s:/")" "$(cat err)"
  [ ! -e $name.o ] || fail "$name: object kept"
done <<'CASES'
common-global-alias|.comm c,4\n.globl a\na = c|3: Error: global symbol `a' can't be an alias of common symbol `c'
common-alias-then-common|.globl a\na = c + 4\n.comm c,4|2: Error: global symbol `a' can't be an alias of common symbol `c'
common-alias-then-global|a = c\n.globl a\n.comm c,4|1: Error: global symbol `a' can't be an alias of common symbol `c'
common-weak-alias|.comm c,4\n.weak a\na = c|3: Error: weak symbol `a' can't be an alias of common symbol `c'
common-difference|.comm c1,4\n.comm c2,16\n.data\n.long c2 - c1|4: Error: can't resolve `c2' {*COM* section} - `c1' {*COM* section};4: Error: expression too complex
common-difference-first|.data\n.long c2 - c1\n.comm c1,4\n.comm c2,16|2: Error: can't resolve `c2' {*COM* section} - `c1' {*COM* section};2: Error: expression too complex
common-difference-set|.comm c1,4\n.comm c2,16\n.data\nd = c2 - c1\n.long d|5: Error: undefined symbol `c2' in operation setting `d';5: Error: undefined symbol `c1' in operation setting `d'
common-order-set|.comm c1,4\n.comm c2,16\n.data\nd = (c1 < c2)\n.long d|5: Error: undefined symbol `c1' in operation setting `d';5: Error: undefined symbol `c2' in operation setting `d'
common-equal-set|.comm c1,4\n.comm c2,4\n.data\nd = (c1 == c2)\n.long d|5: Error: undefined symbol `c1' in operation setting `d';5: Error: undefined symbol `c2' in operation setting `d'
byte-undefined|.data\n.byte ext|2: Error: 8-bit relocation not supported by object file format
byte-pc-relative|.data\n.byte ext-.|2: Error: cannot emit PC relative 8-bit relocation against ext
suffix-in-parentheses|lwz 11,((x)@l)(11)|1: Error: relocation suffix `@l' is not accepted inside parentheses
common-alias-chain|.globl a\na = b\nb = c\n.comm c,4|2: Error: global symbol `a' can't be an alias of common symbol `c'
CASES

# A .loc of line 0 directly after another, before the instruction both
# wait for, leaves the row of the earlier one at the function's start.
printf '.file 1 "a.c"\n.text\nf:\n.loc 1 636 0\n.loc 1 0 0\nnop\n.loc 1 637 0\nnop\n' > loc0.s
"$anvil" -o loc0.o loc0.s
expect_eq "rows after a .loc of line 0" "0x0000000000000000 636
0x0000000000000004 637" "$(llvm-dwarfdump --debug-line loc0.o | awk '/^0x/ && !/end_sequence/ { print $1, $2 }')"

# A call to an alias defined in another object, and a byte reached through
# a three-link chain set before its base.
need qemu-ppc
cat > alias.s <<'SOURCE'
	.globl answer
	.set answer, pick
	.text
pick:	lis 9,p@ha
	lwz 9,p@l(9)
	lbz 3,0(9)
	blr
	.data
p:	.long x3
x1 = table + 1
x2 = x1 + 2
x3 = x2 + 4
table:	.byte 0,1,2,3,4,5,6,42
SOURCE
cat > main.s <<'SOURCE'
	.globl _start
_start:
	bl answer
	li 0,1
	sc
SOURCE
"$anvil" -o alias.o alias.s
"$anvil" -o main.o main.s
"$KAVO_BIN/knit" -o prog main.o alias.o
status=0
qemu-ppc ./prog || status=$?
expect_eq "exit status of the linked program" 42 "$status"

# A length set before its labels is a number, also to another object.
cat > length.s <<'SOURCE'
	.globl len
len = end - start
	.text
start:	nop
	.p2align 4
end:	nop
SOURCE
cat > length-main.s <<'SOURCE'
	.globl _start
_start:
	li 3,len@l
	li 0,1
	sc
SOURCE
"$anvil" -o length.o length.s
"$anvil" -o length-main.o length-main.s
"$KAVO_BIN/knit" -o length length-main.o length.o
status=0
qemu-ppc ./length || status=$?
expect_eq "exit status of the length program" 16 "$status"

# A list linked through a symbol set again for each entry: every link is
# the entry before it, and the walk (bounded) adds 1 + 2 + 4.
cat > list.s <<'SOURCE'
	.set last, 0
	.macro entry name, value
\name:	.long last, \value
	.set last, \name
	.endm
	.data
	entry e1, 1
	entry e2, 2
	entry e3, 4
head:	.long last
	.text
	.globl _start
_start:
	lis 9,head@ha
	lwz 9,head@l(9)
	li 3,0
	li 10,10
1:	cmpwi 9,0
	beq 2f
	lwz 11,4(9)
	add 3,3,11
	lwz 9,0(9)
	addic. 10,10,-1
	bne 1b
2:	li 0,1
	sc
SOURCE
"$anvil" -o list.o list.s
"$KAVO_BIN/knit" -o list list.o
status=0
qemu-ppc ./list || status=$?
expect_eq "exit status of the list program" 7 "$status"

# A number set after "." is that number in a program too.
cat > late-constant.s <<'SOURCE'
	.text
	nop
	.text 1
	.globl x
x = .
x = 5
SOURCE
cat > late-constant-main.s <<'SOURCE'
	.globl _start
_start:
	li 3,x@l
	li 0,1
	sc
SOURCE
"$anvil" -o late-constant.o late-constant.s
"$anvil" -o late-constant-main.o late-constant-main.s
"$KAVO_BIN/knit" -o late-constant late-constant-main.o late-constant.o
status=0
qemu-ppc ./late-constant || status=$?
expect_eq "exit status of the late-constant program" 5 "$status"

# A C library's two versions of one function, written by the compiler's
# .symver: the shared library exports each version at its own function.
need clang
need ld.lld
cat > versions.c <<'SOURCE'
int other(int x) { return x * 3 + 1; }
int old_foo(void) { return 2; }
int new_foo(void) { return 3; }
__asm__(".symver old_foo, foo@VERS_1");
__asm__(".symver new_foo, foo@@VERS_2");
SOURCE
printf 'VERS_1 { global: foo; local: *; };\nVERS_2 { global: foo; } VERS_1;\n' > versions.map
clang --target=powerpc-unknown-linux-gnu -O2 -fPIC -fno-asynchronous-unwind-tables -fno-addrsig -S -o versions.s versions.c
"$anvil" -o versions.o versions.s
ld.lld -shared --version-script versions.map -o versions.so versions.o
symbols=$(llvm-readelf -s versions.so)
value_of() { awk -v name="$1" '$8 == name { print $2; exit }' <<<"$symbols"; }
expect_eq "foo@VERS_1 is old_foo" "$(value_of old_foo)" "$(value_of foo@VERS_1)"
expect_eq "foo@@VERS_2 is new_foo" "$(value_of new_foo)" "$(value_of foo@@VERS_2)"
