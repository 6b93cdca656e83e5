# A C program compiled to assembly by clang and assembled by anvil: the
# object agrees with llvm-mc's as a linker sees it, and linked statically
# against the PowerPC C library it prints what the same program prints on
# the host. The program has several functions, a recursive one, strings in
# mergeable sections, a jump table, floating point, globals and statics in
# ".data" and ".bss", and data placed in ".sdata".
. "$(dirname "$0")/lib.bash"
need clang
need llvm-mc
need ld.lld
need qemu-ppc
$PYTHON -c 'import elftools' 2>/dev/null || { echo "skipped: pyelftools missing"; exit 77; }
libc=/usr/powerpc-linux-gnu/lib
libgcc=$(ls -d /usr/lib/gcc-cross/powerpc-linux-gnu/*/ 2>/dev/null | head -n 1)
[ -f "$libc/libc.a" ] || { echo "skipped: no PowerPC C library"; exit 77; }
[ -n "$libgcc" ] && [ -f "$libgcc/libgcc.a" ] || { echo "skipped: no PowerPC libgcc"; exit 77; }

cat > prog.c <<'SOURCE'
#include <stdio.h>
#include <string.h>

static int table[8] = {3, 1, 4, 1, 5, 9, 2, 6};
int counter;
static int calls;
char buffer[64];
__attribute__((section(".sdata"))) int small_value = 77;
const char *names[] = {"zero", "one", "two", "three"};

static int fib(int n) {
  ++calls;
  return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

__attribute__((noinline)) const char *describe(int k) {
  switch (k) {
  case 0: return "none";
  case 1: return "single";
  case 2: return "pair";
  case 3: return "triple";
  default: return "many";
  }
}

__attribute__((noinline)) int operate(int k, int a, int b) {
  switch (k) {
  case 0: return a + b;
  case 1: return a - b;
  case 2: return a * b;
  case 3: return a / b;
  case 4: return a % b;
  case 5: return a << b;
  case 6: return a >> b;
  case 7: return a ^ b;
  case 8: return a | b;
  }
  return -1;
}

__attribute__((noinline)) double average(const int *values, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += values[i];
  return sum / n;
}

int main(void) {
  for (int i = 0; i < 8; ++i) counter += table[i];
  snprintf(buffer, sizeof buffer, "sum=%d", counter);
  puts(buffer);
  printf("fib(15)=%d in %d calls\n", fib(15), calls);
  for (int k = 0; k < 6; ++k) printf("%d:%s ", k, describe(k));
  for (int k = 0; k < 10; ++k) printf("%d ", operate(k, 45, 3));
  printf("\n%s %s\n", names[2], names[3]);
  printf("average=%.3f small=%d len=%zu\n", average(table, 8), small_value, strlen(buffer));
  return 0;
}
SOURCE

clang --target=powerpc-unknown-linux-gnu -O2 -fno-pic -fno-asynchronous-unwind-tables -fno-unwind-tables \
  -fno-addrsig -S -isystem /usr/powerpc-linux-gnu/include -o prog.s prog.c
grep -q '\.rodata\.str1\.1,"aMS"' prog.s || fail "no mergeable strings in the fixture"
grep -q '\.LJTI' prog.s || fail "no jump table in the fixture"

"$KAVO_BIN/anvil" -o prog.o prog.s 2>err || fail "anvil: $(cat err)"
expect_eq "messages" "" "$(cat err)"
llvm-mc -triple=powerpc-unknown-linux-gnu -filetype=obj -o reference.o prog.s
$PYTHON "$KAVO_SRC/tests/e2e/anvil-ppc-compare.py" prog.o reference.o || fail "objects differ"

ld.lld -m elf32ppc -static -o prog "$libc/crt1.o" "$libc/crti.o" "$libgcc/crtbegin.o" prog.o \
  --start-group "$libc/libc.a" "$libgcc/libgcc.a" "$libgcc/libgcc_eh.a" --end-group \
  "$libgcc/crtend.o" "$libc/crtn.o"
qemu-ppc ./prog > got || fail "the program failed"
clang -O2 -o host prog.c
./host > expected
expect_eq "output" "$(cat expected)" "$(cat got)"
