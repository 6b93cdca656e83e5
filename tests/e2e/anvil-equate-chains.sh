# Symbols set to other symbols, in chains of two and three links, defined
# before or after their use, based on a label, a .L label, an undefined or
# a global symbol, and used by data, @ha/@l halves and branches: anvil's
# relocations must name what llvm-mc's name, as a linker sees them. Global
# and weak equates of a defined symbol are written at its place with the
# size they are given or take; a difference of two labels of one section is
# a number however late it is resolved; a symbol set again gives each use
# the value it has there. Programs of these link with knit and run.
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

# The size and type of every global and weak symbol, which the comparison
# of objects leaves out: copy relocations and debuggers read them.
global_sizes() {
  llvm-readelf -s "$1" | awk '$5 == "GLOBAL" || $5 == "WEAK" { print $8, $3, $4 }' | sort
}

# name | source (\n between lines) | llvm-mc's source where it differs (or
# the source written out where llvm-mc refuses it)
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
done <<'CASES'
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

# An exported alias of a common symbol has no place to be written at: an
# error at the line that set it, whichever comes first.
while IFS='|' read -r name source message; do
  printf '%b\n' "$source" > $name.s
  rc=0
  "$anvil" -o $name.o $name.s 2>err || rc=$?
  expect_eq "$name: status" 1 "$rc"
  expect_contains "$name" "$name.s:$message" "$(cat err)"
  [ ! -e $name.o ] || fail "$name: object kept"
done <<'CASES'
common-global-alias|.comm c,4\n.globl a\na = c|3: Error: global symbol `a' can't be an alias of common symbol `c'
common-alias-then-common|.globl a\na = c + 4\n.comm c,4|2: Error: global symbol `a' can't be an alias of common symbol `c'
common-alias-then-global|a = c\n.globl a\n.comm c,4|1: Error: global symbol `a' can't be an alias of common symbol `c'
common-weak-alias|.comm c,4\n.weak a\na = c|3: Error: weak symbol `a' can't be an alias of common symbol `c'
CASES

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
