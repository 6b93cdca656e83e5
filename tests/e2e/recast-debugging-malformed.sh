# recast --debugging on stab sections that lie: string offsets past the
# string section, a string without its NUL, type numbers no input can
# justify and types nested without end. Each gives a message, never a
# crash; a refused stab makes the copy without the conversion and exit 1.
. "$(dirname "$0")/lib.bash"
need llvm-readelf
need llvm-mc

recast=$KAVO_BIN/recast

# stab_object NAME STRINGS-ASM ENTRY...: an object whose .stab holds the
# entries ("strx,type,desc,value") and whose .stabstr the given directives,
# assembled by llvm-mc, which takes the sections as plain bytes.
stab_object() {
  local name=$1 strings=$2
  shift 2
  {
    printf '\t.text\n\tnop\n\t.section .stab,"",@progbits\n'
    local e
    for e in "$@"; do
      IFS=, read -r strx type desc value <<<"$e"
      printf '\t.long %s\n\t.byte %s,0\n\t.short %s\n\t.long %s\n' "$strx" "$type" "$desc" "$value"
    done
    printf '\t.section .stabstr,"",@progbits\n%s\n' "$strings"
  } > "$name.s"
  llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj -o "$name.o" "$name.s"
}

# run_recast NAME: recast's exit status, its messages in NAME.err.
run_recast() {
  local rc=0
  "$recast" --debugging "$1.o" "$1-out.o" 2> "$1.err" || rc=$?
  echo "$rc"
}

# An entry whose offset is the string section's size is corrupt and skipped;
# one byte below it is the last string, read up to the section's end even
# without its NUL.
stab_object lying "$(printf '\t.byte 0\n\t.asciz "t.c"\n\t.ascii "x"')" \
  '1,0x64,0,0' '6,0x80,0,0' '5,0x80,0,0' '0x7fffffff,0x80,0,0'
expect_eq "lying offsets: status" 0 "$(run_recast lying)"
expect_eq "lying offsets: messages" "$(printf '%s\n' \
  'lying.o: .stab: stab entry 1 is corrupt, strx = 0x6, type = 128' \
  'lying.o: .stab: stab entry 3 is corrupt, strx = 0x7fffffff, type = 128')" "$(cat lying.err)"
[ -f lying-out.o ] || fail "lying offsets: no output"

# Two objects' stabs concatenated, a header entry each: the second one's
# string offsets count from the end of the first one's strings.
stab_object joined "$(printf '\t.byte 0\n\t.asciz "a.c"\n\t.byte 0\n\t.asciz "b.c"')" \
  '0,0,0,5' '1,0x64,0,0' '0,0,0,5' '1,0x64,0,0x10' '0,0x64,0,0x20'
expect_eq "concatenated objects: status" 0 "$(run_recast joined)"
expect_eq "concatenated objects: strings" "joined-out.o a.c b.c" \
  "$(llvm-readelf -p .stabstr joined-out.o | sed -n 's/^ *\[ *[0-9a-f]*\] //p' | tr '\n' ' ' |
     sed 's/ $//')"

# A header entry alone: an empty model, written as its three entries.
stab_object empty "$(printf '\t.byte 0')" '0,0,0,1'
expect_eq "empty model: status" 0 "$(run_recast empty)"
expect_contains "empty model: 36 bytes of entries" " 000024 " \
  "$(llvm-readelf -S empty-out.o | grep ' .stab ')"

# A type number larger than all the stab strings cannot be real.
stab_object huge "$(printf '\t.byte 0\n\t.asciz "t.c"\n\t.asciz "x:t2000000000=r1;0;1;"')" \
  '1,0x64,0,0' '5,0x80,0,0'
expect_eq "huge type number: status" 1 "$(run_recast huge)"
expect_eq "huge type number: messages" "$(printf '%s\n' \
  'Type index number 2000000000 out of range' \
  'Last stabs entries before error:' \
  'n_type n_desc n_value  string' \
  'SO     0      00000000 t.c' \
  'LSYM   0      00000000 x:t2000000000=r1;0;1;')" "$(cat huge.err)"
[ -f huge-out.o ] || fail "huge type number: the copy was not made"
case "$(llvm-readelf -S huge-out.o)" in *.stab*) fail "huge type number: stabs written";; esac

# A typedef that is its own target reads, but cannot be written as stabs:
# the copy fails and leaves no output.
stab_object loop "$(printf '\t.byte 0\n\t.asciz "t.c"\n\t.asciz "foo:t1=*1"')" \
  '1,0x64,0,0' '5,0x80,0,0'
expect_eq "self-referring typedef: status" 1 "$(run_recast loop)"
expect_eq "self-referring typedef: message" \
  "$recast: loop-out.o: typedef \`foo' refers to itself" "$(cat loop.err)"
[ ! -e loop-out.o ] || fail "self-referring typedef: output left"

# Types nested far deeper than any compiler writes.
deep="x:t1=$(printf '%*s' 3000 '' | tr ' ' '*')1"
stab_object deep "$(printf '\t.byte 0\n\t.asciz "t.c"\n\t.asciz "%s"' "$deep")" \
  '1,0x64,0,0' '5,0x80,0,0'
expect_eq "deep nesting: status" 1 "$(run_recast deep)"
expect_contains "deep nesting: message" "Type nesting too deep" "$(cat deep.err)"

# A stab the reader refuses after others: the ring shows the last 16,
# oldest first.
entries=('1,0x64,0,0')
for i in $(seq 1 20); do entries+=("5,0x80,$i,0"); done
entries+=('0,0xc0,0,0')
stab_object ring "$(printf '\t.byte 0\n\t.asciz "t.c"\n\t.asciz "v:1"')" "${entries[@]}"
expect_eq "refused stab: status" 1 "$(run_recast ring)"
expect_eq "refused stab: ring" 19 "$(grep -c '^' ring.err)"
expect_eq "refused stab: first shown" "LSYM   6      00000000 v:1" "$(sed -n 4p ring.err)"
expect_eq "refused stab: last shown" "LBRAC  0      00000000 " "$(tail -n 1 ring.err)"

# A string section that claims more bytes than the file holds is refused
# before anything of its claimed size is allocated.
if "$PYTHON" -c 'import elftools' 2>/dev/null; then
  "$PYTHON" - lying.o claims.o <<'PY'
import struct, sys
from elftools.elf.elffile import ELFFile
data = bytearray(open(sys.argv[1], 'rb').read())
elf = ELFFile(open(sys.argv[1], 'rb'))
for i, section in enumerate(elf.iter_sections()):
    if section.name == '.stabstr':
        at = elf['e_shoff'] + i * elf['e_shentsize'] + 20
        data[at:at + 4] = struct.pack('>I', 0x7ffffff0)
open(sys.argv[2], 'wb').write(data)
PY
  expect_eq "claimed size: status" 1 "$(run_recast claims)"
  expect_eq "claimed size: message" "claims.o: .stabstr: File truncated" "$(cat claims.err)"
fi
