# Malformed XCOFF inputs to knit, made by hand (no tool here makes XCOFF
# shared objects): each is refused with its message and exit status 1, and
# no output is left behind. So is a well-formed shared object, whose
# imports need a loader section that no emulation of knit sizes.
. "$(dirname "$0")/lib.bash"

# make-xcoff.py NAME CASE: one small object with the fault of CASE.
cat > make-xcoff.py <<'PY'
import struct, sys

def symbol(name, value, scnum, type_, sclass, naux):
    return struct.pack('>8sIhHBB', name.encode(), value, scnum, type_, sclass, naux)

def csect(length, type_byte, smclass):
    return struct.pack('>IIHBBIH', length, 0, 0, type_byte, smclass, 0, 0)

def function_aux(line_pointer):
    return struct.pack('>IIIIH', 0, 0, line_pointer, 0, 0)

C_EXT, C_HIDEXT = 2, 107
SD, LD, ER = 1, 2, 0
XMC_PR, XMC_TC0 = 0, 15

# A loader section that exports "v".
loader = struct.pack('>8I', 1, 1, 0, 0, 0, 0, 0, 0) + struct.pack('>8sIhBBII', b'v', 0, 1, 0x11, 5, 0, 0)

# case: (symbols, .text size, relocations, file flags[, loader section])
cases = {
    'no-aux':      ([symbol('f', 0, 1, 0, C_EXT, 0)], 8, [], 0),
    'bad-er':      ([symbol('g', 0, 1, 0, C_EXT, 1), csect(0, ER, XMC_PR)], 8, [], 0),
    'outside':     ([symbol('.text', 0, 1, 0, C_HIDEXT, 1), csect(16, SD, XMC_PR)], 8, [], 0),
    'stray-reloc': ([symbol('.text', 0, 1, 0, C_HIDEXT, 1), csect(8, SD, XMC_PR)], 16,
                    [(12, 0, 0x1f, 0)], 0),
    'misplaced':   ([symbol('h', 0, 1, 0, C_EXT, 1), csect(5, LD, XMC_PR)], 8, [], 0),
    'lines':       ([symbol('.abs', 0, -1, 0, C_HIDEXT, 1), csect(0, SD, XMC_PR),
                     symbol('.fn', 0, -1, 0x20, C_EXT, 2), function_aux(200),
                     csect(0, LD, XMC_PR)], 8, [], 0),
    'tc0':         ([symbol('T', 0, 1, 0, C_EXT, 1), csect(0, SD, XMC_TC0)], 8, [], 0),
    'csect-type':  ([symbol('u', 0, 1, 0, C_EXT, 1), csect(0, 5, XMC_PR)], 8, [], 0),
    'shared':      ([symbol('v', 0, 1, 0, C_EXT, 1), csect(4, SD, XMC_PR)], 8, [], 0x2000),
    'imports':     ([], 8, [], 0x2000, loader),
}
entries, size, relocs, flags, *extra = cases[sys.argv[2]]
count = 1 + len(extra)
text_at = 20 + 40 * count
loader_at = text_at + size
relocs_at = loader_at + sum(len(x) for x in extra)
symbols_at = relocs_at + 10 * len(relocs)
header = struct.pack('>HHIIIHH', 0x1df, count, 0, symbols_at if entries else 0, len(entries), 0,
                     flags)
sections = struct.pack('>8sIIIIIIHHI', b'.text', 0, 0, size, text_at,
                       relocs_at if relocs else 0, 0, len(relocs), 0, 0x20)
for x in extra:
    sections += struct.pack('>8sIIIIIIHHI', b'.loader', 0, 0, len(x), loader_at, 0, 0, 0, 0, 0x1000)
body = bytes(size) + b''.join(extra) + b''.join(struct.pack('>IIBB', *r) for r in relocs)
with open(sys.argv[1], 'wb') as f:
    f.write(header + sections + body + b''.join(entries) + (struct.pack('>I', 4) if entries else b''))
PY

cat > link.t <<'T'
SECTIONS { .text 0x10000000 : { *(.pr) *(.text) } .data : { *(.tc0) *(.data) } }
T

# case, output format, message
while IFS='|' read -r name format message; do
  $PYTHON make-xcoff.py $name.o $name
  rm -f out
  status=0
  "$KAVO_BIN/knit" $format -T link.t $name.o -o out 2>err || status=$?
  expect_eq "$name status" 1 "$status"
  case $message in
    XCOFF*) expect_contains "$name message" "$message" "$(cat err)" ;;
    *) expect_contains "$name message" "$name.o: $message" "$(cat err)" ;;
  esac
  [ ! -e out ] || fail "$name: output left behind"
done <<'CASES'
no-aux|--oformat aixcoff-rs6000|class 2 symbol `f' has no aux entries
bad-er|--oformat aixcoff-rs6000|bad XTY_ER symbol `g': class 2 scnum 1 scnlen 0
outside|--oformat aixcoff-rs6000|csect `.text' not in enclosing section
stray-reloc|--oformat aixcoff-rs6000|reloc .text:0 not in csect
misplaced|--oformat aixcoff-rs6000|misplaced XTY_LD `h'
lines|--oformat aixcoff-rs6000|`.fn' has line numbers but no enclosing section
tc0|--oformat aixcoff-rs6000|XMC_TC0 symbol `T' is class 2 scnlen 0
csect-type|--oformat aixcoff-rs6000|symbol `u' has unrecognized csect type 5
shared||XCOFF shared object when not producing XCOFF output
shared|--oformat aixcoff-rs6000|dynamic object with no .loader section
imports|--oformat aixcoff-rs6000|XCOFF loader section not sized; cannot write imports or exports
CASES
