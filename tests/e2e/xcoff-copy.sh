# XCOFF objects from clang's AIX target through strip and the copier:
# headers, sections, symbols and relocations as llvm-readobj reads them
# back, a start address set, DWARF sections removed by strip -g and kept
# by a copy, the symbol order and csect entries of an ELF input converted
# to XCOFF, read back, copied and linked, Lua's and zlib's objects for
# Linux converted with every relocation field checked, a conversion to ELF
# refused, relocations against a section or a removed symbol, stabs names
# in ".debug", the addends of a relocatable object converted to ELF, and a
# section with more relocations than its header can count.
. "$(dirname "$0")/lib.bash"
need clang
need llvm-readobj
need llvm-mc

strip=$KAVO_BIN/strip
recast=$KAVO_BIN/recast

cat > a.c <<'C'
static int counter = 3;
int shared_value = 7;
extern int b_function(int);
static int helper(int x) { return x + counter; }
int a_function(int y) { return b_function(helper(y)) + shared_value; }
C
cat > b.c <<'C'
extern int shared_value;
int table[4] = {1, 2, 3, 4};
int b_function(int x) { return table[x & 3] + shared_value; }
C
cat > c.c <<'C'
int c_function(int x) { return x * 3; }
C
for f in a b; do
  clang --target=powerpc-ibm-aix -fintegrated-as -c $f.c -o $f.o 2>/dev/null ||
    { echo "skipped: clang has no AIX target"; exit 77; }
done
clang --target=powerpc-ibm-aix -fintegrated-as -g -c c.c -o c.o

readback() { llvm-readobj "$@" | grep -v '^File:'; }

# name, size and type of every section, one line each
sections() {
  llvm-readobj --sections "$1" |
    awk '/Name:/ {n=$2} /Size:/ {s=$2} /Type:/ {print n, s, $NF}'
}

for f in a b c; do
  "$recast" $f.o $f.copy.o
  "$recast" -O aixcoff-rs6000 $f.o $f.named.o
  cmp $f.copy.o $f.named.o || fail "$f: -O aixcoff-rs6000 differs from a plain copy"
  expect_eq "$f symbols" "$(readback --symbols $f.o)" "$(readback --symbols $f.copy.o)"
  expect_eq "$f relocations" "$(readback --relocations $f.o)" "$(readback --relocations $f.copy.o)"
  header=$(llvm-readobj --file-headers --auxiliary-header $f.copy.o 2>&1)
  expect_contains "$f magic" "Magic: 0x1DF" "$header"
  expect_contains "$f aux size" "OptionalHeaderSize: 0x1C" "$header"
  expect_contains "$f aux magic" "Magic: 0x107" "$header"
  expect_eq "$f headers at 48" ".text" "$(dd if=$f.copy.o bs=1 skip=48 count=5 2>/dev/null)"
  # Names and types are kept; a size grows at most to its alignment.
  paste <(sections $f.o) <(sections $f.copy.o) | while read -r n1 s1 t1 n2 s2 t2; do
    expect_eq "$f section" "$n1 $t1" "$n2 $t2"
    [ $((s2 - s1)) -ge 0 ] && [ $((s2 - s1)) -lt 8 ] || fail "$f $n1: size $s1 became $s2"
  done
done

# A start address is an object's entry, under version 0, for only a full
# header from a link has the version 1 that marks an entry by its section.
"$recast" --set-start 0x40 a.o a.start.o
header=$(llvm-readobj --auxiliary-header a.start.o)
expect_contains "start address" "Entry point address: 0x40" "$header"
expect_contains "start version" "Version: 0x0" "$header"

# The DWARF sections of a -g object: kept byte for byte by a copy, removed
# by strip -g together with their symbols; the relocations keep their
# symbols by name under the new numbering.
dwarf_bytes() {
  "$PYTHON" - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
count, = struct.unpack(">H", data[2:4])
at = 20 + struct.unpack(">H", data[16:18])[0]
for i in range(count):
    name, _, _, size, pos = struct.unpack(">8sIIII", data[at:at + 24])
    kind, = struct.unpack(">I", data[at + 36:at + 40])
    if kind & 0xffff == 0x10:
        print(name.rstrip(b"\0").decode(), hex(kind), data[pos:pos + size].hex())
    at += 40
PY
}
expect_eq "dwarf kept" "$(dwarf_bytes c.o)" "$(dwarf_bytes c.copy.o)"
[ -n "$(dwarf_bytes c.o)" ] || fail "c.o has no DWARF sections"
"$strip" -g -o c.stripped.o c.o
expect_eq "no dwarf" "" "$(sections c.stripped.o | grep DWARF || true)"
expect_eq "no dwarf symbols" "" "$(readback --symbols c.stripped.o | grep C_DWARF || true)"
by_name() { readback --relocations "$1" | sed 's/([0-9]*)//'; }
expect_eq "strip -g relocations" "$(by_name c.o)" "$(by_name c.stripped.o)"
"$strip" -g -o a.stripped.o a.o
expect_eq "strip -g a.o relocations" "$(by_name a.o)" "$(by_name a.stripped.o)"
"$strip" -o a.all.o a.o
expect_eq "strip -o symbols" "" "$(llvm-readobj --symbols a.all.o | grep 'Name:' || true)"

# An ELF object converted to XCOFF: each section's csect symbol before
# the first symbol in it, local symbols and functions first, then global
# data, the undefined symbols last.
cat > order.s <<'ASM'
	.text
	.globl f
	.type f,@function
f:	bl undefined_function
	.data
local:	.long 1
	.globl data_symbol
data_symbol:
	.long undefined_data
ASM
llvm-mc -triple powerpc-unknown-freebsd -filetype=obj order.s -o order.elf.o
"$recast" -O aixcoff-rs6000 order.elf.o order.o
names=$(llvm-readobj --symbols order.o | awk '/ Name:/ {printf "%s ", $2}')
expect_eq "three-pass order" ".data local .text f data_symbol undefined_function undefined_data " \
  "$names"
relocs=$(readback --relocations order.o)
expect_contains "branch" "R_BR undefined_function(9) 0x99" "$relocs"
expect_contains "word" "R_POS undefined_data(11) 0x1F" "$relocs"

# A reference to a local label relocates against its section's symbol in
# ELF; in XCOFF it names the section's csect symbol, a C_HIDEXT symbol
# under the section's name at its start.
printf '\t.text\nl:\tblr\n\t.data\n\t.long l\n' > label.s
llvm-mc -triple powerpc-unknown-freebsd -filetype=obj label.s -o label.elf.o
"$recast" -O aixcoff-rs6000 label.elf.o label.o 2>err || fail "label conversion: $(cat err)"
expect_eq "label conversion messages" "" "$(cat err)"
relocs=$(readback --relocations label.o)
index=$(llvm-readobj --symbols label.o |
  awk 'BEGIN {n = -1} /Index:/ {i=$2} / Name: \.text$/ {n=i}
       /StorageClass: C_HIDEXT/ && n == i {print i; exit}')
[ -n "$index" ] || fail "no C_HIDEXT .text symbol in $(readback --symbols label.o)"
expect_contains "label relocation" "R_POS .text($index) 0x1F" "$relocs"

# XCOFF relocations hold no addend: a converted ELF relocation leaves in
# its field the symbol's value plus the addend, less the place for a
# branch, which is what a link adds the symbol's move to. Rows: section,
# offset, relocation, expected field (from the written symbol values).
cat > addend.s <<'ASM'
	.text
	nop
l:	blr
	bl g
	bl ext
	.data
	.long 0
	.globl g
g:	.long g+4
	.long l+4
	.long ext+4
ASM
llvm-mc -triple powerpc-unknown-freebsd -filetype=obj addend.s -o addend.elf.o
"$recast" -O aixcoff-rs6000 addend.elf.o addend.o 2>err || fail "addend conversion: $(cat err)"
value_of() {
  llvm-readobj --symbols addend.o |
    awk -v n="$1" '/ Name:/ {m=$2} /Value \(RelocatableAddress\)/ && m == n {print $NF; exit}'
}
g=$(value_of g)
l=$(value_of l)
[ -n "$g" ] && [ -n "$l" ] || fail "no values of g and l in $(readback --symbols addend.o)"
word_at() {
  llvm-objdump -s -j "$1" addend.o | while read -r at w0 w1 w2 w3 _; do
    [[ $at =~ ^[0-9a-f]+$ ]] || continue
    words=("$w0" "$w1" "$w2" "$w3")
    index=$((($2 - 0x$at) / 4))
    if [ "$index" -ge 0 ] && [ "$index" -lt 4 ]; then echo "${words[$index]}"; fi
  done
}
branch() { printf '%08x' $((0x48000001 | ($1 & 0x3fffffc))); }
while read -r section offset what expected; do
  expect_eq "$what field" "$expected" "$(word_at "$section" "$offset")"
done <<ROWS
.data 4  g+4      $(printf '%08x' $((g + 4)))
.data 8  .text+8  $(printf '%08x' $((l + 4)))
.data 12 ext+4    00000004
.text 8  bl-g     $(branch $((g - 8)))
.text 12 bl-ext   $(branch $((0 - 12)))
ROWS
relocs=$(readback --relocations addend.o)
expect_contains "addend symbol" "R_POS g(" "$relocs"
expect_contains "addend section" "R_POS .text(" "$relocs"
# A field across the end of the first megabyte, where the copy writes the
# contents in two pieces, gets both halves.
printf '\t.data\n\t.space 0xffffe\n\t.long ext+0x11223344\n' > straddle.s
llvm-mc -triple powerpc-unknown-freebsd -filetype=obj straddle.s -o straddle.elf.o
"$recast" -O aixcoff-rs6000 straddle.elf.o straddle.o
field=$(llvm-objdump -s -j .data straddle.o | awk '$1 == "ffff0" {print $5} $1 == "100000" {print $2}')
expect_eq "field across pieces" "$(printf '00001122\n3344')" "$field"

# Every external or hidden XCOFF symbol ends with a csect entry, and a
# converted object gets one for each: an allocated section becomes one
# csect (C_HIDEXT, XTY_SD, the section's length), a defined global a label
# (XTY_LD) in its section's csect, an undefined one an external reference
# (XTY_ER), a common one a common csect (XTY_CM) and an absolute one a
# csect of no length. Rows: name, class, csect type, mapping class, length
# or containing csect.
cat > csect.s <<'ASM'
	.text
	.globl g
	.type g,@function
g:	blr
	bl ext
	.data
	.long g+4
	.globl d
d:	.long ext+8
	.section .rodata,"a"
	.globl ro
ro:	.long 5
	.comm c,8,4
	.globl absv
	.set absv, 0x1234
ASM
printf '\t.text\n\t.globl ext\next:\tblr\n' > ext.s
for f in csect ext; do
  llvm-mc -triple powerpc-unknown-freebsd -filetype=obj $f.s -o $f.elf.o
  "$recast" -O aixcoff-rs6000 $f.elf.o $f.o 2>err || fail "$f conversion: $(cat err)"
  expect_eq "$f conversion messages" "" "$(cat err)"
done
csects() {
  llvm-readobj --symbols "$1" | awk '
    /^  Symbol \{/ {n=""; c=""; t=""; m=""; x=""}
    /^    Index:/ {i=$2} /^    Name:/ {n=$2; name[i]=n} /^    StorageClass:/ {c=$2}
    /SectionLen:/ {x=$2} /ContainingCsectSymbolIndex:/ {x=name[$2]}
    /SymbolType:/ {t=$2} /StorageMappingClass:/ {m=$2}
    /^  \}/ {print n, c, t, m, x}' | sort
}
expect_eq "csect entries" "$(sort <<'ROWS'
.text C_HIDEXT XTY_SD XMC_PR 8
.data C_HIDEXT XTY_SD XMC_RW 8
.rodata C_HIDEXT XTY_SD XMC_RO 4
g C_EXT XTY_LD XMC_PR .text
d C_EXT XTY_LD XMC_RW .data
ro C_EXT XTY_LD XMC_RO .rodata
ext C_EXT XTY_ER XMC_UA 0
c C_EXT XTY_CM XMC_RW 8
absv C_EXT XTY_SD XMC_XO 0
ROWS
)" "$(csects csect.o)"
llvm-readobj --symbols csect.o >/dev/null 2>err
expect_eq "csect entries read without warnings" "" "$(cat err)"
nm=$(llvm-nm csect.o 2>&1) || fail "llvm-nm csect.o: $nm"
for row in "T g" "D d" "U ext" "A absv"; do expect_contains "llvm-nm $row" "$row" "$nm"; done
"$recast" csect.o csect.copy.o 2>err || fail "copy of the converted object: $(cat err)"
expect_eq "copied csect entries" "$(csects csect.o)" "$(csects csect.copy.o)"
# The converted objects link: each field moves with its symbol.
cat > convert.t <<'T'
SECTIONS {
  .text 0x10000000 : { *(.pr) *(.text) }
  .data 0x20000000 : { *(.rw) *(.ro) *(.data) }
  .bss : { *(.bs) *(.bss) }
}
T
"$KAVO_BIN/knit" --oformat aixcoff-rs6000 -T convert.t csect.o ext.o -o converted 2>err ||
  fail "link of converted objects: $(cat err)"
address() { llvm-nm converted | awk -v n="$1" '$NF == n {print $1}'; }
g=0x$(address g)
ext=0x$(address ext)
[ "$g" != 0x ] && [ "$ext" != 0x ] || fail "no g and ext in $(llvm-nm converted)"
words=$(llvm-objdump -s converted | awk '$1 == "10000000" || $1 == "20000000" {print $1, $2, $3}')
expect_eq "linked fields" "$(printf '10000000 4e800020 %08x\n20000000 %08x %08x' \
  $((0x48000001 | ((ext - g - 4) & 0x3fffffc))) $((g + 4)) $((ext + 8)))" "$words"

# Kinds of ELF symbol converted so that knit links them as the ELF input
# would: a weak definition is a weak label of its csect, which a strong
# definition elsewhere overrides; a ".bss" global, which cannot be a label
# in a csect without contents, starts a csect of its own, and references
# into the section name the csect that holds their target; a common is
# defined where the link puts it. Thread-local storage is refused by name.
cat > kinds.s <<'ASM'
	.text
	.globl main
main:	bl w
	.weak w
	.type w,@function
w:	blr
	.data
	.long bssv
	.long loc
	.long .bss+12
	.long other+4
	.long cm
	.comm cm,8,4
	.bss
	.p2align 3
	.long 0
loc:	.long 0
	.globl bssv
bssv:	.long 0
	.long 0
	.globl other
other:	.long 0
	.long 0
ASM
printf '\t.text\n\t.globl w\n\t.type w,@function\nw:\tnop\n\tblr\n' > strong.s
for f in kinds strong; do
  llvm-mc -triple powerpc-unknown-freebsd -filetype=obj $f.s -o $f.elf.o
  "$recast" -O aixcoff-rs6000 $f.elf.o $f.o 2>err || fail "$f conversion: $(cat err)"
done
expect_contains "weak label" "w C_WEAKEXT XTY_LD XMC_PR .text" "$(csects kinds.o)"
expect_contains "bss csect" "bssv C_EXT XTY_SD XMC_BS 8" "$(csects kinds.o)"
for inputs in kinds.o "kinds.o strong.o" "strong.o kinds.o"; do
  "$KAVO_BIN/knit" --oformat aixcoff-rs6000 -T convert.t -e main $inputs -o kinds 2>err ||
    fail "link of $inputs: $(cat err)"
  at() { llvm-nm kinds | awk -v n="$1" -v t="$2" '$NF == n && $2 == t {print "0x" $1}'; }
  w=$(at w W)
  case $inputs in *strong*) w=$(at w T) ;; esac
  main=$(at main T)
  [ -n "$w" ] && [ -n "$main" ] || fail "$inputs: no main and w in $(llvm-nm kinds)"
  call=$(llvm-objdump -d kinds | awk -v at="$(printf '%x' $main):" '$1 == at {print $2 $3 $4 $5}')
  expect_eq "$inputs: call of w" "$(printf '%08x' $((0x48000001 | ((w - main) & 0x3fffffc))))" \
    "$call"
done
bss=$(llvm-nm kinds | awk '$NF == ".bss" {print "0x" $1}')
cm=$(llvm-nm kinds | awk '$NF == "cm" && $2 != "U" {print "0x" $1}')
[ -n "$bss" ] && [ -n "$cm" ] || fail "no .bss and cm in $(llvm-nm kinds)"
expect_eq "fields into .bss and the common" \
  "$(printf '%08x %08x %08x %08x %08x' $((bss + 8)) $((bss + 4)) $((bss + 12)) $((bss + 20)) $cm)" \
  "$(llvm-objdump -s -j .data kinds | awk '$1 == "20000000" {printf "%s %s %s %s ", $2, $3, $4, $5}
                                           $1 == "20000010" {print $2}')"
# clang's own weak function for AIX is the same weak label: knit links a
# call of it.
printf '__attribute__((weak)) int wk(void) { return 1; }\nint call(void) { return wk(); }\n' \
  > weak.c
clang --target=powerpc-ibm-aix -fintegrated-as -O2 -c weak.c -o weak.o
"$KAVO_BIN/knit" --oformat aixcoff-rs6000 -T convert.t -e .call weak.o -o weak 2>err ||
  fail "link of clang's weak function: $(cat err)"
expect_contains "clang's weak function" "W .wk" "$(llvm-nm weak)"
printf '\t.section .tdata,"awT",@progbits\n\t.globl tv\ntv:\t.long 3\n' > tls.s
llvm-mc -triple powerpc-unknown-freebsd -filetype=obj tls.s -o tls.elf.o
if "$recast" -O aixcoff-rs6000 tls.elf.o tls.o 2>err; then fail "thread-local data converted"; fi
expect_contains "thread-local refused" \
  "tls.o: thread-local symbol \`tv' cannot be written as XCOFF" "$(cat err)"
[ ! -e tls.o ] || fail "tls.o left by the refused conversion"

# A static after a ".bss" global (weak, or strong under
# --allow-multiple-definition) starts a csect of its own: left in the
# global's csect, it would go with that csect when another object's
# definition of the global wins, and a reference to it would land in the
# winner. From anvil, llvm-mc and clang for Linux, each converted and
# linked after clang's AIX object defining g1 and more data: ps2 holds s2+4.
# The word at an address of a linked file.
linked_word() {
  llvm-objdump -s "$1" | while read -r at w0 w1 w2 w3 _; do
    [[ $at =~ ^[0-9a-f]{8}$ ]] && [ $(($2 - 0x$at)) -ge 0 ] || continue
    words=("$w0" "$w1" "$w2" "$w3")
    index=$((($2 - 0x$at) / 4))
    if [ "$index" -lt 4 ]; then echo "${words[$index]}"; fi
  done
}
cat > bss-static.s <<'ASM'
	.section .bss
	.weak g1
g1:	.space 4
s2:	.space 12
	.data
	.globl ps2
ps2:	.long s2+4
	.text
	.globl main
main:	blr
ASM
sed 's/\.weak g1/.globl g1/' bss-static.s > bss-static-strong.s
cat > bss-static.c <<'C'
__attribute__((weak)) int g1;
int *pg1 = &g1;
static int s2[3];
int *ps2 = &s2[1];
int main(void) { return 0; }
C
sed 's/__attribute__((weak)) //' bss-static.c > bss-static-strong.c
printf 'int g1 = 5;\nint g1pad[8];\n' > g1.c
clang --target=powerpc-ibm-aix -fintegrated-as -O2 -c g1.c -o g1.o
for f in bss-static bss-static-strong; do
  "$KAVO_BIN/anvil" $f.s -o $f.anvil.elf.o
  llvm-mc -triple powerpc-unknown-freebsd -filetype=obj $f.s -o $f.mc.elf.o
  clang --target=powerpc-unknown-linux-gnu -O2 -fno-common -c $f.c -o $f.clang.elf.o
  for from in anvil mc clang; do
    name=$f.$from
    "$recast" -O aixcoff-rs6000 $name.elf.o $name.o 2>err || fail "$name conversion: $(cat err)"
    "$KAVO_BIN/knit" --oformat aixcoff-rs6000 -T convert.t -e main --allow-multiple-definition \
      g1.o $name.o -o $name.out 2>err || fail "link of $name: $(cat err)"
    at() { llvm-nm "$name.out" | awk -v n="$1" -v t="$2" '$NF == n && $2 == t {print "0x" $1}'; }
    ps2=$(at ps2 D)
    s2=$(at s2 b)
    # Without a symbol of its own s2 lies where the object put it, after g1.
    [ -n "$s2" ] || s2=$(($(at g1 "$(case $f in *strong) echo B ;; *) echo W ;; esac)") + 4))
    [ -n "$ps2" ] || fail "$name: no ps2 in $(llvm-nm $name.out)"
    expect_eq "$name: ps2" "$(printf '%08x' $((s2 + 4)))" "$(linked_word $name.out $ps2)"
  done
done
expect_contains "static csect" "s2 C_HIDEXT XTY_SD XMC_BS 12" "$(csects bss-static.mc.o)"

# An XCOFF symbol whose scope a copy changes is written with the class of
# its new scope: weakened, clang's function and its descriptor give way to
# a strong definition elsewhere; made local, they are out of the link's
# way. The call in main reaches the strong definition.
printf 'static int helper(int x) { return x * 3; }\nint api(int y) { return helper(y) + 1; }\n' \
  > st.c
printf 'int api(int);\nint main(void) { return api(2); }\n' > m.c
printf 'int api(int y) { return y + 100; }\n' > over.c
for f in st m over; do clang --target=powerpc-ibm-aix -fintegrated-as -O0 -c $f.c -o $f.o; done
classes() {
  llvm-readobj --symbols "$1" |
    awk '/^    Name:/ {n=$2} /StorageClass:/ && (n == "api" || n == ".api") {printf "%s %s ", n, $2}'
}
while read -r name class options; do
  "$recast" $options st.o st.$name.o 2>err || fail "recast $options: $(cat err)"
  expect_eq "$name classes" ".api $class api $class " "$(classes st.$name.o)"
  "$KAVO_BIN/knit" --oformat aixcoff-rs6000 -T convert.t -e main m.o st.$name.o over.o \
    -o st.$name 2>err || fail "link of st.$name.o against a strong api: $(cat err)"
  strong=$(llvm-nm st.$name | awk '$2 == "T" && $3 == ".api" {print $1}')
  call=$(llvm-objdump -d --no-show-raw-insn st.$name | awk '$2 == "bl" && !found {print $3; found = 1}')
  expect_eq "$name: main calls the strong api" "0x$strong" "$call"
done <<'ROWS'
weak  C_WEAKEXT -W api -W .api
all   C_WEAKEXT --weaken
local C_HIDEXT  -L api -L .api
kept  C_HIDEXT  -G main
ROWS

# A csect symbol that holds contents (a function's descriptor, strong or
# weak) cannot be stripped by name: its contents would lie in no csect.
# strip and recast refuse it and leave the input as it was and no output.
while read -r tool object name; do
  cp $object.o $object.$tool.o
  if "$KAVO_BIN/$tool" -N $name $object.$tool.o 2>err; then fail "$tool -N $name: stripped"; fi
  expect_contains "$tool -N $name" \
    "$object.$tool.o: symbol \`$name' holds contents and cannot be stripped" "$(cat err)"
  cmp $object.o $object.$tool.o || fail "$tool -N $name changed $object.$tool.o"
  case $tool in
    strip) "$strip" -N $name -o N.o $object.o 2>err ;;
    recast) "$recast" -N $name $object.o N.o 2>err ;;
  esac && fail "$tool -N $name: written"
  [ ! -e N.o ] || fail "N.o left by the refused $tool -N $name"
done <<'ROWS'
strip  st   api
recast st   api
strip  weak wk
recast weak wk
ROWS

# ELF has no machine for an RS/6000 object: the copy is written with
# machine 0, under which no relocation can be numbered, and fails.
if "$recast" -O elf32-powerpc a.o a.elf.o 2>err; then fail "a.o converted to ELF"; fi
expect_contains "ELF conversion" "a.elf.o: unsupported relocation type R_" "$(cat err)"
[ ! -e a.elf.o ] || fail "a.elf.o left by the failed conversion"

# A relocation whose symbol was removed with its section is named.
if "$recast" --remove-section=.data b.o b.nodata.o 2>err; then fail "b.o without .data copied"; fi
expect_contains "removed symbol" "b.nodata.o: .text+0x" "$(cat err)"
expect_contains "removed symbol name" "symbol \`table' required but not present" "$(cat err)"

# Compiler output for Linux (Lua and zlib) converted to XCOFF: every
# object converts, llvm-readobj and a copy read it back without a word,
# and every relocation's field holds its symbol's value plus the ELF
# addend, less the place for a branch or a relative word.
cat > fields.py <<'PY'
import struct, sys
from elftools.elf.elffile import ELFFile

def xcoff(path):
    data = open(path, "rb").read()
    count, _, symbols, entries, aux = struct.unpack(">HIIIH", data[2:18])
    sections, at = [], 20 + aux
    for _ in range(count):
        header = struct.unpack(">8sIIIIIIH", data[at:at + 34])
        name, _, vaddr, size, pos, relocs, _, nrelocs = header
        table = [struct.unpack(">IIBB", data[relocs + 10 * k:relocs + 10 * k + 10])
                 for k in range(nrelocs)]
        sections.append((name.rstrip(b"\0").decode(), vaddr, data[pos:pos + size], table))
        at += 40
    values, k = {}, 0
    while k < entries:
        entry = data[symbols + 18 * k:symbols + 18 * k + 18]
        values[k] = struct.unpack(">I", entry[8:12])[0]
        k += 1 + entry[17]
    return sections, values

failed = False
for pair in sys.argv[1:]:
    elf_path, xcoff_path = pair.split("=")
    elf = ELFFile(open(elf_path, "rb"))
    sections, values = xcoff(xcoff_path)
    kept = [s for s in elf.iter_sections()
            if s["sh_type"] not in ("SHT_NULL", "SHT_SYMTAB", "SHT_STRTAB", "SHT_RELA")]
    if [s.name[:8] for s in kept] != [s[0] for s in sections]:
        print(xcoff_path, "sections", [s.name for s in kept], [s[0] for s in sections])
        failed = True
        continue
    for s, (name, vaddr, contents, relocs) in zip(kept, sections):
        rela = elf.get_section_by_name(".rela" + s.name)
        entries = list(rela.iter_relocations()) if rela else []
        if len(entries) != len(relocs):
            print(xcoff_path, name, len(entries), "relocations became", len(relocs))
            failed = True
            continue
        for e, (address, index, size, kind) in zip(entries, relocs):
            mask = {31: 0xffffffff, 25: 0x3fffffc}[size & 0x1f]
            want = values[index] + e["r_addend"] - (address if kind in (2, 10) else 0)
            field = struct.unpack(">I", contents[address - vaddr:address - vaddr + 4])[0]
            if address - vaddr != e["r_offset"] or (field ^ want) & mask:
                print("%s: %s+0x%x: field %08x, expected %08x"
                      % (xcoff_path, name, e["r_offset"], field & mask, want & mask))
                failed = True
sys.exit(failed)
PY
aix_real_objects linux-O2 --target=powerpc-unknown-linux-gnu -O2
aix_real_objects linux-O0-g --target=powerpc-unknown-linux-gnu -O0 -g -fdata-sections
ls linux-O2/*/*.o linux-O0-g/*/*.o | sed 's/\.o$//' | xargs -P4 -I{} sh -c \
  '"$1" -O aixcoff-rs6000 {}.o {}.xcoff 2>{}.err && "$1" {}.xcoff {}.copy 2>>{}.err &&
   llvm-readobj --all {}.xcoff 2>>{}.err >/dev/null || echo "exit $?" >> {}.err' sh "$recast"
expect_eq "conversions of compiler output" "" "$(cat linux-O2/*/*.err linux-O0-g/*/*.err)"
$PYTHON fields.py $(ls linux-O2/*/*.o linux-O0-g/*/*.o | sed 's/\(.*\)\.o$/&=\1.xcoff/') ||
  fail "fields of the converted compiler output"
# knit reads every symbol of the converted objects.
"$KAVO_BIN/knit" -r --oformat aixcoff-rs6000 linux-O2/*/*.xcoff -o linux.r 2>err ||
  fail "knit -r of the converted compiler output: $(cat err)"
expect_eq "knit -r messages" "" "$(cat err)"

# Relocations left without their symbols cannot be written: the copy is
# refused by the symbol's name and leaves no file, from an ELF input and
# from an XCOFF one of which every name was removed but that of the csect
# that holds its contents.
printf '\t.data\n\t.long d\n' > d.s
llvm-mc -triple powerpc-unknown-freebsd -filetype=obj d.s -o d.elf.o
printf 'extern int x;\nint *p = &x;\n' > p.c
clang --target=powerpc-ibm-aix -fintegrated-as -c p.c -o p.o
while read -r name input options; do
  if "$recast" $options $input $name.o 2>err; then fail "$name: copied without its symbols"; fi
  expect_contains "$name message" "$name.o: .data+0x0: symbol \`$name' required but not present" \
    "$(cat err)"
  [ ! -e $name.o ] || fail "$name.o left by the refused copy"
done <<ROWS
d d.elf.o -O aixcoff-rs6000 -N d
x p.o     $(llvm-nm p.o | awk '$NF != "p" {printf "-N %s ", $NF}') -N .data
ROWS

# Stabs in ".debug" (storage classes 0x80 and up), one name longer than 8
# characters and one not: a copy and strip -x keep both, the short one
# inline and the long one in the output's ".debug".
cat > stabs-object.py <<'PY'
import struct, sys
names = [b'int:t1=r1;-2147483648;2147483647;', b'f:F1']
text = struct.pack('>I', 0x4e800020)
debug, offsets = b'', []
for name in names:
    debug += struct.pack('>H', len(name) + 1)
    offsets.append(len(debug))
    debug += name + b'\0'
debug += b'\0' * (len(debug) & 1)
text_at = 20 + 2 * 40
symbols_at = text_at + len(text) + len(debug)
def section(name, size, at, flags):
    return struct.pack('>8sIIIIIIHHI', name, 0, 0, size, at, 0, 0, 0, 0, flags)
out = struct.pack('>HHIIIHH', 0x1df, 2, 0, symbols_at, 4, 0, 0)
out += section(b'.text', len(text), text_at, 0x20)
out += section(b'.debug', len(debug), text_at + len(text), 0x2000)  # STYP_DEBUG
out += text + debug
out += struct.pack('>8sIhHBB', b'.text', 0, 1, 0, 107, 1)           # C_HIDEXT
out += struct.pack('>IIHBBIH', len(text), 0, 0, 0x11, 0, 0, 0)      # XTY_SD, XMC_PR
out += struct.pack('>IIIhHBB', 0, offsets[0], 0, -2, 0, 140, 0)     # C_DECL
out += struct.pack('>IIIhHBB', 0, offsets[1], 0, 1, 0, 142, 0)      # C_FUN
out += struct.pack('>I', 4)
open(sys.argv[1], 'wb').write(out)
PY
$PYTHON stabs-object.py stabs.o
"$recast" stabs.o stabs.copy.o 2>err || fail "copy of stabs: $(cat err)"
"$strip" -x -o stabs.x.o stabs.o 2>>err || fail "strip -x of stabs: $(cat err)"
"$recast" stabs.copy.o stabs.copy2.o 2>>err || fail "copy of the copied stabs: $(cat err)"
expect_eq "stabs messages" "" "$(cat err)"
for f in stabs.copy.o stabs.x.o stabs.copy2.o; do
  expect_eq "$f stabs" "$(printf '140 int:t1=r1;-2147483648;2147483647;\n142 f:F1')" \
    "$($PYTHON "$KAVO_SRC/tests/e2e/xcoff_stabs.py" $f)"
done

# A relocatable XCOFF object converted to ELF: the field held the target's
# address, the ELF entry gets field minus symbol as its addend, and ld.lld
# links the result with px pointing at x. A TOC relocation has no ELF
# counterpart: the conversion is refused and writes nothing, as for
# zlib's objects, which use the TOC.
need ld.lld
printf 'int y = 1;\nint x = 5;\nint *px = &x;\n' > px.c
printf 'extern int *px;\nint get(void) { return *px; }\n' > get.c
for f in px get; do
  clang --target=powerpc-ibm-aix -fintegrated-as -O2 -c $f.c -o $f.o
  "$KAVO_BIN/knit" -r --oformat aixcoff-rs6000 $f.o -o $f.r
done
"$recast" -O elf32-powerpc px.r px.elf 2>err || fail "px.r to ELF: $(cat err)"
expect_contains "ELF addend" "R_PPC_ADDR32 00000004 x + 0" "$(llvm-readelf -r px.elf | tr -s ' ')"
ld.lld -m elf32ppc -e 0 px.elf -o px.lld
linked=$($PYTHON - px.lld <<'PY'
import struct, sys
from elftools.elf.elffile import ELFFile
elf = ELFFile(open(sys.argv[1], "rb"))
symbols = {s.name: s["st_value"] for s in elf.get_section_by_name(".symtab").iter_symbols()}
for s in elf.iter_sections():
    if s["sh_addr"] <= symbols["px"] < s["sh_addr"] + s["sh_size"]:
        at = symbols["px"] - s["sh_addr"]
        print("%x %x" % (symbols["x"], struct.unpack(">I", s.data()[at:at + 4])[0]))
PY
)
[ -n "$linked" ] || fail "no px in px.lld"
expect_eq "px linked by ld.lld" "${linked% *}" "${linked#* }"
# A relocatable link that places its sections and has an entry, its copy
# and a copy given a start address stay objects: not marked executable
# (F_EXEC), and ELF relocatable objects when converted, which ld.lld links.
"$KAVO_BIN/knit" -r --oformat aixcoff-rs6000 -T convert.t -e px px.o -o px.placed.r 2>err ||
  fail "knit -r -T of px.o: $(cat err)"
"$recast" px.r px.copy.r
"$recast" --set-start 0x40 px.r px.start.o
for f in px.placed.r px.copy.r px.start.o; do
  flags=$(llvm-readobj --file-headers $f | awk '/Flags:/ {print $2}')
  [ $((flags & 2)) = 0 ] || fail "$f marked executable: flags $flags"
  "$recast" -O elf32-powerpc $f $f.elf 2>err || fail "$f to ELF: $(cat err)"
  expect_contains "$f.elf type" "REL (Relocatable file)" "$(llvm-readelf -h $f.elf)"
  ld.lld -m elf32ppc -e 0 $f.elf -o $f.lld 2>err || fail "ld.lld of $f.elf: $(cat err)"
done
aix_real_objects aix-O2 -O2
# Lua's API function keeps its descriptor: strip -N refuses to remove it.
cp aix-O2/lua/lapi.o lapi.o
if "$strip" -N lua_pushnil lapi.o 2>err; then fail "strip -N lua_pushnil: stripped"; fi
expect_contains "strip -N lua_pushnil" "lapi.o: symbol \`lua_pushnil' holds contents" "$(cat err)"
cmp aix-O2/lua/lapi.o lapi.o || fail "strip -N lua_pushnil changed lapi.o"
for f in get.r aix-O2/zlib/deflate.o aix-O2/zlib/inflate.o; do
  [ $f = get.r ] || "$KAVO_BIN/knit" -r --oformat aixcoff-rs6000 $f -o $f.r
  [ $f = get.r ] || f=$f.r
  if "$recast" -O elf32-powerpc $f $f.elf 2>err; then fail "$f converted to ELF"; fi
  expect_contains "$f refused" "$f.elf: unsupported relocation type R_" "$(cat err)"
  [ ! -e $f.elf ] || fail "$f.elf left by the refused conversion"
done

# 70000 relocations in ".text": an overflow header, read back in full.
"$PYTHON" -c 'print(".text"); print("\n".join([".long sym"] * 70000))' > many.s
llvm-mc -triple powerpc-unknown-freebsd -filetype=obj many.s -o many.elf.o
"$recast" -O aixcoff-rs6000 many.elf.o many.o
"$recast" many.o many.copy.o
for f in many.o many.copy.o; do
  headers=$(llvm-readobj --sections $f)
  expect_contains "$f overflow header" "STYP_OVRFLO" "$headers"
  expect_contains "$f true count" "NumberOfRelocations: 70000" "$headers"
  expect_eq "$f relocations" 70000 "$(llvm-readobj --relocations $f | grep -c R_POS)"
done
echo ok
