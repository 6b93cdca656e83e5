# Thread-local storage in a static program linked by knit against the C
# library: clang's initial-exec and local-exec accesses, and hand-written
# general- and local-dynamic sequences, which the link relaxes to local
# exec (the call of __tls_get_addr goes) or, without the relaxation, keeps
# as GOT entries; the programs run under qemu-ppc.
. "$(dirname "$0")/lib.bash"
need qemu-ppc
need clang
need llvm-objdump

clib=$("$KAVO_SRC/scripts/clib" "$KAVO_BIN" 2>/dev/null) ||
  { echo "skipped: no C library"; exit 77; }
anvil=$KAVO_BIN/anvil
knit=$KAVO_BIN/knit
cc() {
  clang --target=powerpc-linux-musl -fno-pic -fno-addrsig -fno-asynchronous-unwind-tables -O1 \
    -nostdinc -isystem "$clib/include" -c "$@"
}

cat > main.c <<'EOF'
#include <stdio.h>
__thread int t1 = 5;
__thread int t2;
extern __thread int t3;  /* initial exec: defined in another object */
int *get_gd(void);
int *get_ld(void);
extern __thread int gv;
int main(void) {
  t2 = t1 + 2;
  t3 += 10;
  printf("%d %d %d\n", t1, t2, t3);
  printf("%d %d %d\n", *get_gd(), *get_ld(), get_gd() == &gv);
  return 0;
}
EOF
echo '__thread int t3 = 30;' > t3.c
# The dynamic models by hand: clang marks its own calls of __tls_get_addr
# with relocations the link does not know.
cat > dyn.s <<'EOF'
	.section .tdata,"awT",@progbits
	.align 2
	.globl gv
gv:	.long 11
lv:	.long 22
	.text
	.globl get_gd
get_gd:
	mflr 0
	stw 0,4(1)
	stwu 1,-16(1)
	stw 30,8(1)
	lis 30,_GLOBAL_OFFSET_TABLE_@ha
	addi 30,30,_GLOBAL_OFFSET_TABLE_@l
	addi 3,30,gv@got@tlsgd
	bl __tls_get_addr
	lwz 30,8(1)
	lwz 0,20(1)
	addi 1,1,16
	mtlr 0
	blr
	.globl get_ld
get_ld:
	mflr 0
	stw 0,4(1)
	stwu 1,-16(1)
	stw 30,8(1)
	lis 30,_GLOBAL_OFFSET_TABLE_@ha
	addi 30,30,_GLOBAL_OFFSET_TABLE_@l
	addi 3,30,lv@got@tlsld
	bl __tls_get_addr
	addi 3,3,lv@dtprel
	lwz 30,8(1)
	lwz 0,20(1)
	addi 1,1,16
	mtlr 0
	blr
EOF
cc main.c -o main.o
cc t3.c -o t3.o
"$anvil" -o dyn.o dyn.s
"$knit" -static -o prog "$clib/lib/crt1.o" "$clib/lib/crti.o" main.o t3.o dyn.o \
  "$clib/lib/libc.a" "$clib/lib/libclang_rt.builtins.a" "$clib/lib/crtn.o"
expect_eq "output" "5 7 40
11 22 1" "$(qemu-ppc ./prog)"

# The local-dynamic pair became addis 3,2,0; addi 3,3,0x1000 (the block's
# start + 0x8000 from tp), the general-dynamic one addis/addi of gv's
# offset from tp (gv is the block's first word of dyn.o's).
disassembly=$(llvm-objdump -d --disassemble-symbols=get_gd,get_ld prog)
expect_contains "local dynamic" "3c 62 00 00  	addis 3, 2, 0
 " "$disassembly"
expect_contains "local dynamic" "38 63 10 00  	addi 3, 3, 4096" "$disassembly"
case "$disassembly" in *tls_get_addr*) fail "a call of __tls_get_addr is left" ;; esac

# Without the relaxation the sequences stay: the GOT holds a module and
# offset pair for gv, the local-dynamic pair and t3's offset from tp, and
# the C library's __tls_get_addr reads them.
"$knit" -static --no-tls-optimize -o unrelaxed "$clib/lib/crt1.o" "$clib/lib/crti.o" main.o t3.o \
  dyn.o "$clib/lib/libc.a" "$clib/lib/libclang_rt.builtins.a" "$clib/lib/crtn.o"
expect_eq "output without relaxation" "5 7 40
11 22 1" "$(qemu-ppc ./unrelaxed)"
expect_contains "calls kept" "__tls_get_addr" \
  "$(llvm-objdump -d --disassemble-symbols=get_gd unrelaxed)"
