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
#include <string.h>

struct shape { const char *name; int sides; double (*area)(double); };
static double square(double a) { return a * a; }
static double triangle(double a) { return a * a * 0.433; }
static const struct shape shapes[] = {{"square", 4, square}, {"triangle", 3, triangle}};
static char log_buffer[128] = "log: ";
int total_sides;
extern int external_flag;

__attribute__((noinline)) const char *classify(int c) {
  switch (c & 7) {
  case 0: return "even";
  case 1: return "odd";
  case 2: return "two";
  case 3: return "three";
  case 4: return "four";
  default: return "other";
  }
}

int report(int n) {
  for (int i = 0; i < 2; ++i) {
    total_sides += shapes[i].sides;
    snprintf(log_buffer + strlen(log_buffer), 32, "%s:%.2f ", shapes[i].name, shapes[i].area(n));
  }
  puts(log_buffer);
  return external_flag ? total_sides : (int)strlen(classify(n));
}
SOURCE

# A second program: recursion through a function table, static strings
# and counters, a jump table and floating point.
cat > calc.c <<'SOURCE'
static const char *const words[] = {"zero", "one", "two", "three", "four"};
static int depth;
double scale = 1.5;
typedef int (*step_fn)(int);
static int halve(int n) { return n / 2; }
static int triple(int n) { return 3 * n + 1; }
static const step_fn steps[2] = {halve, triple};

int collatz(int n) {
  ++depth;
  return n <= 1 ? 0 : 1 + collatz(steps[n & 1](n));
}

const char *name_of(int k) {
  switch (k) {
  case 0: case 1: case 2: case 3: case 4: return words[k];
  case 7: return "seven";
  case 9: return "nine";
  default: return "many";
  }
}

double weigh(int n) { return scale * collatz(n) + depth; }
SOURCE

for program in prog calc; do
  for model in -fpic -fPIC -fPIE; do
    clang --target=powerpc-unknown-linux-gnu -O2 $model -fno-asynchronous-unwind-tables -fno-unwind-tables \
      -fno-addrsig -S -isystem /usr/powerpc-linux-gnu/include -o $program.s $program.c
    if [ $model != -fpic ]; then
      grep -q '^\.set \.LTOC' $program.s || fail "$program $model: no .LTOC in the fixture"
      grep -q 'poff-\.L[0-9]\$pb' $program.s || fail "$program $model: no label difference in the fixture"
    fi
    "$KAVO_BIN/anvil" -o $program.o $program.s 2>err || fail "$program $model: anvil: $(cat err)"
    expect_eq "$program $model: messages" "" "$(cat err)"
    llvm-mc -triple=powerpc-unknown-linux-gnu -filetype=obj -o reference.o $program.s
    $PYTHON "$KAVO_SRC/tests/e2e/anvil-ppc-compare.py" $program.o reference.o || fail "$program $model: objects differ"
  done
done
