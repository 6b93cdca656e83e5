# A relocatable link (-r) of two llvm-mc objects whose relocations refer to
# section symbols: each now names the output section's symbol, its addend
# raised by the input's offset in that section. The result links on, with
# ld.lld and with knit, into programs that run.
. "$(dirname "$0")/lib.bash"
need llvm-mc
need llvm-readelf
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
