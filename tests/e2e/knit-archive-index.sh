# An archive without a symbol index cannot serve a link: knit names the
# archive and says how to add an index; once ledger added it, the member the
# program needs comes in and the program runs. Under -EL an archive of
# little-endian members links through its index.
. "$(dirname "$0")/lib.bash"
export ASAN_OPTIONS=detect_leaks=0

cat > main.s <<'SRC'
  .globl _start
_start:
  bl answer
  li 0,1
  sc
SRC
cat > answer.s <<'SRC'
  .globl answer
answer:
  li 3,0
  blr
SRC
"$KAVO_BIN/anvil" -o main.o main.s
"$KAVO_BIN/anvil" -o answer.o answer.s
"$KAVO_BIN/bale" rcS libanswer.a answer.o

status=0
out=$("$KAVO_BIN/knit" -o prog main.o libanswer.a 2>&1) || status=$?
expect_eq "map-less archive exit" 1 "$status"
expect_contains "map-less archive" \
  "libanswer.a: could not read symbols: Archive has no index; run ledger to add one" "$out"

"$KAVO_BIN/ledger" libanswer.a
"$KAVO_BIN/knit" -o prog main.o libanswer.a
if command -v qemu-ppc >/dev/null; then
  qemu-ppc ./prog || fail "program exits with $?"
fi

# Little-endian members under -EL: the index of either archiver serves the
# link, which takes the member in.
if command -v llvm-mc >/dev/null && command -v llvm-ar >/dev/null; then
  llvm-mc -triple powerpcle -filetype=obj -o main-le.o main.s
  llvm-mc -triple powerpcle -filetype=obj -o answer-le.o answer.s
  "$KAVO_BIN/bale" rcs libbale-le.a answer-le.o
  llvm-ar rcs libllvm-le.a answer-le.o
  for archive in libbale-le.a libllvm-le.a; do
    "$KAVO_BIN/knit" -EL -o prog-le main-le.o $archive
    expect_contains "$archive: member linked" " answer" "$(llvm-nm prog-le)"
  done
fi
exit 0
