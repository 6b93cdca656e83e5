# recast --debugging: stabs written by hand the way a compiler writes them,
# and anvil --gstabs output, read into the model and written back as
# .stab/.stabstr, decoded here; the converted program still links and runs.
. "$(dirname "$0")/lib.bash"
need ld.lld
need qemu-ppc
[ -x "$PYTHON" ] || { echo "skipped: $PYTHON missing"; exit 77; }
"$PYTHON" -c 'import elftools' 2>/dev/null || { echo "skipped: elftools missing"; exit 77; }

recast=$KAVO_BIN/recast

# One line a stab: type (hex), desc, value (hex) and string.
cat > decode.py <<'PY'
import sys
from elftools.elf.elffile import ELFFile
elf = ELFFile(open(sys.argv[1], 'rb'))
stab = elf.get_section_by_name('.stab').data()
strings = elf.get_section_by_name('.stabstr').data()
for i in range(0, len(stab), 12):
    strx = int.from_bytes(stab[i:i + 4], 'big')
    kind, desc = stab[i + 4], int.from_bytes(stab[i + 6:i + 8], 'big')
    value = int.from_bytes(stab[i + 8:i + 12], 'big')
    text = strings[strx:strings.index(b'\0', strx)].decode() if kind else ''
    print('%02x %d %x %s' % (kind, desc, value, text))
PY
stabs() { "$PYTHON" decode.py "$1"; }

cat > prog.s <<'SOURCE'
	.text
	.stabs "/work/",100,0,0,.Ltext0
	.stabs "prog.c",100,0,0,.Ltext0
.Ltext0:
	.stabs "gcc2_compiled.",60,0,0,0
	.stabs "int:t1=r1;-2147483648;2147483647;",128,0,0,0
	.stabs "char:t2=r2;0;127;",128,0,0,0
	.stabs "double:t3=r1;8;0;",128,0,0,0
	.stabs "color:T4=ered:0,green:1,;",128,0,0,0
	.stabs "point:T5=s8x:1,0,32;y:1,32,32;;",128,0,0,0
	.stabs "Counter:Tt6=s4n:1,0,32;get::7=#6,1,-11;:_ZN7Counter3getEv;2A.;;",128,0,0,0
	.stabs "status:G1",32,0,0,0
	.stabs "origin:S5",38,0,0,origin
	.stabs "_start:F1",36,0,0,_start
	.globl _start
_start:
	.stabn 68,0,10,.LM1-_start
.LM1:
	lis 1,stack_top@ha
	addi 1,1,stack_top@l
	.stabs "x:1",128,0,0,8
	.stabn 192,0,0,.LBB2-_start
.LBB2:
	.stabn 68,0,12,.LM2-_start
.LM2:
	li 0,1
	lis 9,status@ha
	lwz 3,status@l(9)
	sc
	.stabn 224,0,0,.LBE2-_start
.LBE2:
.Lscope0:
	.stabs "",36,0,0,.Lscope0-_start
	.data
	.globl status
	.align 2
status:	.long 42
origin:	.long 0,0
	.lcomm stack,4096,16
	.set stack_top, stack+4096
SOURCE
"$KAVO_BIN/anvil" -o prog.o prog.s
"$recast" --debugging prog.o conv.o
# The writer numbers types itself; the opening N_SO names the output and
# the closing one holds the highest text address.
expect_eq "converted stabs" "$(printf '%s\n' \
  '00 0 113 ' \
  '64 0 0 conv.o' \
  '84 0 0 /work/prog.c' \
  '80 0 0 int:t1=r1;-2147483648;2147483647;' \
  '80 0 0 char:t2=r2;-128;127;' \
  '80 0 0 double:t3=r1;8;0;' \
  '80 0 0 color:T4=ered:0,green:1,;' \
  '80 0 0 color:T4' \
  '80 0 0 point:T5=s8x:1,0,32;y:1,32,32;;' \
  '80 0 0 void:t6=6' \
  '80 0 0 Counter:T7=s4n:1,0,32;get::#7,1,6;:_ZN7Counter3getEv;2A.;;' \
  '80 0 0 Counter:t7' \
  '20 0 0 status:G1' \
  '26 0 0 origin:S5' \
  '24 0 0 _start:F1' \
  '44 10 0 ' \
  '80 0 8 x:1' \
  '44 12 8 ' \
  'c0 0 8 ' \
  'e0 0 18 ' \
  '64 0 18 ')" "$(stabs conv.o)"
# Converted in place, the file is written beside itself under a temporary
# name; the opening N_SO still names the file. So does a member's in an
# archive, whose members are written in a temporary directory.
cp prog.o inplace.o
"$recast" --debugging inplace.o
expect_eq "in place: N_SO" "64 0 0 inplace.o" "$(stabs inplace.o | sed -n 2p)"
"$KAVO_BIN/bale" rc lib.a prog.o
"$recast" --debugging lib.a
mkdir members
(cd members && "$KAVO_BIN/bale" x ../lib.a)
expect_eq "archive member: N_SO" "64 0 0 prog.o" "$(stabs members/prog.o | sed -n 2p)"
ld.lld -m elf32ppc -static -o prog conv.o
rc=0
qemu-ppc ./prog || rc=$?
expect_eq "converted program runs" 42 "$rc"

# A double before any integer embeds the integer's definition; a local
# whose type text is no number gets one.
cat > first.s <<'SOURCE'
	.text
	.stabs "first.c",100,0,0,.Ltext0
.Ltext0:
	.stabs "double:t2=r1;8;0;",128,0,0,0
	.stabs "int:t1=r1;-2147483648;2147483647;",128,0,0,0
	.stabs "f:F1",36,0,0,f
f:	.stabs "k:3=k1",128,0,0,4
	.stabn 192,0,0,.LB-f
.LB:	blr
	.stabn 224,0,0,.LE-f
.LE:	.stabs "",36,0,0,.LE-f
SOURCE
"$KAVO_BIN/anvil" -o first.o first.s
"$recast" --debugging first.o first2.o
expect_eq "a double first" "$(printf '%s\n' \
  '80 0 0 double:t2=r1=r1;-2147483648;2147483647;;8;0;' '80 0 0 int:t1' '24 0 0 f:F1' \
  '80 0 4 k:3=k1' 'c0 0 0 ' 'e0 0 4 ')" "$(stabs first2.o | sed -n '4,9p')"

# A reference by tag names the number the tag was written under; a tag
# with no definition (structure, enumeration, union) gets a
# cross-reference, defined once, and no entry of its own. Converted again
# and again the stabs stay the same but for the files, each pass naming
# its output, and no reading finds circular types.
cat > tags.s <<'SOURCE'
	.text
	.stabs "tags.c",100,0,0,.Ltext0
.Ltext0:
	.stabs "color:T1=ered:0,green:1,;",128,0,0,0
	.stabs "c:G1",32,0,0,0
	.stabs "p:G2=*3=xsnode:",32,0,0,0
	.stabs "q:G4=*5=xeshade:",32,0,0,0
	.stabs "k:G6=*7=xsnode:",32,0,0,0
	.stabs "r:G8=*9=xuwhole:",32,0,0,0
	blr
SOURCE
"$KAVO_BIN/anvil" -o tags.o tags.s
"$recast" --debugging tags.o tags1.o
expect_eq "tag references" "$(printf '%s\n' \
  '80 0 0 color:T1=ered:0,green:1,;' '80 0 0 color:T1' '20 0 0 c:G1' \
  '20 0 0 p:G3=*2=xsnode:' '20 0 0 q:G5=*4=xeshade:' '20 0 0 k:G3' \
  '20 0 0 r:G7=*6=xuwhole:' '64 0 0 ')" "$(stabs tags1.o | sed -n '4,$p')"
types() { stabs "$1" | grep -v '^\(00\|64\|84\) '; }
for pass in 2 3 4; do
  "$recast" --debugging tags$((pass - 1)).o tags$pass.o 2>err
  expect_eq "messages of pass $pass" "" "$(cat err)"
  expect_eq "stabs of pass $pass" "$(types tags1.o)" "$(types tags$pass.o)"
done
expect_contains "enumeration by tag" "20 0 0 q:G5=*4=xeshade:" "$(stabs tags3.o)"

# anvil's own stabs: the unit's files are announced first, then every line
# whose file differs from the last one named gets an N_SOL again.
printf 'nop\n\tnop\n.include "a.inc"\nnop\n' > main.s
printf 'nop\n' > a.inc
"$KAVO_BIN/anvil" --gstabs -o main.o main.s
"$recast" --debugging main.o main2.o
expect_eq "--gstabs converted" "$(printf '%s\n' \
  '00 0 16 ' '64 0 0 main2.o' '84 0 0 main.s' '84 0 0 a.inc' '84 0 0 main.s' '44 1 0 ' \
  '44 2 4 ' '84 0 8 a.inc' '44 1 8 ' '84 0 c main.s' '44 4 c ' '64 0 c ')" "$(stabs main2.o)"

# Without stabs (DWARF from clang, or nothing) the copy is made and the
# message says why nothing was converted; that is no failure.
printf 'nop\n' > plain.s
"$KAVO_BIN/anvil" -o plain.o plain.s
"$recast" --debugging plain.o plain2.o 2>err
expect_eq "no stabs" "$recast: plain.o: no recognized debugging information" "$(cat err)"
[ -f plain2.o ] || fail "no output without stabs"
if command -v clang >/dev/null; then
  printf 'int answer(void) { return 42; }\n' > dwarf.c
  clang --target=powerpc-unknown-freebsd -g -c dwarf.c -o dwarf.o
  rc=0
  "$recast" --debugging dwarf.o dwarf2.o 2>err || rc=$?
  expect_eq "DWARF only: status" 0 "$rc"
  expect_eq "DWARF only" "$recast: dwarf.o: no recognized debugging information" "$(cat err)"
fi
