# Input the assembler cannot turn into an object: each case is an ordinary
# message at its line and exit status 1, never an internal error, an
# assertion of the object-file library, a wrapped size or a huge allocation.
. "$(dirname "$0")/lib.bash"
need llvm-readelf

anvil=$KAVO_BIN/anvil

# refused NAME MESSAGE SOURCE: anvil fails with MESSAGE and keeps no object.
refused() {
  local name=$1 message=$2 rc=0
  printf '%s\n' "$3" > "$name.s"
  "$anvil" -o "$name.o" "$name.s" 2>err || rc=$?
  expect_eq "$name: status" 1 "$rc"
  expect_contains "$name" "$message" "$(cat err)"
  if grep -q "Internal error\|assertion fail" err; then fail "$name: $(cat err)"; fi
  [ ! -e "$name.o" ] || fail "$name: object kept"
}

# A pc-relative high half has no relocation in the object format; the
# message names the relocation as the source wrote it.
refused ha-undefined "ha-undefined.s:1: Error: cannot emit PC relative @ha relocation against L2" \
  'L1: lis 3,(L2-L1)@ha'
refused h-other-section "h-other-section.s:1: Error: cannot emit PC relative @h relocation against L2" \
  $'L1: lis 3,(L2-L1)@h\n.data\nL2: .long 0'
refused l-other-section "l-other-section.s:1: Error: cannot emit PC relative @l relocation against L2" \
  $'L1: addi 3,3,(L2-L1)@l\n.data\nL2: .long 0'

# An operation on an undefined symbol is one error at its line. The
# expression's own symbol, never written, is named by no message and by no
# relocation: with -Z the object is written and reads cleanly.
while IFS='|' read -r name source messages; do
  printf '%b\n' "$source" > $name.s
  for option in "" -Z; do
    rc=0
    "$anvil" $option -o $name.o $name.s 2>err || rc=$?
    expect_eq "$name $option: status" 1 "$rc"
    expect_eq "$name $option: messages" "$(printf '%b' "$messages")" "$(grep -v 'generating bad object' err)"
  done
  expect_clean_dump "$name -Z" $name.o
  expect_contains "$name -Z: relocations" "There are no relocations" "$(llvm-readelf -r $name.o)"
done <<'CASES'
product|.long a*2|product.s: Assembler messages:\nproduct.s:1: Error: undefined symbol `a' in operation
product-of-product|.long (a*2)*3|product-of-product.s: Assembler messages:\nproduct-of-product.s:1: Error: undefined symbol `a' in operation
negated-product|.long -(a*2)|negated-product.s: Assembler messages:\nnegated-product.s:1: Error: undefined symbol `a' in operation
sum-of-products|.long (a*2)+b|sum-of-products.s: Assembler messages:\nsum-of-products.s:1: Error: undefined symbol `a' in operation\nsum-of-products.s:1: Error: undefined symbol `b' in operation
location-product|.long . * 2|location-product.s: Assembler messages:\nlocation-product.s:1: Error: invalid sections for operation on `.' and `2'
CASES

refused loop "loop.s:2: Error: symbol definition loop encountered at \`a'" $'a = a + 1\n.long a'

# Nesting deeper than the parser's stack ends the expression with an error
# at its line; long sums and chains of equates, which the parser does not
# nest, are resolved however long they are.
repeat() { $PYTHON -c 'import sys; print(sys.argv[1] * int(sys.argv[2]), end="")' "$1" "$2"; }
refused deep-parens "deep-parens.s:2: Error: expression nested too deeply" \
  $'nop\n.long '"$(repeat '(' 60000)1$(repeat ')' 60000)"
refused deep-minus "deep-minus.s:2: Error: expression nested too deeply" $'nop\n.long '"$(repeat '- ' 100000)1"
printf '.long %sx\nx = 1\n' "$(repeat 'x+' 99999)" > long-sum.s
"$anvil" -o long-sum.o long-sum.s 2>err || fail "long-sum: $(cat err)"
expect_contains "long-sum: value" "000186a0" "$(llvm-objdump -s -j .text long-sum.o)"
$PYTHON -c 'print(".long x0")
for i in range(100000): print(f"x{i} = x{i + 1} + 1")
print("x100000: .long 0")' > long-chain.s
"$anvil" -o long-chain.o long-chain.s 2>err || fail "long-chain: $(cat err)"
expect_contains "long-chain: relocation" "R_PPC_ADDR32 00000004 x100000 + 186a0" \
  "$(llvm-readelf -r long-chain.o | tr -s ' ')"
# Each term of a long sum of an undefined symbol is an error at the sum's line.
rc=0
printf 'nop\n.long %sa\n' "$(repeat 'a+' 19999)" > undefined-sum.s
"$anvil" -o undefined-sum.o undefined-sum.s 2>err || rc=$?
expect_eq "undefined-sum: status" 1 "$rc"
expect_eq "undefined-sum: messages" 20001 "$(wc -l < err)"
expect_eq "undefined-sum: errors at line 2" 20000 "$(grep -c "^undefined-sum.s:2: Error: undefined symbol \`a' in operation" err)"

# A file that includes itself stops at the bound of include nesting, with
# one message at the line of the innermost .include.
printf 'nop\n.include "self.s"\n' > self.s
refused include-cycle "self.s:2: Fatal error: can't include self.s: include files nested more than 100 deep" \
  "$(cat self.s)"

# Sections and single directives bigger than a 32-bit object can hold.
bss='.section .bss,"aw",@nobits'
refused bss-wraps "Fatal error: section .bss is larger than the 4 GiB a 32-bit object can hold" \
  "$bss"$'\n.space 0x7ffffff0\n.space 0x7ffffff0\n.long 0\n.space 0x40'
refused bss-4g "Fatal error: section .bss is larger than the 4 GiB a 32-bit object can hold" \
  "$bss"$'\n.space 0x7fffffff\n.space 0x7fffffff\n.space 2'
refused dcb-huge "dcb-huge.s:1: Fatal error: repeat count 2147483647 too large: 17179869176 bytes do not fit in a section" \
  '.dcb.d 0x7fffffff,1.0'
refused skip-symbolic "skip-symbolic.s:1: Fatal error: repeat count 2147483647 too large" '.skip 0x7fffffff,sym'
refused fill-huge "fill-huge.s:1: Fatal error: repeat count 2147483647 too large" '.fill 0x7fffffff,8,1'

# A directory given as input makes no object.
mkdir -p dir.s
rc=0
"$anvil" -o dir.o dir.s 2>err || rc=$?
expect_eq "directory: status" 1 "$rc"
expect_contains "directory" "Can't read from dir.s: Is a directory" "$(cat err)"
[ ! -e dir.o ] || fail "directory: object kept"

# With -Z the object of a definition loop holds the symbol as the absolute 0
# the loop stands for; a section of just under 4 GiB is still written.
printf 'a = a + 1\n.long a\n' > loop.s
"$anvil" -Z -o loop.o loop.s 2>err || true
expect_contains "loop -Z: symbol" "00000000     0 NOTYPE  LOCAL  DEFAULT   ABS a" "$(llvm-readelf -s loop.o)"
printf '%s\n.space 0x7fffffff\n.space 0x7fffffff\n.space 1\n' "$bss" > bss-max.s
"$anvil" -o bss-max.o bss-max.s 2>err || fail "bss-max: $(cat err)"
expect_contains "bss-max" "NOBITS          00000000 000034 ffffffff" "$(llvm-readelf -S bss-max.o)"
