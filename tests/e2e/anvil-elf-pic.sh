# Position-independent C compiled by clang with -fpic, -fPIC and -fPIE and
# assembled by anvil. With the large models every function loads its table
# pointer through a difference of two labels of its own and reaches data as
# label minus .LTOC (a symbol set to a label plus 32768). The objects agree with
# llvm-mc's as a linker sees them.
. "$(dirname "$0")/lib.bash"
need clang
need llvm-mc
$PYTHON -c 'import elftools' 2>/dev/null || { echo "skipped: pyelftools missing"; exit 77; }

cat > prog.c <<'SOURCE'
#include <stdio.h>

static int table[8] = {3, 1, 4, 1, 5, 9, 2, 6};
int counter;
static int calls;
const char *names[] = {"zero", "one", "two", "three"};
static int (*steps[2])(int);

static int fib(int n) {
  ++calls;
  return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

static int twice(int n) { return 2 * n; }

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
  steps[0] = fib;
  steps[1] = twice;
  for (int i = 0; i < 8; ++i) counter += table[i];
  printf("counter=%d fib(15)=%d in %d calls twice=%d\n", counter, steps[0](15), calls, steps[1](21));
  for (int k = 0; k < 10; ++k) printf("%d ", operate(k, 45, 3));
  printf("\n%s %s %.3f\n", names[2], names[3], average(table, 8));
  return 0;
}
SOURCE

for model in -fpic -fPIC -fPIE; do
  clang --target=powerpc-unknown-linux-gnu -O2 $model -fno-asynchronous-unwind-tables -fno-unwind-tables \
    -fno-addrsig -S -isystem /usr/powerpc-linux-gnu/include -o prog.s prog.c
  if [ $model != -fpic ]; then
    grep -q '^\.set \.LTOC' prog.s || fail "$model: no .LTOC in the fixture"
    grep -q 'poff-\.L0\$pb' prog.s || fail "$model: no label difference in the fixture"
  fi
  "$KAVO_BIN/anvil" -o prog.o prog.s 2>err || fail "$model: anvil: $(cat err)"
  expect_eq "$model: messages" "" "$(cat err)"
  llvm-mc -triple=powerpc-unknown-linux-gnu -filetype=obj -o reference.o prog.s
  $PYTHON "$KAVO_SRC/tests/e2e/anvil-ppc-compare.py" prog.o reference.o || fail "$model: objects differ"
done
