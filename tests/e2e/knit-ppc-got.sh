# The GOT of a static program linked by knit: code that finds the table
# through the blrl before _GLOBAL_OFFSET_TABLE_ and loads a global's and a
# local's address from it runs under qemu-ppc; the table holds the header
# and one word per symbol.
. "$(dirname "$0")/lib.bash"
need qemu-ppc
need clang
need llvm-readelf

clib=$("$KAVO_SRC/scripts/clib" "$KAVO_BIN" 2>/dev/null) ||
  { echo "skipped: no C library"; exit 77; }
knit=$KAVO_BIN/knit

cat > main.c <<'EOF'
#include <stdio.h>
int other = 35;
int get_sum(void);
int main(void) { printf("%d\n", get_sum()); return 0; }
EOF
cat > got.s <<'EOF'
	.text
	.globl get_sum
get_sum:
	mflr 0
	stw 0,4(1)
	stwu 1,-16(1)
	stw 30,8(1)
	bl _GLOBAL_OFFSET_TABLE_@local-4
	mflr 30
	lwz 3,other@got(30)
	lwz 3,0(3)
	lwz 4,hid@got(30)
	lwz 4,0(4)
	add 3,3,4
	lwz 30,8(1)
	lwz 0,20(1)
	addi 1,1,16
	mtlr 0
	blr
	.data
hid:	.long 7
EOF
clang --target=powerpc-linux-musl -fno-pic -fno-addrsig -fno-asynchronous-unwind-tables -O1 \
  -nostdinc -isystem "$clib/include" -c main.c -o main.o
"$KAVO_BIN/anvil" -o got.o got.s
"$knit" -static -o prog "$clib/lib/crt1.o" "$clib/lib/crti.o" main.o got.o "$clib/lib/libc.a" \
  "$clib/lib/libclang_rt.builtins.a" "$clib/lib/crtn.o"
expect_eq "output" "42" "$(qemu-ppc ./prog)"

# blrl, no ".dynamic", two words for the loader, then the local hid and the
# global other (the inputs' locals come before the globals).
address() { llvm-readelf -s prog | awk -v n="$1" '$8 == n { print $2 }'; }
got=$(llvm-readelf -x .got prog |
  awk '/^0x/ { for (i = 2; i <= 5; i++) if (length($i) == 8 && $i ~ /^[0-9a-f]+$/) print $i }')
expect_eq "GOT" "4e800021 00000000 00000000 00000000 $(address hid) $(address other)" \
  "$(echo $got)"
