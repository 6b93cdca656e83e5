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
