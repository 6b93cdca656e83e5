# Symbols set to other symbols, in chains of two and three links, defined
# before or after their use, based on a label, a .L label, an undefined or
# a global symbol, and used by data, @ha/@l halves and branches: anvil's
# relocations must name what llvm-mc's name, as a linker sees them. Global
# and weak equates of a defined symbol are written at its place; one such
# program links with knit and runs.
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

# name | source (\n between lines) | llvm-mc's source where it differs
while IFS='|' read -r name source reference; do
  [ -n "$name" ] || continue
  printf '%b\n' "$source" > $name.s
  printf '%b\n' "${reference:-$source}" > $name-ref.s
  "$anvil" -o ours.o $name.s 2>err || fail "$name: anvil failed: $(cat err)"
  expect_eq "$name: messages" "" "$(cat err)"
  llvm-mc -triple powerpc-unknown-freebsd -filetype=obj -o theirs.o $name-ref.s
  $compare ours.o theirs.o || fail "$name: objects differ"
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
