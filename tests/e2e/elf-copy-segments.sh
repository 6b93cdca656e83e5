# Copies of a linked executable keep its program headers: the segments that
# hold no section (PT_PHDR, the PT_LOAD of the headers alone) keep their
# addresses, no empty-segment warning is given, a thread-local section stays
# in PT_TLS as well as in its PT_LOAD, and the copy still runs.
. "$(dirname "$0")/lib.bash"
need llvm-mc
need llvm-readelf
need ld.lld

recast=$KAVO_BIN/recast
strip=$KAVO_BIN/strip

cat > p.s <<'ASM'
	.text
	.globl _start
_start:
	lis 3,value@ha
	lwz 3,value@l(3)
	li 0,1
	sc
	.section .rodata,"a",@progbits
value:	.long 7
	.data
	.long 1
	.section .tdata,"awT",@progbits
	.long 3
	.bss
	.space 64
ASM
llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj p.s -o p.o
ld.lld p.o -o p

# The program header lines without GNU_RELRO, whose only section is
# thread-local and therefore not placed in it by a copy.
headers() { llvm-readelf -l -W "$1" | awk '/^  [A-Z]/ && $1 != "GNU_RELRO" && $1 != "Type"'; }

"$recast" p copy 2>err
expect_eq "recast: messages" "" "$(cat err)"
expect_eq "recast: program headers" "$(headers p)" "$(headers copy)"
expect_contains "recast: PT_TLS keeps .tdata" "   05     .tdata" "$(llvm-readelf -l -W copy)"

"$strip" p -o stripped 2>err
expect_eq "strip: messages" "" "$(cat err)"
expect_eq "strip: program headers" "$(headers p)" "$(headers stripped)"

if command -v qemu-ppc >/dev/null; then
  for program in p copy stripped; do
    rc=0
    qemu-ppc "./$program" || rc=$?
    expect_eq "$program: exit status" 7 "$rc"
  done
fi
echo ok
