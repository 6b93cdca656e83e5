# The PowerPC relocator through knit at fixed addresses: @ha/@l, bl and
# the prediction bit of hinted branches to another object (forward and
# backward; a plain "beq+" stays an ordinary REL14), small data through r13
# with _SDA_BASE_ 0x8000 past ".sdata", a small common moved to ".sbss"
# under -G (and the wrong-section error without it), an @ha addend at the
# top of the signed range, and the same words in little-endian output.
. "$(dirname "$0")/lib.bash"
$PYTHON -c 'import elftools' 2>/dev/null || { echo "skipped: pyelftools missing"; exit 77; }
need llvm-mc

anvil=$KAVO_BIN/anvil
knit=$KAVO_BIN/knit

# words FILE SECTION: the section's 32-bit words in hex, one a line.
words() {
  $PYTHON - "$1" "$2" <<'EOF'
import sys
from elftools.elf.elffile import ELFFile
elf = ELFFile(open(sys.argv[1], 'rb'))
data = elf.get_section_by_name(sys.argv[2]).data()
order = 'little' if elf.little_endian else 'big'
for i in range(0, len(data) - 3, 4):
    print('%08x' % int.from_bytes(data[i:i + 4], order))
EOF
}

# symbol FILE NAME: the symbol's value and section name.
symbol() {
  $PYTHON - "$1" "$2" <<'EOF'
import sys
from elftools.elf.elffile import ELFFile
elf = ELFFile(open(sys.argv[1], 'rb'))
for s in elf.get_section_by_name('.symtab').iter_symbols():
    if s.name == sys.argv[2]:
        print('%x %s' % (s['st_value'], elf.get_section(s['st_shndx']).name))
EOF
}

cat > script.ld <<'EOF'
SECTIONS {
  . = 0x10000;
  .text : { *(.text) }
  . = 0x20000;
  .data : { *(.data) }
  .sdata : { *(.sdata) }
  .sbss : { *(.sbss) *(.scommon) }
  .bss : { *(.bss) *(COMMON) }
}
EOF

cat > main.s <<'EOF'
	.text
	.globl _start
_start:
back:	nop
	beq 0,far@brtaken
	beq 0,back@brtaken
	bne 1,far@brntaken
	bne 1,back@brntaken
	beq+ 0,far
	bdnz back@brtaken
	lwz 4,sv@sda21(0)
	lwz 5,sv@sdarel(13)
	stw 3,cv@sda21(0)
	lis 6,x@ha
	addi 6,6,x@l
	bl far
	.data
	.long 0
x:	.long 1
	.comm cv,4,4
	.comm big,16,4
EOF
# The small data lives in another object: the first object holds the
# linker's own ".sdata", on which _SDA_BASE_ is defined.
cat > other.s <<'EOF'
	.text
	.globl far
far:	blr
	.section .sdata,"aw"
	.long 7
	.globl sv
sv:	.long 5
EOF
"$anvil" -o main.o main.s
"$anvil" -o other.o other.s
"$knit" -G 8 -T script.ld -o prog main.o other.o

# _start at 0x10000; far follows main.o's 0x34 bytes at 0x10034, x lies at
# 0x20004 and ".sdata" follows ".data" at 0x20008. The hint
# sets the bit (0x00200000) for a forward branch and clears it for a
# backward one, the other way round for @brntaken.
expect_eq "_SDA_BASE_" "28008 .sdata" "$(symbol prog _SDA_BASE_)"
expect_eq "sv" "2000c .sdata" "$(symbol prog sv)"
expect_eq "small common" "20010 .sbss" "$(symbol prog cv)"
expect_eq "large common" "20014 .bss" "$(symbol prog big)"
expect_eq "text" "60000000
41a20030
4182fff8
40860028
40a6fff0
41a20020
4200ffe8
808d8004
80ad8004
906d8008
3cc00002
38c60004
48000005" "$(words prog .text | head -13)"

# Without -G room the common stays an ordinary one in ".bss", which an
# SDA21 access cannot reach.
rc=0
"$knit" -G 0 -T script.ld -o prog0 main.o other.o 2> err || rc=$?
expect_eq "exit status under -G 0" 1 "$rc"
expect_contains "message" \
  "main.o: the target (cv) of a R_PPC_EMB_SDA21 relocation is in the wrong output section (.bss)" \
  "$(cat err)"

# Little-endian output: anvil's objects give the same words in the other
# byte order; llvm-mc's (which know no hints and no small data) agree on
# @ha/@l, bl, a hinted plain branch left as the assembler wrote it and the
# thread-pointer offsets.
"$anvil" -mlittle -o mainle.o main.s
"$anvil" -mlittle -o otherle.o other.s
"$knit" -EL -G 8 -T script.ld -o progle mainle.o otherle.o
expect_eq "little-endian text" "$(words prog .text)" "$(words progle .text)"
expect_eq "little-endian _SDA_BASE_" "28008 .sdata" "$(symbol progle _SDA_BASE_)"

# An @ha addend next to the top of the signed range: the adjustment for
# the low half wraps as the 32-bit field does.
printf '\t.text\n\t.globl _start\n_start:\n\tlis 3,(_start+0x7fffc000)@ha\n' > top.s
llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj top.s -o top.o
"$knit" -Ttext 0x10000 -o top top.o
expect_eq "@ha of a large addend" "3c608001" "$(words top .text)"

cat > mc.s <<'EOF'
	.text
	.globl _start
_start:
	lis 6,x@ha
	addi 6,6,x@l
	bl far
	beq- 0,_start
	addis 3,2,t@tprel@ha
	addi 3,3,t@tprel@l
	.data
	.long 0
x:	.long 1
	.section .tdata,"awT",@progbits
	.long 0
t:	.long 2
EOF
llvm-mc -triple=powerpcle-unknown-freebsd -filetype=obj mc.s -o mcle.o
"$knit" -EL -T script.ld -o mcle mcle.o otherle.o
# t lies 4 bytes into the thread-local block: tp - 0x7000 + 4.
expect_eq "llvm-mc little-endian text" "3cc00002
38c60004
48000011
41c2fff4
3c620000
38639004" "$(words mcle .text | head -6)"

# Thread-local sequences relaxed in a little-endian executable: the
# halfword fields lie at the start of their words, so the rewrites and the
# relocations they leave (kept with -q) point there. gv lies 4 bytes into
# the block at 0x20024, lv 8; a call through @plt without a PLT goes to the
# function.
cat > tls.s <<'EOF'
	.text
	.globl _start
_start:
	addi 3,30,gv@got@tlsgd
	bl __tls_get_addr
	addi 3,30,lv@got@tlsld
	bl __tls_get_addr
	addi 3,3,lv@dtprel
	lwz 4,gv@got@tprel(30)
	add 4,4,gv@tls
	bl far@plt
	.globl __tls_get_addr, far
__tls_get_addr:
far:	blr
	.section .tdata,"awT",@progbits
	.globl gv
	.long 0
gv:	.long 11
lv:	.long 22
EOF
llvm-mc -triple=powerpcle-unknown-freebsd -filetype=obj tls.s -o tlsle.o
"$knit" -EL -q -Ttext 0x10000 -o tlsle tlsle.o
expect_eq "little-endian relaxed TLS" "3c620000
38639004
3c620000
38631000
38638008
3c820000
38849004
48000005" "$(words tlsle .text | head -8)"
relocs=$($PYTHON - tlsle <<'EOF'
import sys
from elftools.elf.elffile import ELFFile
elf = ELFFile(open(sys.argv[1], 'rb'))
symtab = elf.get_section_by_name('.symtab')
for r in elf.get_section_by_name('.rela.text').iter_relocations():
    print('%x %d %s %x' % (r['r_offset'], r['r_info_type'],
                           symtab.get_symbol(r['r_info_sym']).name or '-', r['r_addend']))
EOF
)
expect_eq "little-endian rewritten relocations" "10000 72 gv 0
10004 70 gv 0
10008 72 - 28024
1000c 70 - 28024
10010 74 lv 0
10014 72 gv 0
10018 70 gv 0
1001c 18 far 0" "$relocs"
