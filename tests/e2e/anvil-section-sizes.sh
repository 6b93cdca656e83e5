# Section alignments and sizes: an instruction aligns its section to a
# word, so code never starts at an odd address however it is placed; a data
# section keeps the size of its contents, since padding an array such as
# .init_array to its alignment adds null entries the program calls; a code
# section keeps its padding, since .init pieces run straight through each
# other. Line sequences, address ranges and the unit's high pc end with the
# contents, as llvm-mc's do.
. "$(dirname "$0")/lib.bash"
need llvm-mc
need ld.lld
$PYTHON -c 'import elftools' 2>/dev/null || { echo "skipped: pyelftools missing"; exit 77; }

anvil=$KAVO_BIN/anvil

# name:alignment:size of every section that holds contents or space.
sections() {
  $PYTHON - "$1" <<'PY'
import sys
from elftools.elf.elffile import ELFFile
elf = ELFFile(open(sys.argv[1], 'rb'))
print(' '.join(f"{s.name}:{s['sh_addralign']}:{s['sh_size']}" for s in elf.iter_sections()
               if s['sh_size'] and s['sh_type'] in ('SHT_PROGBITS', 'SHT_NOBITS', 'SHT_INIT_ARRAY')))
PY
}

# name | source (\n between lines) | its sections by the rules above
while IFS='|' read -r name source expected; do
  [ -n "$name" ] || continue
  printf '%b\n' "$source" > $name.s
  "$anvil" -o $name.o $name.s 2>err || fail "$name: anvil failed: $(cat err)"
  expect_eq "$name: messages" "" "$(cat err)"
  expect_eq "$name: sections" "$expected" "$(sections $name.o)"
done <<'CASES'
text-code|.text\n.globl f\nf: blr|.text:4:4
other-code|.section .text.x,"ax"\nf: blr|.text.x:4:4
code-in-data|.data\nnop|.data:4:4
data-in-code|.section .text.y,"ax"\n.byte 1|.text.y:1:1
code-then-byte|.text\nnop\n.byte 1|.text:4:8
code-aligned|.text\n.p2align 4\nnop\nnop|.text:16:16
subsections|.text 1\n.byte 7\n.text\nnop|.text:4:8
init-array|.section .init_array,"aw"\n.align 3\n.long 0|.init_array:8:4
data|.data\n.p2align 4\n.byte 1\n.data 1\n.short 2|.data:16:3
bss|.section .bss\n.align 4\n.space 3|.bss:16:3
lcomm|.lcomm x,5,16|.bss:16:5
tbss|.section .tbss,"awT",@nobits\n.align 3\n.space 4|.tbss:8:4
CASES

# llvm-mc gives .text a word's alignment, and data sections the size of
# their contents.
printf '.text\nnop\n.section .init_array,"aw"\n.align 3\n.long 0\n.data\n.p2align 4\n.byte 1\n' > mc.s
"$anvil" -o mc.o mc.s
llvm-mc -triple powerpc-unknown-linux-gnu -filetype=obj -o mc-ref.o mc.s
expect_eq "as llvm-mc" "$(sections mc-ref.o | tr ' ' '\n' | sort)" "$(sections mc.o | tr ' ' '\n' | sort)"

# The listing shows no padding after the last data.
printf '.data\n.align 4\n.byte 1\n.text\nnop\n' > listed.s
"$anvil" -al -o listed.o listed.s > listed.lst
expect_eq "listing" "$(printf '%s\n' '   1              	.data' '   2              	.align 4' \
  '   3 0000 01       	.byte 1' '   4              	.text' '   5 0000 60000000 	nop')" \
  "$(grep '^ *[0-9]' listed.lst)"

# A relocatable link places code after an odd-sized .text at a word.
printf '.text\nidstr: .asciz "rc"\n' > odd.s
printf '.text\n.globl f\nf: blr\n' > word.s
"$anvil" -o odd.o odd.s
"$anvil" -o word.o word.s
"$KAVO_BIN/knit" -r -o joined.o odd.o word.o
expect_eq "f after an odd .text" "00000004 T f" "$(llvm-nm joined.o | grep ' f$')"

# The ends of line sequences, address ranges and the unit's high pc, read
# from a program ld.lld links at 0x10000, as offsets in .text.
ends() {
  ld.lld -m elf32ppc --Ttext=0x10000 -e 0 -o "$1.elf" "$1"
  $PYTHON - "$1.elf" <<'PY'
import struct, sys
from elftools.elf.elffile import ELFFile
elf = ELFFile(open(sys.argv[1], 'rb'))
base = elf.get_section_by_name('.text')['sh_addr']
out = []
line = elf.get_section_by_name('.debug_line').data()
unit = 0
while unit < len(line):
    length, _, header = struct.unpack_from('>IHI', line, unit)
    min_insn, line_base, line_range, opcode_base = line[unit + 10], struct.unpack_from('b', line, unit + 12)[0], line[unit + 13], line[unit + 14]
    lengths = line[unit + 15:unit + 14 + opcode_base]
    at, end, address = unit + 10 + header, unit + 4 + length, 0
    def uleb():
        global at
        value = shift = 0
        while True:
            byte = line[at]; at += 1
            value |= (byte & 0x7f) << shift; shift += 7
            if byte < 0x80:
                return value
    while at < end:
        op = line[at]; at += 1
        if op >= opcode_base:
            address += (op - opcode_base) // line_range * min_insn
        elif op == 0:
            size = uleb(); sub = line[at]
            if sub == 1:
                out.append(f'sequence {address - base:#x}')
            elif sub == 2:
                address = struct.unpack_from('>I', line, at + 1)[0]
            at += size
        elif op == 2:
            address += uleb() * min_insn
        elif op == 8:
            address += (255 - opcode_base) // line_range * min_insn
        elif op == 9:
            address += struct.unpack_from('>H', line, at)[0]; at += 2
        else:
            for _ in range(lengths[op - 1]):
                uleb()
    unit = end
aranges = elf.get_section_by_name('.debug_aranges')
if aranges is not None:
    data = aranges.data()
    for at in range(16, len(data) - 8, 8):
        start, length = struct.unpack_from('>II', data, at)
        if length:
            out.append(f'range {start - base:#x} {length:#x}')
    for cu in elf.get_dwarf_info().iter_CUs():
        high = cu.get_top_DIE().attributes.get('DW_AT_high_pc')
        if high is not None:
            out.append(f'high_pc {high.value - (base if high.form == "DW_FORM_addr" else 0):#x}')
print(' '.join(out))
PY
}

# name | flags | source | the ends where they differ from llvm-mc's: a
# sequence ends at a whole instruction, which its advance can encode
# (llvm-mc drops the part of an instruction), and the range with the data.
while IFS='|' read -r name flags source expected; do
  [ -n "$name" ] || continue
  printf '%b\n' "$source" > $name.s
  "$anvil" $flags -o $name.o $name.s 2>err || fail "$name: anvil failed: $(cat err)"
  if [ -z "$expected" ]; then
    llvm-mc -triple powerpc-unknown-linux-gnu -filetype=obj -dwarf-version=2 ${flags:+-g} -o $name-ref.o $name.s
    expected=$(ends $name-ref.o)
  fi
  expect_eq "$name: debugging ends" "$expected" "$(ends $name.o)"
done <<'CASES'
loc-aligned||.file 1 "a.c"\n.text\n.p2align 4\n.loc 1 1 0\nnop\n.loc 1 2 0\nnop|
unit-aligned|--gdwarf2|.text\n.p2align 4\nnop\nnop|
unit-odd-end|--gdwarf2|.text\n.p2align 3\nnop\n.byte 1|sequence 0x8 range 0x0 0x5 high_pc 0x5
string-after-align|--gdwarf2|.text\nnop\n.p2align 3\n.asciz "ab"|sequence 0xc range 0x0 0xb high_pc 0xb
CASES

# A program whose .init_array holds one constructor: with a null entry
# after it the start-up code calls address 0. Three .init pieces, the first
# two aligned to 16 and shorter, run straight through when the padding
# between them is code.
need clang
need qemu-ppc
clib=$("$KAVO_SRC/scripts/clib" "$KAVO_BIN")
cat > ia2.s <<'SOURCE'
	.text
	.align 2
	.globl ctor
ctor:	lis 3,flag@ha
	li 4,1
	stw 4,flag@l(3)
	blr
	.section .init_array,"aw"
	.align 3
	.long ctor
	.data
	.globl flag
flag:	.long 0
SOURCE
cat > init1.s <<'SOURCE'
	.section .init,"ax"
	.p2align 4
	.globl _init
_init:	stwu 1,-16(1)
	mflr 0
	stw 0,20(1)
SOURCE
cat > init2.s <<'SOURCE'
	.section .init,"ax"
	.p2align 4
	lis 9,pieces@ha
	lwz 10,pieces@l(9)
	addi 10,10,1
	stw 10,pieces@l(9)
	nop
	.data
	.globl pieces
pieces:	.long 0
SOURCE
cat > init3.s <<'SOURCE'
	.section .init,"ax"
	lwz 0,20(1)
	addi 1,1,16
	mtlr 0
	blr
SOURCE
cat > main.c <<'SOURCE'
#include <stdio.h>
extern int flag, pieces;
int main(void) { printf("flag=%d pieces=%d\n", flag, pieces); return 0; }
SOURCE
clang --target=powerpc-linux-musl -fno-pic -fno-asynchronous-unwind-tables -fno-unwind-tables \
  -nostdinc -I"$clib/include" -O1 -c main.c -o main.o
for piece in ia2 init1 init2 init3; do "$anvil" -o $piece.o $piece.s; done
expect_eq "the first .init piece" ".init:16:16" "$(sections init1.o)"
ld.lld --no-rosegment -static -o started "$clib/lib/crt1.o" init1.o init2.o init3.o ia2.o main.o \
  "$clib/lib/libc.a" "$clib/lib/libclang_rt.builtins.a"
status=0
output=$(qemu-ppc ./started) || status=$?
expect_eq "start-up: exit status" 0 "$status"
expect_eq "start-up: output" "flag=1 pieces=1" "$output"
exit 0
