# The PowerPC relocator's refusals through knit: each names the input and
# fails the link with status 1, except the warning about a small-data
# target outside the small-data sections. Relocations no assembler writes
# (types without a row, a type no one knows, an offset past the section, a
# thread-local marker on an instruction that cannot take it) are made by
# patching an assembled object.
. "$(dirname "$0")/lib.bash"
$PYTHON -c 'import elftools' 2>/dev/null || { echo "skipped: pyelftools missing"; exit 77; }

anvil=$KAVO_BIN/anvil
knit=$KAVO_BIN/knit

# patch OBJECT INDEX TYPE OFFSET: rewrites relocation INDEX of ".rela.text"
# (TYPE or OFFSET "-" keeps that field).
patch() {
  $PYTHON - "$@" <<'EOF'
import struct, sys
from elftools.elf.elffile import ELFFile
path, index, rtype, offset = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
with open(path, 'rb') as f:
    rela = ELFFile(f).get_section_by_name('.rela.text')
    at = rela['sh_offset'] + 12 * index
data = bytearray(open(path, 'rb').read())
r_offset, r_info = struct.unpack_from('>II', data, at)
if rtype != '-': r_info = (r_info & ~0xff) | int(rtype)
if offset != '-': r_offset = int(offset, 0)
struct.pack_into('>II', data, at, r_offset, r_info)
open(path, 'wb').write(data)
EOF
}

# link OUTPUT OPTIONS... OBJECTS: the status, with the messages in OUTPUT.err.
link() {
  local out=$1
  shift
  local rc=0
  "$knit" -o "$out" "$@" 2> "$out.err" || rc=$?
  echo "$rc"
}

# A small-data relocation against ".data": a warning, and the link goes on
# (".data" lies within reach of _SDA_BASE_).
cat > near.ld <<'EOF'
SECTIONS { .text 0x10000 : { *(.text) } .sdata 0x20000 : { *(.sdata) } .data : { *(.data) } }
EOF
cat > sdarel.s <<'EOF'
	.text
	.globl _start
_start:	lwz 3,x@sdarel(13)
	.data
x:	.long 0
EOF
"$anvil" -o sdarel.o sdarel.s
expect_eq "SDAREL16 status" 0 "$(link warned -T near.ld sdarel.o)"
expect_contains "SDAREL16 message" \
  "sdarel.o: the target (x) of a R_PPC_SDAREL16 relocation is in the wrong output section (.data)" \
  "$(cat warned.err)"

# A shared object cannot have small data based on a register.
expect_eq "shared status" 1 "$(link shared.so -shared sdarel.o)"
expect_contains "shared message" \
  "sdarel.o: relocation R_PPC_SDAREL16 cannot be used when making a shared object" \
  "$(cat shared.so.err)"

# @ha/@l of a section the script discards, in a shared object: the
# reference is reported (by section and offset, the object having no line
# information) and the link fails, as in an executable.
cat > gone.s <<'EOF'
	.text
	.globl _start
_start:	lis 3,gone@ha
	addi 3,3,gone@l
	.section .gone,"aw",@progbits
gone:	.long 1
EOF
"$anvil" -o gone.o gone.s
echo 'SECTIONS { .text : { *(.text) } /DISCARD/ : { *(.gone) } }' > gone.ld
for kind in -shared -static; do
  expect_eq "discarded target ($kind) status" 1 "$(link gone$kind $kind -T gone.ld gone.o)"
  expect_contains "discarded target ($kind) message" \
    "gone.o(.text+0x2): undefined reference to \`local symbols in discarded section .gone'" \
    "$(cat gone$kind.err)"
  [ -e gone$kind ] && fail "discarded target ($kind): output left behind"
done

cat > bad.s <<'EOF'
	.text
	.globl _start
_start:
	lwz 3,x@sda2rel(2)
	.long g
	.long g
	.long g
	.long g
	.long g
	lwz 3,t@got@tprel(30)
	add 3,3,t@tls
	.data
x:	.long 0
	.globl g
g:	.long 0
	.section .tdata,"awT",@progbits
t:	.long 0
EOF
"$anvil" -o bad.o bad.s
patch bad.o 1 37 -     # no row
patch bad.o 2 111 -    # no row either
patch bad.o 3 27 -     # R_PPC_PLT32
patch bad.o 4 200 -    # no such type
patch bad.o 5 - 0x1000 # past the section's end
# The marker of the initial-exec access points at the lwz, which has no r2.
patch bad.o 7 - 0x18
expect_eq "status" 1 "$(link bad bad.o)"
errors=$(cat bad.err)
expect_contains "SDA2REL" \
  "bad.o: the target (x) of a R_PPC_EMB_SDA2REL relocation is in the wrong output section (.data)" \
  "$errors"
expect_contains "type 37" "bad.o: relocation R_PPC_37 is not yet supported for symbol g." "$errors"
expect_contains "type 111" "bad.o: relocation R_PPC_111 is not yet supported for symbol g." \
  "$errors"
expect_contains "PLT32" "bad.o: relocation R_PPC_PLT32 is not yet supported for symbol g." \
  "$errors"
expect_contains "unknown" "bad.o: unknown relocation type 200 for symbol g" "$errors"
expect_contains "out of range" "bad.o(.text+0x1000): R_PPC_ADDR32 reloc against \`g': error" \
  "$errors"
expect_contains "TLS rewrite" \
  "bad.o(.text+0x18): cannot relax this thread-local access: unexpected instruction" "$errors"
