# A hidden symbol that only has an undefined reference: the relocator
# reports the reference, the symbol output refuses the hidden symbol, and
# the link fails without an output.
. "$(dirname "$0")/lib.bash"

knit="$KAVO_BIN/knit"
anvil="$KAVO_BIN/anvil"

printf '\t.text\n\t.globl _start\n_start:\n\t.hidden x\n\tbl x\n' > hidden.s
"$anvil" -o hidden.o hidden.s
rc=0
"$knit" -o prog hidden.o 2> errors || rc=$?
expect_eq "exit status" 1 "$rc"
expect_contains "undefined reference" "undefined reference to \`x'" "$(cat errors)"
expect_contains "hidden symbol" ": prog: hidden symbol \`x' isn't defined" "$(cat errors)"
expect_eq "order" "undefined hidden" "$(awk '/undefined reference/ { printf "undefined" }
  /hidden symbol/ { printf " hidden" }' errors)"
[ ! -e prog ] || fail "an output was left"
