# An archive without a symbol index cannot serve a link: knit names the
# archive and says how to add an index; once ledger added it, the member the
# program needs comes in and the program runs.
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
exit 0
