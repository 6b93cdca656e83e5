# C programs against the C library built by our own tools: compiled by clang
# to assembly, assembled by anvil and by llvm-mc, linked statically by knit
# and by ld.lld (its own layout), run under qemu-ppc; both runs must print
# the same, with and without --gc-sections.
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
exit 0
