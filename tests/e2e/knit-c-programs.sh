# C programs against the C library built by our own tools: compiled by clang
# to assembly, assembled by anvil and by llvm-mc, linked statically by knit
# and by ld.lld (its own layout), run under qemu-ppc; both runs must print
# the same, with and without --gc-sections; and start-up arrays aligned
# beyond a word.
. "$(dirname "$0")/lib.bash"
need clang
need ld.lld
need llvm-mc
need qemu-ppc

clib=$("$KAVO_SRC/scripts/clib" "$KAVO_BIN")
programs="$KAVO_SRC/tests/e2e/knit-programs"
flags=(--target=powerpc-linux-musl -fno-pic -fno-asynchronous-unwind-tables -fno-unwind-tables
       -nostdinc -I"$clib/include" -O1)
start=("$clib/lib/crt1.o" "$clib/lib/crti.o")
finish=("$clib/lib/crtn.o")

for source in "$programs"/*.c; do
  name=$(basename "$source" .c)
  KAVO_ANVIL="$KAVO_BIN/anvil" "$KAVO_SRC/scripts/clib-cc" "${flags[@]:1}" -c "$source" \
    -o "$name-anvil.o"
  clang "${flags[@]}" -S "$source" -o "$name.s"
  llvm-mc -triple powerpc-linux-musl -filetype=obj -o "$name-mc.o" "$name.s"

  ld.lld --no-rosegment -static -o "$name-lld" "${start[@]}" "$name-mc.o" "$clib/lib/libc.a" \
    "$clib/lib/libclang_rt.builtins.a" "${finish[@]}"
  qemu-ppc "./$name-lld" > expected.txt || fail "$name: the ld.lld link does not run"

  # Collection must keep what the start-up code reaches only through the
  # constructor and destructor arrays.
  for assembler in anvil mc; do
    for gc in "" --gc-sections; do
      run="$name-$assembler$gc"
      "$KAVO_BIN/knit" -static $gc -o "$run" "${start[@]}" "$name-$assembler.o" \
        -L"$clib/lib" -lc -lclang_rt.builtins "${finish[@]}"
      status=0
      qemu-ppc "./$run" > actual.txt || status=$?
      expect_eq "$run: exit status" 0 "$status"
      diff -u expected.txt actual.txt || fail "$run: output differs from ld.lld's"
    done
  done
done

# Start-up arrays aligned beyond a word, one entry each, from clang's own
# assembler (which pads no section to its alignment): each start symbol is
# the array's first byte, so that the C library runs every entry and no
# word before. A word of .sdata2 aligned to 8 ends the read-only part off
# the doubleword, so that the first array too starts past the word-aligned
# location; each array ends off the doubleword for the next.
cat > arrays.c <<'SOURCE'
#include <stdio.h>

__attribute__((section(".sdata2"), used, aligned(8))) static const int last_read_only = 1;

static int calls[3];
static void pre(void) { ++calls[0]; }
static void init(void) { ++calls[1]; }
static void fini(void) { printf("fini %d\n", ++calls[2]); }

#define ENTRY(array, function) \
  __attribute__((section(array), used, aligned(8))) static void (*function##_entry)(void) = function
ENTRY(".preinit_array", pre);
ENTRY(".init_array", init);
ENTRY(".fini_array", fini);

/* The C library runs no .preinit_array in a static program: main does. */
extern void (*__preinit_array_start[])(void), (*__preinit_array_end[])(void);

int main(void) {
  for (void (**p)(void) = __preinit_array_start; p < __preinit_array_end; ++p) (*p)();
  printf("preinit %d, init %d\n", calls[0], calls[1]);
  return 0;
}
SOURCE
clang --target=powerpc-unknown-linux-gnu -fno-pic -O2 -fno-asynchronous-unwind-tables \
  -fno-addrsig -nostdinc -I"$clib/include" -c arrays.c -o arrays.o
"$KAVO_BIN/knit" -static -o arrays "${start[@]}" arrays.o -L"$clib/lib" -lc -lclang_rt.builtins \
  "${finish[@]}"
for array in preinit init fini; do
  expect_eq "__${array}_array_start" \
    "$(llvm-readelf -S arrays | awk -v s=.${array}_array '{ for (i = 1; i < NF; i++) if ($i == s) print $(i + 2) }')" \
    "$(llvm-nm arrays | awk -v s=__${array}_array_start '$3 == s { print $1 }')"
done
status=0
qemu-ppc ./arrays > actual.txt || status=$?
expect_eq "8-aligned arrays: exit status" 0 "$status"
expect_eq "8-aligned arrays: every entry once" "preinit 1, init 1
fini 1" "$(cat actual.txt)"
exit 0
