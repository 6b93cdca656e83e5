# Relocations that llvm-mc refuses or treats otherwise, with hand-written
# expectations: small-data, section-relative and @fixup words, suffixes in
# data, branch hints, @plt to a local function; the refused cases
# (overflow, -mrelocatable, a suffix no field can take) and the APU note.
. "$(dirname "$0")/lib.bash"
$PYTHON -c 'import elftools' 2>/dev/null || { echo "skipped: pyelftools missing"; exit 77; }

anvil=$KAVO_BIN/anvil

relocs() {  # OBJECT: one "section offset type symbol addend" line a relocation
  $PYTHON - "$1" <<'DUMP'
import sys
from elftools.elf.elffile import ELFFile
from elftools.elf.relocation import RelocationSection
elf = ELFFile(open(sys.argv[1], 'rb'))
symtab = elf.get_section_by_name('.symtab')
for s in elf.iter_sections():
    if isinstance(s, RelocationSection):
        for r in s.iter_relocations():
            print(elf.get_section(s['sh_info']).name, r['r_offset'], r['r_info_type'],
                  symtab.get_symbol(r['r_info_sym']).name, r['r_addend'])
DUMP
}

section_hex() {  # OBJECT SECTION
  $PYTHON -c 'import sys
from elftools.elf.elffile import ELFFile
print(ELFFile(open(sys.argv[1], "rb")).get_section_by_name(sys.argv[2]).data().hex())' "$1" "$2"
}

cat > hand.s <<'SOURCE'
	.text
	lwz 3,x@sdarel(13)
	lwz 3,y@sda21(0)
	lwz 3,z@sectoff(3)
	addis 3,3,z@sectoff@ha
	bc 12,0,target@brtaken
	bl local@plt
local:	blr
	.data
w:	.long 0
	.long w@fixup
	.short ext@l, ext@ha
	.long ext@got
	.long tvar@dtprel, tvar@tprel
SOURCE
"$anvil" -o hand.o hand.s
expect_eq "relocations" ".text 2 32 x 0
.text 4 109 y 0
.text 10 33 z 0
.text 14 36 z 0
.text 16 12 target 0
.data 4 1 w 0
.data 8 4 ext 0
.data 10 6 ext 0
.data 14 14 ext 0
.data 16 78 tvar 0
.data 20 73 tvar 0" "$(relocs hand.o)"
# The hinted branch keeps a zero displacement; @plt to a local function is
# resolved in place.
expect_eq "text" "806d000080600000806300003c63000041800000480000054e800020" "$(section_hex hand.o .text)"

# A half of an address holds the bits its suffix selects, whatever the
# addend: the whole addend is not checked against the 16-bit field, and the
# relocation keeps it.
cat > halves.s <<'SOURCE'
	.data
	.short ext+0x18000@l, ext+0x18000@h, ext+0x18000@ha
x = ext + 0x18000
	.long x@l
SOURCE
"$anvil" -o halves.o halves.s 2>err || fail "halves: $(cat err)"
expect_eq "halves: messages" "" "$(cat err)"
expect_eq "halves: relocations" ".data 0 4 ext 98304
.data 2 5 ext 98304
.data 4 6 ext 98304
.data 8 4 ext 98304" "$(relocs halves.o)"

run() {  # SOURCE [OPTIONS...]; sets rc and err
  local source=$1
  shift
  rc=0
  rm -f refused.o
  "$anvil" "$@" -o refused.o "$source" 2>err || rc=$?
}

printf '.data\n.byte L2-L1\nL1: .space 300\nL2:\n' > overflow.s
run overflow.s
expect_eq "overflow: status" 1 "$rc"
expect_contains "overflow" "Error: value of 300 too large for field of 1 bytes at 0" "$(cat err)"

printf 'f: nop\n\tbl g@plt\n\t.byte 0\ng: nop\n' > odd.s
run odd.s
expect_contains "odd branch" "odd.s:2: Error: must branch to an address a multiple of 4" "$(cat err)"

printf '.data\n.long sym\n.long sym@fixup\n.text\n.long sym\n.long sym@fixup\n' > relocatable.s
run relocatable.s -mrelocatable
expect_eq "-mrelocatable" "3" "$(grep -c 'Relocation cannot be done when using -mrelocatable' err)"
[ -z "$(grep 'relocatable.s:3:' err)" ] || fail "-mrelocatable: @fixup in .data refused"

# A code no field can take is an error at its line, never a silent word.
printf '.long x@plt\n' > smelt.s
run smelt.s
expect_eq "smelt: status" 1 "$rc"
expect_contains "smelt" "smelt.s:1: Error: Smelt failure, reloc value 25" "$(cat err)"
[ -z "$(grep 'Internal error' err)" ] || fail "smelt: $(cat err)"

# Each source file ends with a complete note of all entries so far.
printf 'evaddw 3,4,5\n' > spe.s
printf 'isel 3,4,5,2\n' > isel.s
"$anvil" -me500 -o apu.o spe.s isel.s
note1=00000008000000010000000241505569"6e666f00"01000001
note2=00000008000000020000000241505569"6e666f00"0100000100400001
expect_eq "apuinfo" "$note1$note2" "$(section_hex apu.o .PPC.EMB.apuinfo)"
