# The options that change the object rather than the messages: the ELF
# header's flags and machine, -R, -L and --strip-local-absolute, each read
# back from the object by a peer.
. "$(dirname "$0")/lib.bash"
need llvm-readelf
$PYTHON -c 'import elftools' 2>/dev/null || { echo "skipped: pyelftools missing"; exit 77; }

anvil=$KAVO_BIN/anvil

# The header: -msolaris keeps every flag out of it, -mno-solaris lets them
# back in. POWER code is a PowerPC object too.
printf '.globl _start\n_start:\n\ta 3,4,5\n\t.long _start\n' > power.s
printf 'nop\n' > nop.s
while IFS='|' read -r options source flags machine; do
  # shellcheck disable=SC2086  # the options are words
  "$anvil" $options -o header.o "$source" 2>err || fail "[$options]: $(cat err)"
  out=$(llvm-readelf -h header.o)
  expect_contains "[$options] flags" "Flags:                             $flags" "$out"
  expect_contains "[$options] machine" "Machine:                           $machine" "$out"
done <<'CASES'
|nop.s|0x0|PowerPC
-memb|nop.s|0x80000000|PowerPC
-mrelocatable|nop.s|0x10000|PowerPC
-mrelocatable-lib|nop.s|0x8000|PowerPC
-KPIC|nop.s|0x8000|PowerPC
-Kpic|nop.s|0x8000|PowerPC
-mrelocatable -memb|nop.s|0x80010000|PowerPC
-memb -msolaris|nop.s|0x0|PowerPC
-msolaris -KPIC -mrelocatable|nop.s|0x0|PowerPC
-msolaris -mno-solaris -memb|nop.s|0x80000000|PowerPC
-mpwr|power.s|0x0|PowerPC
-mpwrx|power.s|0x0|PowerPC
-mpwr2 -memb|power.s|0x80000000|PowerPC
CASES

# A linker takes the POWER object with its relocation.
"$anvil" -mpwr -o power.o power.s 2>err || fail "-mpwr: $(cat err)"
"$KAVO_BIN/knit" -o power power.o 2>err || fail "knit of the -mpwr object: $(cat err)"

# The symbols, section sizes and relocations of one source under each option.
cat > syms.s <<'SOURCE'
	.text
.Lhere:	nop
L2:	nop
	.long .Lhere
	.long d
abs = 5
	.globl gabs
gabs = 7
	.data
d:	.long 1
SOURCE

summary() {  # OBJECT: one line a section size, symbol and relocation
  $PYTHON - "$1" <<'PY'
import sys
from elftools.elf.elffile import ELFFile
from elftools.elf.relocation import RelocationSection
elf = ELFFile(open(sys.argv[1], 'rb'))
def where(sym):
    index = sym['st_shndx']
    return index if isinstance(index, str) else elf.get_section(index).name
for name in ('.text', '.data'):
    print(name, elf.get_section_by_name(name)['sh_size'])
symtab = elf.get_section_by_name('.symtab')
for sym in symtab.iter_symbols():
    if sym.name and sym['st_info']['type'] != 'STT_FILE':
        print('sym', sym.name, sym['st_info']['bind'], where(sym), sym['st_value'])
for section in elf.iter_sections():
    if isinstance(section, RelocationSection):
        for rel in section.iter_relocations():
            sym = symtab.get_symbol(rel['r_info_sym'])
            print('rel', section.name, rel['r_offset'], sym.name or where(sym), rel['r_addend'])
PY
}

check_object() {  # WHAT EXPECTED-SUMMARY OPTIONS...
  local what=$1 want=$2
  shift 2
  "$anvil" "$@" -o syms.o syms.s 2>err || fail "$what: $(cat err)"
  expect_eq "$what" "$want" "$(summary syms.o)"
}

# ".L" names are local labels of the format, "L2" is not; a relocation
# against a label that is not kept goes against its section.
check_object "defaults" ".text 16
.data 4
sym L2 STB_LOCAL .text 4
sym d STB_LOCAL .data 0
sym abs STB_LOCAL SHN_ABS 5
sym gabs STB_GLOBAL SHN_ABS 7
rel .rela.text 8 .text 0
rel .rela.text 12 d 0"
check_object "-L" ".text 16
.data 4
sym .Lhere STB_LOCAL .text 0
sym L2 STB_LOCAL .text 4
sym d STB_LOCAL .data 0
sym abs STB_LOCAL SHN_ABS 5
sym gabs STB_GLOBAL SHN_ABS 7
rel .rela.text 8 .Lhere 0
rel .rela.text 12 d 0" -L
check_object "--strip-local-absolute" ".text 16
.data 4
sym L2 STB_LOCAL .text 4
sym d STB_LOCAL .data 0
sym gabs STB_GLOBAL SHN_ABS 7
rel .rela.text 8 .text 0
rel .rela.text 12 d 0" --strip-local-absolute
# -R puts the data after the text: d moves there.
check_object "-R" ".text 20
.data 0
sym L2 STB_LOCAL .text 4
sym d STB_LOCAL .text 16
sym abs STB_LOCAL SHN_ABS 5
sym gabs STB_GLOBAL SHN_ABS 7
rel .rela.text 8 .text 0
rel .rela.text 12 d 0" -R
