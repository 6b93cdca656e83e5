# strip on relocatable objects: which symbols and relocations each strip
# level keeps, that llvm-readelf reads the results without complaint, and
# that a stripped object still links.
. "$(dirname "$0")/lib.bash"
need llvm-mc
need llvm-readelf
need llvm-nm
need ld.lld

strip=$KAVO_BIN/strip

cat > a.s <<'ASM'
	.text
	.globl main
	.type main,@function
main:
	li 3,0
	bl helper
	blr
	.globl unused_global
unused_global:
	nop
local_sym:
	nop
	.data
	.globl counter
counter:
	.long 5
	.long local_sym
	.section .debug_info,"",@progbits
	.long main
ASM
cat > helper.s <<'ASM'
	.text
	.globl helper
	.globl _start
helper:
_start:
	blr
ASM
llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj a.s -o a.o
llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj helper.s -o helper.o

# readable FILE: llvm-readelf reads every part without a warning.
readable() {
  local out
  out=$(llvm-readelf -a "$1" 2>&1 >/dev/null) || fail "$1: llvm-readelf failed: $out"
  [ -z "$out" ] || fail "$1: llvm-readelf complains: $out"
}
symbols() { llvm-nm "$1" 2>/dev/null | awk '{print $NF}' | sort | tr '\n' ' '; }
relocs() { llvm-readelf -r "$1" | awk '/R_PPC/ {print $3 "@" $5}' | tr '\n' ' '; }
sections() { llvm-readelf -S "$1" | awk '/^ *\[ *[0-9]+\] \./ {sub(/^ *\[ *[0-9]+\] /, ""); print $1}' | tr '\n' ' '; }

check() {  # NAME EXPECTED-SYMBOLS OPTIONS...
  local name=$1 expected=$2
  shift 2
  cp a.o "$name.o"
  "$strip" "$@" "$name.o" || fail "$name: strip failed"
  readable "$name.o"
  expect_eq "$name: symbols" "$expected" "$(symbols "$name.o")"
}

# No option: strip level all, no symbols and no relocations left.
check all ""
expect_eq "all: relocations" "" "$(relocs all.o)"
case "$(sections all.o)" in *debug*) fail "all: debugging section kept";; esac

# -K keeps one symbol and only the relocations against it.
check keep "main " -K main
expect_eq "keep: relocations" "" "$(relocs keep.o)"

# ... and the relocations against a kept symbol stay.
check keep-callee "helper " -K helper
expect_eq "keep-callee: relocations" "R_PPC_REL24@helper " "$(relocs keep-callee.o)"

# -N alone leaves the strip level unset: everything else stays.
check one "counter helper local_sym main " -N unused_global
expect_contains "one: debug kept" ".debug_info" "$(sections one.o)"

check debug "counter helper local_sym main unused_global " -g
case "$(sections debug.o)" in *debug*) fail "debug: debugging section kept";; esac
expect_eq "debug: relocations" "R_PPC_REL24@helper R_PPC_ADDR32@.text " "$(relocs debug.o)"

# A relocatable object keeps its globals under --strip-unneeded.
check unneeded "counter helper main unused_global " --strip-unneeded
check discard "counter helper main unused_global " -x

# ... also one without any relocation section (a data-only table), and it
# still links against the code that uses it.
printf '\t.data\n\t.globl table\ntable:\n\t.byte 1,2,3,4\nhidden:\n\t.byte 5\n' > table.s
printf '\t.text\n\t.globl _start\n_start:\n\tlis 3,table@ha\n\tlwz 3,table@l(3)\n\tblr\n' > use.s
llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj table.s -o table.o
llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj use.s -o use.o
"$strip" --strip-unneeded table.o || fail "data-only: strip failed"
readable table.o
expect_eq "data-only: symbols" "table " "$(symbols table.o)"
ld.lld use.o table.o -o linked-table || fail "data-only: stripped object no longer links"

# The stripped object still links, and to the same code.
ld.lld debug.o helper.o -o linked-debug
ld.lld a.o helper.o -o linked-orig
expect_eq "linked code" "$(llvm-readelf -x .text linked-orig)" "$(llvm-readelf -x .text linked-debug)"

# Objects of our own assembler, when it makes them.
printf '\t.text\n\t.globl main\nmain:\n\tbl helper\n\tblr\nloc:\n\tnop\n' > own.s
if "$KAVO_BIN/anvil" -o own.o own.s 2>/dev/null && [ -s own.o ]; then
  cp own.o own-g.o
  "$strip" -g own-g.o || fail "anvil object: strip -g failed"
  readable own-g.o
  expect_eq "anvil object: symbols" "helper loc main " "$(symbols own-g.o)"
  "$strip" own.o || fail "anvil object: strip failed"
  readable own.o
  expect_eq "anvil object: stripped" "" "$(symbols own.o)"
fi
echo ok
