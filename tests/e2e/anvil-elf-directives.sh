# The ELF directives as an object shows them: section flags, types and
# entity sizes from ".section", COMDAT groups, symbol types, sizes,
# bindings, visibility and versions, commons, the ".comment" text and the
# version note.
. "$(dirname "$0")/lib.bash"
need llvm-readelf

cat > elf.s <<'SOURCE'
	.text
	.globl f
	.type f,@function
f:	blr
	.size f,.-f
	.hidden f
	.section .text.hot,"ax",@progbits
	.long 1
	.section .bss.x,"aw",@nobits
	.space 8
	.section .rodata.str1.1,"aMS",@progbits,1
	.asciz "hi"
	.section .text.g,"axG",@progbits,g,comdat
	.globl g
	.protected g
g:	blr
	.section .data.k,"awG",@progbits,k,comdat
	.long 2
	.pushsection .sdata,"aw",@progbits
	.long 3
	.popsection
	.long 4
	.data
	.weak w
	.long w
	.type o,@object
o:	.long 5
	.size o,4
	.symver o,o@@V1
	.comm c,8,4
	.tls_common t,4,4
	.local l
	.comm l,16,8
	.ident "ident text"
	.section .ordered,"a",@ordered
	.long 6
	.section .tags
	.long 7
	.version "1.0"
SOURCE

"$KAVO_BIN/anvil" -o elf.o elf.s 2>err || fail "anvil: $(cat err)"
expect_eq "messages" "" "$(cat err)"
llvm-readelf -S -s -g -n elf.o > dump

# section NAME REGEX: the section's line of the table matches.
section() {
  local line
  line=$(grep -E "\] $1 " dump) || fail "no section $1"
  [[ "$line" =~ $2 ]] || fail "section $1: [$line] does not match [$2]"
}
section '\.text\.hot' 'PROGBITS .* 00  AX '
section '\.bss\.x' 'NOBITS .* 000008 00  WA '
section '\.rodata\.str1\.1' 'PROGBITS .* 000003 01 AMS '
section '\.text\.g' 'PROGBITS .* AXG '
section '\.data\.k' 'PROGBITS .* 000008 00 WAG '
section '\.sdata' 'PROGBITS .* 000004 00  WA '
section '\.comment' 'PROGBITS .* 00000c 00      '
section '\.note' 'NOTE .* 000010 00      '
# The ordered type is 0x7fffffff, the top of the processor range.
section '\.ordered' 'LOPROC\+0xFFFFFFF .* 000004 00   A '
section '\.tags' 'LOPROC\+0xFFFFFFF .* 000004 00   A '

# symbol NAME REGEX: the symbol's line of the table matches.
symbol() {
  local line
  line=$(grep -E " $1\$" dump) || fail "no symbol $1"
  [[ "$line" =~ $2 ]] || fail "symbol $1: [$line] does not match [$2]"
}
symbol f '00000000 +4 FUNC +GLOBAL HIDDEN'
symbol g 'NOTYPE +GLOBAL PROTECTED'
symbol w 'NOTYPE +WEAK +DEFAULT +UND'
symbol o '00000004 +4 OBJECT +LOCAL'
symbol 'o@@V1' '00000004 +4 OBJECT +LOCAL'
symbol c '00000004 +8 OBJECT +GLOBAL +DEFAULT +COM'
symbol t '00000004 +4 TLS +GLOBAL +DEFAULT +COM'
symbol l '00000000 +16 OBJECT +LOCAL'

expect_contains "group g" "COMDAT group section" "$(grep "\`.group' \[g\] contains 1 sections" dump)"
expect_contains "group k" "contains 1 sections" "$(grep "\`k' " dump)"
expect_contains "group g member" ".text.g" "$(grep -A2 "\`.group'" dump)"
expect_contains "group k member" ".data.k" "$(grep -A2 "\`k'" dump)"
expect_contains "version note" "NT_VERSION" "$(grep -E '^ +1\.0 ' dump)"
expect_contains "ident" "ident text" "$(llvm-readelf -p .comment elf.o)"
