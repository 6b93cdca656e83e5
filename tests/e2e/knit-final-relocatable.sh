# A relocatable link (-r) of two llvm-mc objects whose relocations refer to
# section symbols: each now names the output section's symbol, its addend
# raised by the input's offset in that section. The result links on, with
# ld.lld and with knit, into programs that run.
. "$(dirname "$0")/lib.bash"
need llvm-mc
need llvm-readelf
need llvm-objdump
need ld.lld
need qemu-ppc

knit="$KAVO_BIN/knit"

cat > main.s <<'SOURCE'
	.text
	.globl _start
_start:
	lis 9,status@ha
	lwz 3,status@l(9)
	bl add_one
	li 0,1
	sc
	.data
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
for f in main helper; do
  llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj -o $f.o $f.s
done
"$knit" -r -o both.o main.o helper.o
expect_clean_dump "-r output" both.o

# "offset type symbol+addend" of one relocation section, the symbol named
# as llvm-readelf names section symbols.
relocs() {
  llvm-readelf -r both.o | awk -v want="$1" '/^Relocation section/ { on = index($0, "'"'"'" want "'"'"'") > 0; next }
    on && /R_PPC_/ { print $1, $3, $5 $6 $7 }'
}
# main.o's .text is 20 bytes and its .data 4: helper.o's step (at 8 in its
# .data) is .data+12 and local_b (at 16 in its .text) is .text+36.
expect_eq ".rela.text" "00000002 R_PPC_ADDR16_HA .data+0
00000006 R_PPC_ADDR16_LO .data+0
00000008 R_PPC_REL24 add_one+0
00000016 R_PPC_ADDR16_HA .data+c
0000001a R_PPC_ADDR16_LO .data+c" "$(relocs .rela.text)"
expect_eq ".rela.data" "00000010 R_PPC_ADDR32 .text+24" "$(relocs .rela.data)"

# The section symbols are those of the output's sections.
for s in .text .data; do
  index=$(llvm-readelf -S both.o | awk -v s=$s '{ for (i = 1; i < NF; i++) if ($i == s) print $(i - 1) }' | tr -d '[]')
  expect_eq "$s section symbol" "SECTION $index" \
    "$(llvm-readelf -s both.o | awk -v s=$s '$4 == "SECTION" && $8 == s { print $4, $7 }')"
done

rc=0
ld.lld -m elf32ppc -static -o by-lld both.o
qemu-ppc ./by-lld || rc=$?
expect_eq "ld.lld program" 42 "$rc"
rc=0
"$knit" -o by-knit both.o
qemu-ppc ./by-knit || rc=$?
expect_eq "knit program" 42 "$rc"

# C++ template instances in COMDAT groups, one of them in both inputs: each
# group of the -r output names its signature symbol, so that ld.lld keeps
# one copy of every instance and the program runs.
if command -v clang++ >/dev/null; then
  cat > g1.cc <<'SOURCE'
template <int N> int tf(int x) { return x + N; }
int first(int x) { return tf<1>(x) + tf<2>(x); }
SOURCE
  cat > g2.cc <<'SOURCE'
template <int N> int tf(int x) { return x + N; }
int first(int x);
extern "C" [[noreturn]] void _start() {
  register int status asm("r3") = first(0) + tf<2>(0) + tf<3>(0);
  asm volatile("li 0,1\n\tsc" : : "r"(status));
  __builtin_unreachable();
}
SOURCE
  for f in g1 g2; do
    clang++ --target=powerpc-linux-musl -fno-pic -O0 -ffreestanding -fno-exceptions \
      -fno-asynchronous-unwind-tables -c $f.cc -o $f.o
  done
  "$knit" -r -o g-r.o g1.o g2.o
  expect_eq "group signatures" "[_Z2tfILi1EEii] [_Z2tfILi2EEii] [_Z2tfILi3EEii]" \
    "$(llvm-readelf -g g-r.o | awk '/^COMDAT group section/ { print $(NF - 3) }' | sort | xargs)"
  ld.lld -m elf32ppc -static -o g g-r.o
  rc=0
  qemu-ppc ./g || rc=$?
  expect_eq "ld.lld program of grouped templates" 8 "$rc"
fi

# A constructor array of one priority stays apart in -r output, for the
# final link to order, and keeps its type.
printf '\t.section .init_array.101,"aw",@init_array\n\t.long 0\n' > prio.s
llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj -o prio.o prio.s
"$knit" -r -o prio-r.o prio.o
expect_contains "priority array" ".init_array.101 INIT_ARRAY" \
  "$(llvm-readelf -S prio-r.o | awk '{ sub(/^ *\[ *[0-9]+\] */, ""); print $1, $2 }')"

# Groups of every kind of signature symbol, one a row: a global, a local
# label, a name the assembler never sees defined (made a local of the group
# section) and the member's own section symbol. Each -r output names its
# group's signature; linked together, by each linker, the program calls
# the function of every group and exits with their count.
rows='global .text.gg sig_g .globl_sig_g
local .text.gl sig_l sig_l:
undefined .text.gu sig_u -
section .text.gs .text.gs -'
cat > sig-main.s <<'SOURCE'
	.text
	.globl _start
_start:
	li 3,0
	bl f_global
	bl f_local
	bl f_undefined
	bl f_section
	li 0,1
	sc
SOURCE
llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj -o sig-main.o sig-main.s
outputs=()
while read -r kind section signature label; do
  {
    printf '\t.section %s,"axG",@progbits,%s,comdat\n' "$section" "$signature"
    case $label in
      .globl_*) printf '\t.globl %s\n%s:\n' "$signature" "$signature" ;;
      -) ;;
      *) printf '%s\n' "$label" ;;
    esac
    printf '\t.globl f_%s\nf_%s:\taddi 3,3,1\n\tblr\n' "$kind" "$kind"
  } > sig-$kind.s
  llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj -o sig-$kind.o sig-$kind.s
  "$knit" -r -o sig-$kind-r.o sig-$kind.o
  expect_eq "$kind signature" "[$signature]" \
    "$(llvm-readelf -g sig-$kind-r.o | awk '/^COMDAT group section/ { print $(NF - 3) }')"
  outputs+=(sig-$kind-r.o)
done <<< "$rows"
linkers=(ld.lld knit)
command -v mold >/dev/null && linkers+=(mold)
for linker in "${linkers[@]}"; do
  case $linker in
    knit) "$knit" -o sig-$linker sig-main.o "${outputs[@]}" ;;
    *) $linker -m elf32ppc -static -o sig-$linker sig-main.o "${outputs[@]}" ;;
  esac
  rc=0
  qemu-ppc ./sig-$linker || rc=$?
  expect_eq "$linker program of every signature kind" 4 "$rc"
done

# A group's member keeps its group flag in -r output, in an output section
# of its own beside the unit's own section of that name, so that another
# link of two such outputs, by any linker, drops the second copy of the
# group and nothing of the unit's own. One row a binding of the group's
# symbol: fa comes from the first unit (8), f3 from the second adds 1.
for binding in globl weak; do
  cat > fa1-$binding.s <<SOURCE
	.section .text.fa,"axG",@progbits,fa,comdat
	.$binding fa
fa:	li 3,8
	blr
	.text
	.globl _start
_start:	bl fa
	bl f3
	li 0,1
	sc
SOURCE
  cat > fa3-$binding.s <<SOURCE
	.section .text.fa,"axG",@progbits,fa,comdat
	.$binding fa
fa:	li 3,7
	blr
	.section .text.fa,"ax",@progbits
	.globl f3
f3:	addi 3,3,1
	blr
SOURCE
  for f in fa1 fa3; do
    llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj -o $f-$binding.o $f-$binding.s
    "$knit" -r -o $f-$binding-r.o $f-$binding.o
    expect_clean_dump "$binding $f -r output" $f-$binding-r.o
  done
  expect_eq "$binding -r output's sections" ".text.fa 000008 AXG .text.fa 000008 AX" \
    "$(llvm-readelf -S fa3-$binding-r.o | sed 's/^ *\[ *[0-9]*\] *//' |
       awk '$1 == ".text.fa" { print $1, $5, $7 }' | xargs)"
  # A -r of a -r output still lists the group.
  "$knit" -r -o fa3-$binding-rr.o fa3-$binding-r.o
  expect_eq "$binding group of a second -r" "fa .text.fa" \
    "$(llvm-readelf -g fa3-$binding-rr.o | awk '/^COMDAT group section/ { print $(NF - 3) }
       /^ +\[ *[0-9]+\] +\.text/ { print $NF }' | tr -d '[]' | xargs)"
  for linker in "${linkers[@]}"; do
    program=fa-$binding-$linker
    case $linker in
      knit) "$knit" -o $program fa1-$binding-r.o fa3-$binding-rr.o ;;
      *) $linker -m elf32ppc -static -o $program fa1-$binding-r.o fa3-$binding-rr.o ;;
    esac
    rc=0
    qemu-ppc ./$program || rc=$?
    expect_eq "$linker program of two $binding -r groups" 9 "$rc"
    expect_eq "$linker: copies of the group kept" "li 3, 8" \
      "$(llvm-objdump -d $program | grep -o 'li 3, [78]' | xargs)"
  done
done

# A member goes right after the section it would have joined, and an orphan
# that follows that section comes after the member.
cat > beside.s <<'SOURCE'
	.section .text.startup,"ax",@progbits
	blr
	.section .text.startup,"axG",@progbits,G,comdat
	blr
	.section .text.later,"ax",@progbits
	blr
SOURCE
llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj -o beside.o beside.s
"$knit" -r -o beside-r.o beside.o
expect_eq "member beside its section" ".text.startup AX .text.startup AXG .text.later AX" \
  "$(llvm-readelf -S beside-r.o | sed 's/^ *\[ *[0-9]*\] *//' |
     awk '$1 ~ /^\.text\./ { print $1, $7 }' | xargs)"

# C++: a template's initialiser sits in the group of its instance, in
# .text.startup and .init_array beside the unit's own. Each unit through
# -r, then linked by each linker: every constructor runs (flags 7) and the
# instance's, of one kept copy, once (ids 7 + 7).
if command -v clang++ >/dev/null; then
  cxx=(clang++ --target=powerpc-unknown-linux-gnu -fno-pic -O2 -fno-exceptions -fno-rtti
       -fno-asynchronous-unwind-tables -fno-addrsig)
  cat > reg.h <<'SOURCE'
int next_id();
extern int flags;
template <class T> struct Registry { static int id; };
template <class T> int Registry<T>::id = next_id();
SOURCE
  cat > reg-a.cc <<'SOURCE'
#include "reg.h"
int flags;
int next_id() { flags |= 1; return 7; }
static int own_a = (flags |= 2, 0);
int use_a() { return Registry<int>::id + own_a; }
SOURCE
  cat > reg-b.cc <<'SOURCE'
#include "reg.h"
static int own_b = (flags |= 4, 0);
int use_b() { return Registry<int>::id + own_b; }
SOURCE
  cat > reg-main.cc <<'SOURCE'
extern int flags;
int use_a();
int use_b();
extern "C" void (*__init_array_start[])(), (*__init_array_end[])();
extern "C" [[noreturn]] void _start() {
  for (void (**p)() = __init_array_start; p < __init_array_end; ++p) (*p)();
  register int status asm("r3") = flags * 10 + use_a() + use_b();
  asm volatile("li 0,1\n\tsc" : : "r"(status));
  __builtin_unreachable();
}
SOURCE
  for f in reg-a reg-b reg-main; do "${cxx[@]}" -c $f.cc -o $f.o; done
  for f in reg-a reg-b; do
    "$knit" -r -o $f-r.o $f.o
    expect_clean_dump "$f -r output" $f-r.o
  done
  for linker in "${linkers[@]}"; do
    case $linker in
      knit) "$knit" -o reg-$linker reg-main.o reg-a-r.o reg-b-r.o ;;
      *) $linker -m elf32ppc -static -o reg-$linker reg-main.o reg-a-r.o reg-b-r.o ;;
    esac
    rc=0
    qemu-ppc ./reg-$linker || rc=$?
    expect_eq "$linker program of C++ -r outputs" 84 "$rc"
  done

  # DWARF 5 type units are groups of .debug_info: beside each unit's own
  # compile unit, not in it, so that a link keeps every compile unit and
  # one copy of each type.
  cat > units.py <<'SOURCE'
import struct, sys
from elftools.elf.elffile import ELFFile
kinds = []
for section in ELFFile(open(sys.argv[1], 'rb')).iter_sections():
    if section.name != '.debug_info': continue
    data, at = section.data(), 0
    while at + 7 <= len(data):
        length, version, kind = struct.unpack_from('>IHB', data, at)
        kinds.append({1: 'compile', 2: 'type'}.get(kind, str(kind)))
        at += 4 + length
print(' '.join(sorted(kinds)))
SOURCE
  echo 'struct point { int x, y; };' > point.h
  printf '#include "point.h"\nint sum1(point p) { return p.x + p.y; }\n' > types1.cc
  printf '#include "point.h"\nstruct own { long z; };\nint sum2(point p, own o) { return p.x + o.z; }\n' > types2.cc
  for f in types1 types2; do
    "${cxx[@]}" -g -gdwarf-5 -fdebug-types-section -c $f.cc -o $f.o
    "$knit" -r -o $f-r.o $f.o
    expect_clean_dump "$f -r output" $f-r.o
  done
  for linker in "${linkers[@]}"; do
    case $linker in
      knit) "$knit" -e 0 -o types-$linker types1-r.o types2-r.o ;;
      *) $linker -m elf32ppc -e 0 -o types-$linker types1-r.o types2-r.o ;;
    esac
    expect_eq "$linker units of two -r outputs" "compile compile type type" \
      "$($PYTHON units.py types-$linker)"
  done
fi
