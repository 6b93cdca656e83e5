# The symbol table of a static executable: the null symbol, one section
# symbol per section index whose value is the section's address, the
# locals of each input in link order, then the globals, which sh_info
# points at. With -q the relocations stay, at absolute offsets.
. "$(dirname "$0")/lib.bash"
need llvm-readelf
need qemu-ppc

knit="$KAVO_BIN/knit"
anvil="$KAVO_BIN/anvil"

cat > main.s <<'SOURCE'
	.text
	.globl _start
_start:
	lis 9,status@ha
	lwz 3,status@l(9)
	bl add_one
	li 0,1
	sc
local_a:
	blr
	.data
	.globl status
status:	.long 40
SOURCE
cat > helper.s <<'SOURCE'
	.text
	.globl add_one
add_one:
	lis 9,step@ha
	lwz 4,step@l(9)
	add 3,3,4
	blr
local_b:
	nop
	.data
	.long 0, 0
step:	.long 2
table:	.long local_b
SOURCE
"$anvil" -o main.o main.s
"$anvil" -o helper.o helper.s

# check_symtab FILE INPUT...: prints "ok" or what is wrong.
check_symtab() {
  "$PYTHON" - "$@" <<'CHECK'
import sys
from elftools.elf.elffile import ELFFile
def symbols(path):
    e = ELFFile(open(path, 'rb'))
    return e, e.get_section_by_name('.symtab')
e, symtab = symbols(sys.argv[1])
syms = list(symtab.iter_symbols())
problems = []
if syms[0].name or syms[0]['st_value'] or syms[0]['st_shndx'] != 'SHN_UNDEF':
    problems.append('symbol 0 is not null')
count = e.num_sections()
for i in range(1, count):
    s = syms[i]
    if s['st_info']['type'] != 'STT_SECTION' or s['st_shndx'] != i:
        problems.append('symbol %d is not the section symbol of %d' % (i, i))
    elif s['st_value'] != e.get_section(i)['sh_addr']:
        problems.append('section symbol %d has value %#x' % (i, s['st_value']))
first_global = symtab['sh_info']
locals_out = [s.name for s in syms[count:first_global]]
locals_in = []
for path in sys.argv[2:]:
    _, t = symbols(path)
    locals_in += [s.name for s in t.iter_symbols()
                  if s['st_info']['bind'] == 'STB_LOCAL' and s.name
                  and s['st_info']['type'] not in ('STT_SECTION', 'STT_FILE')]
if locals_out != locals_in:
    problems.append('locals %s, expected %s' % (locals_out, locals_in))
if any(s['st_info']['bind'] == 'STB_LOCAL' for s in syms[first_global:]):
    problems.append('a local after sh_info')
if not all(s['st_info']['bind'] == 'STB_LOCAL' for s in syms[:first_global]):
    problems.append('a global before sh_info')
print('\n'.join(problems) or 'ok')
CHECK
}

"$knit" -o prog main.o helper.o
expect_eq "symbol table" ok "$(check_symtab prog main.o helper.o)"
expect_clean_dump "executable" prog
rc=0
qemu-ppc ./prog || rc=$?
expect_eq "exit status" 42 "$rc"

# -q: every kept relocation points into its section at its run-time address.
"$knit" -q -o progq main.o helper.o
expect_eq "-q symbol table" ok "$(check_symtab progq main.o helper.o)"
text=$(llvm-readelf -S progq | awk '{ for (i = 1; i < NF; i++) if ($i == ".text") print $(i + 2) }')
offsets=$(llvm-readelf -r progq | awk '/^Relocation section .\.rela\.text/ { on = 1; next }
  /^Relocation section/ { on = 0 } on && /R_PPC_/ { print $1 }' | tr '\n' ' ')
expect_eq "-q offsets" "$(printf '%08x %08x %08x %08x %08x ' $((0x$text + 2)) $((0x$text + 6)) \
  $((0x$text + 8)) $((0x$text + 26)) $((0x$text + 30)))" "$offsets"
expect_clean_dump "-q executable" progq
rc=0
qemu-ppc ./progq || rc=$?
expect_eq "-q exit status" 42 "$rc"
