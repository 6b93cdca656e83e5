# knit links clang's AIX objects into an XCOFF output: two files calling
# each other through the TOC, read back by llvm-readobj. The full
# auxiliary header with the TOC anchor, relocations sorted by address in
# every section, the chain of file symbols, one TOC csect for a global
# that both inputs address, objects stripped of local symbols, a member
# pulled from an AIX archive and a weak-only one not pulled, a relocatable
# link, two definitions of one name (weak, strong, common, C++'s vtables)
# through relocatable links, knit -x, the TOC size limit of 0x10000 bytes,
# compiler stabs whose names live in ".debug", a switch's jump table,
# -shared refused, DWARF sections of -g objects, and Lua and zlib linked
# from objects as compiled, with -g, stripped, copied, with -x and through
# a relocatable link.
. "$(dirname "$0")/lib.bash"
need clang
need llvm-readobj
need llvm-objdump
need llvm-dwarfdump
need llvm-symbolizer

knit() { "$KAVO_BIN/knit" --oformat aixcoff-rs6000 "$@"; }

cat > a.c <<'C'
int shared_value = 7;
extern int b_function(int);
int a_function(int y) { return b_function(y) + shared_value; }
C
cat > b.c <<'C'
extern int shared_value;
extern int a_function(int);
int table[4] = {1, 2, 3, 4};
int b_function(int x) { return table[x & 3] + shared_value; }
int start(void) { return a_function(1); }
C
cat > c.c <<'C'
int value = 1;
int get(void) { return value; }
C
for f in a b c; do
  clang --target=powerpc-ibm-aix -fintegrated-as -O1 -c $f.c -o $f.o 2>/dev/null ||
    { echo "skipped: clang has no AIX target"; exit 77; }
done

# The built-in scripts are ELF's and name no csects.
cat > link.t <<'T'
SECTIONS {
  .text 0x10000000 : { *(.pr) *(.gl) *(.text) }
  .data 0x20000000 : { *(.rw) *(.tc0) *(.tc) *(.ds) *(.td) *(.data) }
  .bss : { *(.bs) *(.bss) }
}
T
knit -T link.t a.o b.o -o ab 2>err || fail "link: $(cat err)"
expect_eq "link messages" "" "$(cat err)"

header=$(llvm-readobj --file-headers --auxiliary-header ab)
expect_contains "aux size" "OptionalHeaderSize: 0x48" "$header"
expect_contains "aux version" "Version: 0x1" "$header"

# symbol lines: index name value class smclass
symbols() {
  llvm-readobj --symbols "$1" | awk '
    /^  Symbol \{/ {i=""; n=""; v=""; c=""; m="-"}
    /^    Index:/ {i=$2} /^    Name:/ {n=$2} /^    Value/ {v=$NF} /^    StorageClass:/ {c=$2}
    /StorageMappingClass:/ {m=$2}
    /^  \}/ {print i, n, v, c, m}'
}
symbols ab > syms

anchor=$(awk '$5 == "XMC_TC0" {print $3}' syms)
[ -n "$anchor" ] || fail "no TOC anchor symbol"
expect_contains "TOC anchor" "TOC anchor address: $anchor" "$header"
expect_contains "TOC section" "Section number of TOC: 2" "$header"

# One TOC entry for shared_value, though both inputs had one.
expect_eq "TOC entries of shared_value" 1 "$(awk '$2 == "shared_value" && $5 == "XMC_TC"' syms | wc -l)"
expect_eq "TOC entries of table" 1 "$(awk '$2 == "table" && $5 == "XMC_TC"' syms | wc -l)"

# Each file symbol names the next; the last one names none.
files=$(awk '$4 == "C_FILE" {print $1, $3}' syms)
expect_eq "file symbols" 2 "$(echo "$files" | wc -l)"
second=$(echo "$files" | sed -n 2p | cut -d' ' -f1)
expect_eq "first file symbol" "$(printf '0x%X' "$second")" "$(echo "$files" | sed -n 1p | cut -d' ' -f2)"
expect_eq "last file symbol" "0xFFFFFFFF" "$(echo "$files" | sed -n 2p | cut -d' ' -f2)"

# Relocations of both inputs, sorted by address in each section; the TOC
# relocations of b name a's entry of shared_value.
relocs=$(llvm-readobj --relocations ab)
last=-1
while read -r address _; do
  case $address in
    Section) last=-1 ;;
    0x*) [ $((address)) -ge $last ] || fail "relocations not sorted: $relocs"; last=$((address)) ;;
  esac
done <<< "$relocs"
expect_eq "R_TOC relocations" 3 "$(echo "$relocs" | grep -c R_TOC)"
toc_index=$(awk '$2 == "shared_value" && $5 == "XMC_TC" {print $1}' syms)
expect_eq "R_TOC to shared_value" 2 "$(echo "$relocs" | grep -c "R_TOC shared_value($toc_index)")"
expect_eq "data relocations" 8 "$(echo "$relocs" | awk '/\.data \{/ {d=1} d && /R_POS/' | wc -l)"

# Without symbols the TOC anchor still serves the TOC relocations: the
# contents are the same.
knit -s -T link.t a.o b.o -o ab-stripped 2>err || fail "link -s: $(cat err)"
expect_eq "stripped contents" "$(llvm-objdump -s ab | tail -n +3)" \
  "$(llvm-objdump -s ab-stripped | tail -n +3)"
expect_contains "stripped symbols" "SymbolTableEntries: 0" "$(llvm-readobj --file-headers ab-stripped)"

# strip -x and --strip-unneeded keep each csect symbol that a kept label
# (XTY_LD) names as its container: the stripped objects link to the same
# contents.
for mode in -x --strip-unneeded; do
  for f in a b; do "$KAVO_BIN/strip" $mode -o $f$mode.o $f.o; done
  knit -T link.t a$mode.o b$mode.o -o ab$mode 2>err || fail "link after strip $mode: $(cat err)"
  expect_eq "contents after strip $mode" "$(llvm-objdump -s ab | tail -n +3)" \
    "$(llvm-objdump -s ab$mode | tail -n +3)"
done

# b.o from an AIX archive, with a symbol map and without one, links the
# same as the object itself.
for flags in rcs rcS; do
  rm -f lib.a
  "$KAVO_BIN/bale" $flags lib.a b.o
  knit -T link.t a.o lib.a -o ab-lib 2>err || fail "link with archive ($flags): $(cat err)"
  expect_eq "symbols with archive ($flags)" "$(cat syms)" "$(symbols ab-lib)"
done

# knit -x discards the locals that hold nothing and that no relocation
# names: a static function's label, which its descriptor's relocation
# names, and the DWARF sections' symbols of a -g object stay, so the link
# has the contents of the link without -x; so has -X, and a relocatable
# link with -x linked again.
cat > st.c <<'C'
static int helper(int x) { return x * 3; }
int api(int y) { return helper(y) + 1; }
C
cat > m.c <<'C'
int api(int);
int main(void) { return api(2); }
C
for g in "" -g; do
  for f in st m; do clang --target=powerpc-ibm-aix -fintegrated-as -O0 $g -c $f.c -o $f$g.o; done
  knit -T link.t -e main m$g.o st$g.o -o st$g 2>err || fail "link of a static function ($g): $(cat err)"
  for mode in -x -X; do
    knit $mode -T link.t -e main m$g.o st$g.o -o st$g$mode 2>err ||
      fail "link $mode of a static function ($g): $(cat err)"
    expect_eq "messages of the link $mode ($g)" "" "$(cat err)"
    expect_eq "contents with $mode ($g)" "$(llvm-objdump -s st$g | tail -n +3)" \
      "$(llvm-objdump -s st$g$mode | tail -n +3)"
  done
  knit -r -x m$g.o st$g.o -o st$g.r 2>err || fail "link -r -x ($g): $(cat err)"
  knit -T link.t -e main st$g.r -o st$g-via-r 2>err || fail "link of the -r -x output ($g): $(cat err)"
  expect_eq "contents through -r -x ($g)" "$(llvm-objdump -s st$g | tail -n +3)" \
    "$(llvm-objdump -s st$g-via-r | tail -n +3)"
done
expect_eq "static function kept by -x" "t .helper" "$(llvm-nm st-x | grep -o 't \.helper')"

# A member that defines its names only weakly is not pulled from an
# archive: the reference stays undefined.
cat > wo.c <<'C'
__attribute__((weak)) int wonly(void) { return 7; }
C
cat > wom.c <<'C'
int wonly(void);
int main(void) { return wonly(); }
C
for f in wo wom; do clang --target=powerpc-ibm-aix -fintegrated-as -O2 -c $f.c -o $f.o; done
"$KAVO_BIN/bale" rcs wo.a wo.o
if knit -T link.t -e main wom.o wo.a -o wom 2>err; then fail "a weak-only member was pulled in"; fi
expect_eq "weak-only member" "wom.o(.pr+0xc): In function \`.main':
wom.o(.pr+0xc): undefined reference to \`.wonly'" "$(cat err)"

# The relocated words of a linked file, read from it: every R_NEG beside
# an R_POS (a jump-table entry) whose field plus the R_NEG symbol's address
# lies outside the R_POS symbol's csect, and every other word of an R_POS
# whose field lies outside that csect (its end included), then the counts
# of pairs and of words checked.
cat > fields.py <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
_, nscns, _, symptr, nsyms, opthdr, _ = struct.unpack('>HHIIIHH', data[:20])
symbols = {}
i = 0
while i < nsyms:
    value, _, _, sclass, numaux = struct.unpack('>IhHBB', data[symptr + 18 * i + 8:][:10])
    csect = None
    if numaux and sclass in (2, 107, 111):  # C_EXT, C_HIDEXT, C_WEAKEXT
        length, _, _, smtyp = struct.unpack('>IIHB', data[symptr + 18 * (i + numaux):][:11])
        csect = (smtyp & 7, length)
    symbols[i] = (value, csect)
    i += 1 + numaux
def csect_range(index):
    value, csect = symbols[index]
    if csect and csect[0] == 2:  # XTY_LD: the containing csect's
        value, csect = symbols[csect[1]]
    return value, value + (csect[1] if csect else 0)
pairs = words = 0
for k in range(nscns):
    header = data[20 + opthdr + 40 * k:][:40]
    _, _, vaddr, _, scnptr, relptr, _, nreloc, _, _ = struct.unpack('>8sIIIIIIHHI', header)
    by_place = {}
    for r in range(nreloc):
        address, symbol, size, rtype = struct.unpack('>IIBB', data[relptr + 10 * r:][:10])
        by_place.setdefault(address, {})[rtype] = (symbol, size)
    for address, kinds in sorted(by_place.items()):
        if 0 not in kinds or kinds[0][1] != 0x1f:  # a 32-bit R_POS
            continue
        field = struct.unpack('>I', data[scnptr + address - vaddr:][:4])[0]
        symbol = kinds[0][0]
        if 1 in kinds:  # and an R_NEG
            pairs += 1
            target = (field + symbols[kinds[1][0]][0]) & 0xffffffff
            low, high = csect_range(symbol)
            if not low <= target < high:
                print('0x%x: 0x%x outside 0x%x-0x%x' % (address, target, low, high))
        elif symbols[symbol][1] and symbols[symbol][1][0] != 0:  # not XTY_ER
            words += 1
            low, high = csect_range(symbol)
            if not low <= field <= high:
                print('0x%x: 0x%x outside 0x%x-0x%x' % (address, field, low, high))
print(pairs, words)
PY

# A relocatable link of both inputs, linked again, gives the same contents
# as the direct link.
sed 's/ 0x[0-9]* :/ :/' link.t > relocatable.t
knit -r -T relocatable.t a.o b.o -o ab.r 2>err || fail "link -r: $(cat err)"
expect_eq "link -r messages" "" "$(cat err)"
knit -T link.t ab.r -o ab-via-r 2>err || fail "link of the -r output: $(cat err)"
expect_eq "contents through -r" "$(llvm-objdump -s ab | tail -n +3)" \
  "$(llvm-objdump -s ab-via-r | tail -n +3)"

# Two definitions of one name through a relocatable link: weak and weak,
# weak and strong in both orders, a common against weak ones (a common
# takes the name from a weak definition), and C++'s vtables and inline
# functions, weak in every unit that uses them. Linked directly, through
# "-r" and through "-r" of that output, the contents are the same word for
# word; in every file, the -r outputs too, each word of an R_POS lies in
# the csect of the symbol its relocation names, which is what the next
# link moves it by.
cat > wk1.c <<'C'
__attribute__((weak)) int wk(void) { return 1; }
__attribute__((weak)) int wv = 10;
int use1(void) { return wk() + wv; }
C
cat > wk2.c <<'C'
__attribute__((weak)) int wk(void) { return 2; }
__attribute__((weak)) int wv = 20;
int use2(void) { return wk() + wv; }
C
cat > wk3.c <<'C'
int wk(void) { return 3; }
int wv = 30;
C
cat > wkc.c <<'C'
int wv;
C
cat > wkr.c <<'C'
int wk(void);
extern int wv;
int use3(void) { return wk() + wv; }
C
cat > wkm.c <<'C'
int use1(void), use2(void);
int main(void) { return use1() + use2(); }
C
for n in 1 2; do
  cat > vt$n.cc <<C
struct S { virtual int f() { return 1; } virtual ~S() {} };
int call$n() { S s; S *p = &s; return p->f(); }
C
  cat > cv$n.cc <<C
struct S { virtual int f() { return $n; } virtual ~S() {} };
inline int twice(int x) { return x * 2 + $n; }
static S s$n;
S *make$n() { return &s$n; }
int call$n(S *p) { return twice(p->f()); }
C
done
cat > vtm.cc <<'C'
int call1(), call2();
int main() { return call1() + call2(); }
C
cat > cvm.cc <<'C'
struct S;
S *make1(), *make2();
int call1(S *), call2(S *);
int main() { return call1(make2()) + call2(make1()); }
C
# what the C++ units take from the C and C++ libraries
cat > cxxlib.c <<'C'
void _ZdlPv(void *p) {}
int atexit(void (*f)(void)) { return 0; }
int unatexit(void (*f)(void)) { return 0; }
C
# relocated_words WHAT FILE: every R_POS word of FILE lies in its symbol's csect.
relocated_words() {
  local words
  words=$($PYTHON fields.py "$2")
  expect_eq "relocated words ($1)" "" "$(echo "$words" | sed '$d')"
}
# objects NAMES [OUTPUT]: the objects of NAMES at the current flags, OUTPUT for @
objects() { for f in $1; do [ "$f" = @ ] && echo "$2" || echo "$f$flags.o"; done; }
# row NAME, the objects of the relocatable link, the inputs of the final
# link with @ for the relocatable output
count=0
while IFS='|' read -r name group inputs; do
  count=$((count + 1))
  for flags in -O0 -O2; do
    for f in $group $inputs; do
      [ "$f" != @ ] && [ ! -e "$f$flags.o" ] || continue
      if [ -e "$f.cc" ]; then
        clang++ --target=powerpc-ibm-aix -fintegrated-as $flags -fno-exceptions -fno-rtti \
          -nostdinc -c "$f.cc" -o "$f$flags.o"
      else  # wkc's tentative definition is a common
        clang --target=powerpc-ibm-aix -fintegrated-as $flags -fcommon -c "$f.c" -o "$f$flags.o"
      fi
    done
    row="$name $flags"
    rout=row$count$flags
    # shellcheck disable=SC2046  # the lists are words
    knit -r $(objects "$group") -o $rout.r 2>err || fail "link -r ($row): $(cat err)"
    knit -r $rout.r -o $rout.rr 2>err || fail "link -r of -r ($row): $(cat err)"
    direct=$(objects "$inputs" "$(objects "$group")")
    # shellcheck disable=SC2086  # the lists are words
    knit -T link.t -e main $direct -o $rout 2>err || fail "direct link ($row): $(cat err)"
    contents=$(llvm-objdump -s $rout | tail -n +3)
    relocated_words "$row" $rout
    for via in r rr; do
      relocated_words "$row, the -$via output" $rout.$via
      # shellcheck disable=SC2046  # the lists are words
      knit -T link.t -e main $(objects "$inputs" "$rout.$via") -o $rout-via-$via 2>err ||
        fail "link of the -$via output ($row): $(cat err)"
      relocated_words "$row through -$via" $rout-via-$via
      expect_eq "contents through -$via ($row)" "$contents" \
        "$(llvm-objdump -s $rout-via-$via | tail -n +3)"
    done
  done
done <<'ROWS'
weak and weak|wk1 wk2|wkm @
weak and weak, a third unit referring|wk1 wk2 wkr|wkm @
weak then strong|wk1 wk3 wkr|wkm @ wk2
strong then weak|wk3 wk1|wkm @ wk2
weak and weak, strong after|wk1 wk2|wkm @ wk3
common then weak|wkc wk1 wk2|wkm @
weak, common, weak|wk2 wkc wk1 wkr|wkm @
C++ vtables|vt1 vt2|vtm @ cxxlib
C++ vtables and inline functions|cv1 cv2|cvm @ cxxlib
ROWS
# A weak reference stays weak through -r and -r of -r.
cat > wu.c <<'C'
extern int wref(void) __attribute__((weak));
int main(void) { return wref ? wref() : 0; }
C
clang --target=powerpc-ibm-aix -fintegrated-as -O2 -c wu.c -o wu.o
knit -r wu.o -o wu.r 2>err || fail "link -r of a weak reference: $(cat err)"
knit -r wu.r -o wu.rr 2>err || fail "link -r of -r of a weak reference: $(cat err)"
for f in wu.o wu.r wu.rr; do
  expect_eq "weak reference in $f" "w .wref
w wref" "$(llvm-nm -u $f | awk '{print $1, $2}')"
done

# The TOC may end 0x10000 bytes above its anchor, and no further.
toc_script() {
  cat <<T
SECTIONS {
  .text 0x10000000 : { *(.pr) *(.text) }
  .data 0x20000000 : { *(.tc0) *(.tc) *(.rw) *(.ds) *(.data) . = $1; }
  .bss : { *(.bs) *(.bss) }
}
T
}
toc_script 0x10000 > fits.t
knit -T fits.t c.o -o fits 2>err || fail "TOC of 0x10000 bytes: $(cat err)"
# Beyond 0x8000 the anchor moves up so that the TOC is reachable.
expect_contains "moved anchor" "TOC anchor address: 0x20008000" \
  "$(llvm-readobj --auxiliary-header fits)"
# With the anchor moved, b's load of shared_value reaches a's entry of it
# at the bottom of the TOC, 0x8000 below the anchor, though b's own entry
# lay above its input's anchor.
knit -T fits.t a.o b.o -o fits-ab 2>err || fail "TOC of 0x10000 bytes, two inputs: $(cat err)"
symbols fits-ab > fits-syms
entry=$(awk '$2 == "shared_value" && $5 == "XMC_TC" {print $3}' fits-syms)
expect_eq "entry at the bottom" 0x20000000 "$entry"
expect_eq "loads of the entry" 2 "$(llvm-objdump -d fits-ab | grep -c 'lwz [0-9]*, -32768(2)')"
toc_script 0x10001 > over.t
if knit -T over.t c.o -o over 2>err; then fail "a TOC of 0x10001 bytes linked"; fi
expect_contains "overflow message" \
  "TOC overflow: 0x10001 > 0x10000; try -mminimal-toc when compiling" "$(cat err)"
[ ! -e over ] || fail "failed link left its output"

# Compiler stabs (storage classes 0x80 and up) keep their names in
# ".debug": one text csect and a C_DECL naming a type, made here. The
# kept symbol's name goes to the output's ".debug"; -s drops every symbol
# and -S the debugging ones.
cat > debug-object.py <<'PY'
import struct, sys
name = b'long_type_name:t1=r1;0;1;'
text = struct.pack('>I', 0x4e800020)
debug = struct.pack('>H', len(name) + 1) + name + b'\0'
debug += b'\0' * (len(debug) & 1)
text_at = 20 + 2 * 40
debug_at = text_at + len(text)
symbols_at = debug_at + len(debug)
def section(sname, size, at, flags):
    return struct.pack('>8sIIIIIIHHI', sname, 0, 0, size, at, 0, 0, 0, 0, flags)
out = struct.pack('>HHIIIHH', 0x1df, 2, 0, symbols_at, 3, 0, 0)
out += section(b'.text', len(text), text_at, 0x20)
out += section(b'.debug', len(debug), debug_at, 0x2000)  # STYP_DEBUG
out += text + debug
out += struct.pack('>8sIhHBB', b'.text', 0, 1, 0, 107, 1)       # C_HIDEXT
out += struct.pack('>IIHBBIH', len(text), 0, 0, 0x11, 0, 0, 0)  # XTY_SD, XMC_PR
out += struct.pack('>IIIhHBB', 0, 2, 0, -2, 0, 140, 0)          # C_DECL, ".debug" + 2
out += struct.pack('>I', 4)
open(sys.argv[1], 'wb').write(out)
PY
$PYTHON debug-object.py dbg.o
stab_names() { "$PYTHON" "$KAVO_SRC/tests/e2e/xcoff_stabs.py" "$1" | tr -d '\0'; }
declared='140 long_type_name:t1=r1;0;1;'
for flags in "" -s -S; do
  knit $flags -T link.t dbg.o -o dbg$flags 2>err || fail "link of .debug names ($flags): $(cat err)"
  expect_eq "messages, .debug names ($flags)" "" "$(cat err)"
  decls=$(symbols dbg$flags | awk '$4 == "C_DECL"' | wc -l)
  case $flags in
    "") expected=$declared count=1 ;;
    *) expected="" count=0 ;;
  esac
  expect_eq "C_DECL symbols ($flags)" $count "$decls"
  expect_eq ".debug names ($flags)" "$expected" "$(stab_names dbg$flags)"
done
# Beside a clang object, from two inputs naming it alike, and through a
# relocatable link.
cp dbg.o dbg2.o
knit -T link.t c.o dbg.o dbg2.o -o dbg-three 2>err || fail "link of three: $(cat err)"
expect_eq ".debug names of three" "$(printf '%s\n%s' "$declared" "$declared")" \
  "$(stab_names dbg-three)"
knit -r -T relocatable.t dbg.o c.o -o dbg.r 2>err || fail "link -r of .debug names: $(cat err)"
knit -T link.t dbg.r -o dbg-via-r 2>err || fail "link of the -r output: $(cat err)"
expect_eq ".debug names through -r" "$declared" "$(stab_names dbg-via-r)"

# A switch compiled to a jump table: each entry is a case label minus the
# table, an R_POS of the code and an R_NEG of the table at one place. The
# table plus an entry is the label, the instruction before the call to
# the case's function.
cat > switch.c <<'C'
extern int f0(int), f1(int), f2(int), f3(int), f4(int), f5(int);
int sw(int k, int v) {
  switch (k) {
    case 0: return f0(v);
    case 1: return f1(v);
    case 2: return f2(v);
    case 3: return f3(v);
    case 4: return f4(v);
    case 5: return f5(v);
  }
  return -1;
}
C
cat > callees.c <<'C'
int f0(int v) { return v; }
int f1(int v) { return v + 1; }
int f2(int v) { return v + 2; }
int f3(int v) { return v + 3; }
int f4(int v) { return v + 4; }
int f5(int v) { return v + 5; }
C
for f in switch callees; do
  clang --target=powerpc-ibm-aix -fintegrated-as -O2 -c $f.c -o $f.o
done
knit -T link.t -e sw callees.o switch.o -o switch 2>err || fail "link of the switch: $(cat err)"
table=$(symbols switch | awk '$5 == "XMC_RO" {print $3}')
entries=$(llvm-objdump -s --section=.ro switch |
  awk '/^ [0-9a-f]+ / {for (i = 2; i <= 5; ++i) if (length($i) == 8 && $i ~ /^[0-9a-f]+$/) print $i}')
expected=$(llvm-objdump -dr switch | awk '/R_RBR\t\.f[0-5]$/ {sub(":", "", $1); print $1}' |
  while read -r call; do printf '%08x\n' $(((0x$call - 4 - table) & 0xffffffff)); done)
expect_eq "jump table entries" 6 "$(echo "$expected" | wc -l)"
expect_eq "jump table" "$expected" "$entries"

# The same with -g: each input's DWARF sections (".dwinfo", ".dwline"
# and so on, relocations in no csect) join the output whole. The line
# table places every call of the switch on its case's line and every
# callee on its own; the units read back clean; a relocatable link,
# linked again, gives the same contents, DWARF included.
for f in switch callees; do
  clang --target=powerpc-ibm-aix -fintegrated-as -O2 -g -c $f.c -o $f-g.o
done
knit -T link.t -e sw callees-g.o switch-g.o -o switch-g 2>err ||
  fail "link of the switch with -g: $(cat err)"
expect_eq "messages of the switch with -g" "" "$(cat err)"
expect_contains "DWARF of the switch" "No errors." "$(llvm-dwarfdump --verify switch-g 2>&1)"
# file:line:column of each address read
source_lines() {
  while read -r address; do
    llvm-symbolizer --obj=switch-g "0x$address" | sed -n 's|.*/||; 2p'
  done
}
calls=$(llvm-objdump -dr switch-g |
  awk '/R_RBR\t\.f[0-5]$/ {sub(":", "", $1); print $1, substr($NF, 3)}')
expect_eq "calls" 6 "$(echo "$calls" | wc -l)"
expect_eq "lines of the calls" "$(echo "$calls" | awk '{print "switch.c:" $2 + 4 ":0"}')" \
  "$(echo "$calls" | cut -d' ' -f1 | source_lines)"
callees=$(llvm-nm switch-g | awk '$2 == "T" && $3 ~ /^\.f[0-5]$/ {print $1, substr($3, 3)}')
expect_eq "callees" 6 "$(echo "$callees" | wc -l)"
expect_eq "lines of the callees" "$(echo "$callees" | awk '{print "callees.c:" $2 + 1 ":0"}')" \
  "$(echo "$callees" | cut -d' ' -f1 | source_lines)"
# Each input's DWARF symbols (C_DWARF) stay, with the length of their
# input's portion; -S drops them with the sections they name.
portions() {
  llvm-readobj --symbols "$@" |
    awk '/StorageClass: C_DWARF/ {d = 1} d && /LengthOfSectionPortion/ {print $2; d = 0}'
}
expect_eq "DWARF symbols" "$(portions callees-g.o switch-g.o)" "$(portions switch-g)"
knit -S -T link.t -e sw callees-g.o switch-g.o -o switch-S 2>err || fail "link -S: $(cat err)"
expect_eq "DWARF symbols with -S" "" "$(portions switch-S)"
expect_eq "DWARF sections with -S" "" "$(llvm-objdump -h switch-S | grep '\.dw' || true)"
knit -r -T relocatable.t callees-g.o switch-g.o -o switch-g.r 2>err ||
  fail "link -r with -g: $(cat err)"
knit -T link.t -e sw switch-g.r -o switch-g-via-r 2>err || fail "link of the -r output: $(cat err)"
expect_eq "contents with -g through -r" "$(llvm-objdump -s switch-g | tail -n +3)" \
  "$(llvm-objdump -s switch-g-via-r | tail -n +3)"

# An XCOFF shared object needs a loader section, which only the sizing
# that no emulation here runs can make: -shared is refused, no file left.
if knit -shared -T link.t a.o b.o -o ab.so 2>err; then fail "an XCOFF shared object linked"; fi
expect_contains "-shared message" "cannot write a shared object" "$(cat err)"
[ ! -e ab.so ] || fail "refused shared object left its output"

# stub_library OBJECTS...: stubs.o, defining what the objects take from
# the C library: a function for every called name, a word for the rest.
stub_library() {
  llvm-nm -u "$@" | awk 'NF == 2 {print $2}' | sort -u > undefined
  llvm-nm -g --defined-only "$@" | awk 'NF == 3 {print $3}' | sort -u > defined
  comm -23 undefined defined > missing
  { sed -n 's/^\.\(.*\)/void \1(void) {}/p' missing
    grep -v '^\.' missing | while read -r name; do
      grep -qx "\.$name" missing || echo "int $name;"
    done; } > stubs.c
  clang --target=powerpc-ibm-aix -fintegrated-as -fno-builtin -w -c stubs.c -o stubs.o
}

# The -g objects compile while the rows below run; the call after them
# waits, or compiles them itself if this one failed.
aix_real_objects aix-O2-g -O2 -g >/dev/null 2>&1 &
debug_objects=$!

# Lua and zlib as compiled at -O2 and at -O0 with data sections. Every
# jump-table entry lands in its code; strip -x and --strip-unneeded keep
# each csect that holds contents (a static function's descriptor among
# them), so the stripped objects link to the same contents; so does a
# relocatable link of all of them.
for flags in -O2 "-O0 -fdata-sections"; do
  dir=aix${flags// /}
  aix_real_objects $dir $flags
  objects=($dir/lua/*.o $dir/zlib/*.o)
  (cd $dir && stub_library lua/*.o zlib/*.o)
  knit -T link.t -e main "${objects[@]}" $dir/stubs.o -o $dir/linked 2>err ||
    fail "link of Lua and zlib ($flags): $(cat err)"
  contents=$(llvm-objdump -s $dir/linked | tail -n +3)
  pairs=$($PYTHON fields.py $dir/linked)
  expect_eq "relocated words ($flags)" "" "$(echo "$pairs" | sed '$d')"
  last=${pairs##*$'\n'}
  [ "${last% *}" -gt 100 ] || fail "jump tables of Lua and zlib ($flags): $pairs"
  for mode in -x --strip-unneeded; do
    stripped=()
    for f in "${objects[@]}"; do
      mkdir -p "$(dirname "stripped$mode/$f")"
      "$KAVO_BIN/strip" $mode -o "stripped$mode/$f" "$f"
      stripped+=("stripped$mode/$f")
    done
    knit -T link.t -e main "${stripped[@]}" $dir/stubs.o -o $dir/linked$mode 2>err ||
      fail "link after strip $mode ($flags): $(cat err)"
    expect_eq "contents after strip $mode ($flags)" "$contents" \
      "$(llvm-objdump -s $dir/linked$mode | tail -n +3)"
  done
  for mode in -x -X; do
    knit $mode -T link.t -e main "${objects[@]}" $dir/stubs.o -o $dir/linked-knit$mode 2>err ||
      fail "link $mode of Lua and zlib ($flags): $(cat err)"
    expect_eq "contents with knit $mode ($flags)" "$contents" \
      "$(llvm-objdump -s $dir/linked-knit$mode | tail -n +3)"
  done
  knit -r -T relocatable.t "${objects[@]}" -o $dir/all.r 2>err ||
    fail "link -r of Lua and zlib ($flags): $(cat err)"
  knit -T link.t -e main $dir/all.r $dir/stubs.o -o $dir/linked-via-r 2>err ||
    fail "link of the -r output ($flags): $(cat err)"
  expect_eq "contents through -r ($flags)" "$contents" \
    "$(llvm-objdump -s $dir/linked-via-r | tail -n +3)"
done

# Lua and zlib with -g: the link writes no message; its code and data are
# those of the link of the same objects stripped of their DWARF sections
# (strip -S), every jump-table entry lands in its code, the DWARF reads back
# clean with one unit an object; a relocatable link of them, or the objects
# as recast copies them, link to the same contents, DWARF included.
wait $debug_objects || true
dir=aix-O2-g
aix_real_objects $dir -O2 -g
objects=($dir/lua/*.o $dir/zlib/*.o)
(cd $dir && stub_library lua/*.o zlib/*.o)
knit -T link.t -e main "${objects[@]}" $dir/stubs.o -o $dir/linked 2>err ||
  fail "link of Lua and zlib (-g): $(cat err)"
expect_eq "link messages (-g)" "" "$(cat err)"
# the contents of every section but the DWARF ones
code() { llvm-objdump -s "$1" | tail -n +3 | awk '/^Contents of section/ {keep = $4 !~ /^\.dw/} keep'; }
stripped=()
for f in "${objects[@]}"; do
  mkdir -p "$(dirname "stripped-S/$f")"
  "$KAVO_BIN/strip" -S -o "stripped-S/$f" "$f"
  stripped+=("stripped-S/$f")
done
knit -T link.t -e main "${stripped[@]}" $dir/stubs.o -o $dir/linked-S 2>err ||
  fail "link after strip -S: $(cat err)"
expect_eq "code and data with -g" "$(code $dir/linked-S)" "$(code $dir/linked)"
pairs=$($PYTHON fields.py $dir/linked)
expect_eq "relocated words (-g)" "" "$(echo "$pairs" | sed '$d')"
last=${pairs##*$'\n'}
[ "${last% *}" -gt 100 ] || fail "jump tables of Lua and zlib (-g): $pairs"
expect_contains "DWARF of Lua and zlib" "No errors." "$(llvm-dwarfdump --verify $dir/linked 2>&1)"
expect_eq "units" ${#objects[@]} "$(llvm-dwarfdump --debug-info $dir/linked | grep -c 'Compile Unit')"
contents=$(llvm-objdump -s $dir/linked | tail -n +3)
knit -x -T link.t -e main "${objects[@]}" $dir/stubs.o -o $dir/linked-x 2>err ||
  fail "link -x of Lua and zlib (-g): $(cat err)"
expect_eq "contents with -x (-g)" "$contents" "$(llvm-objdump -s $dir/linked-x | tail -n +3)"
knit -r -T relocatable.t "${objects[@]}" -o $dir/all.r 2>err || fail "link -r (-g): $(cat err)"
knit -T link.t -e main $dir/all.r $dir/stubs.o -o $dir/linked-via-r 2>err ||
  fail "link of the -r output (-g): $(cat err)"
expect_eq "contents through -r (-g)" "$contents" "$(llvm-objdump -s $dir/linked-via-r | tail -n +3)"
# Every section's name, type word and relocations, and the DWARF sections'
# contents, read from the file (the peers read XCOFF relocations by
# address, which a copy's padding of ".data" makes ambiguous).
cat > sections.py <<'PY'
import struct, sys
for number, path in enumerate(sys.argv[1:]):
    data = open(path, 'rb').read()
    _, nscns, _, _, _, opthdr, _ = struct.unpack('>HHIIIHH', data[:20])
    for k in range(nscns):
        header = data[20 + opthdr + 40 * k:][:40]
        name, _, vaddr, size, scnptr, relptr, _, nreloc, _, flags = \
            struct.unpack('>8sIIIIIIHHI', header)
        name = name.rstrip(b'\0').decode()
        print(number, name, hex(flags), [struct.unpack('>IIBB', data[relptr + 10 * r:][:10])
                                         for r in range(nreloc)])
        if flags & 0xffff == 0x10:  # STYP_DWARF
            print(number, hex(vaddr), data[scnptr:scnptr + size].hex())
PY
copies=()
for f in "${objects[@]}"; do
  mkdir -p "$(dirname "copied/$f")"
  "$KAVO_BIN/recast" "$f" "copied/$f"
  copies+=("copied/$f")
done
expect_eq "sections of the copies" "$($PYTHON sections.py "${objects[@]}")" \
  "$($PYTHON sections.py "${copies[@]}")"
knit -T link.t -e main "${copies[@]}" $dir/stubs.o -o $dir/linked-copies 2>err ||
  fail "link of the copies (-g): $(cat err)"
expect_eq "contents of the copies (-g)" "$contents" "$(llvm-objdump -s $dir/linked-copies | tail -n +3)"

# An undefined reference names the function it lies in; clang's file
# symbol, ".file" without a name of its own, names no file.
if knit -T link.t -e main aix-O2/zlib/deflate.o -o deflate 2>err; then
  fail "deflate.o linked alone"
fi
expect_contains "undefined reference" "aix-O2/zlib/deflate.o(.pr+0x640): In function \`.deflateReset':
aix-O2/zlib/deflate.o(.pr+0x640): undefined reference to \`.memset'" "$(cat err)"
if grep -F .file err; then fail "undefined references name .file"; fi
