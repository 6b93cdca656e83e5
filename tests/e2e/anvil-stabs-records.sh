# Stabs entries from the directives and from "--gstabs", read back as the
# bytes of .stab and .stabstr.
. "$(dirname "$0")/lib.bash"
need llvm-objdump
need llvm-readelf

# The hex words of a section, one string.
section_words() {
  llvm-objdump -s -j "$2" "$1" | sed -n 's/^ [0-9a-f]\{4\} \(.\{35\}\).*/\1/p' | tr -s ' \n' ' ' | sed 's/ *$//'
}

cat > directives.s <<'SOURCE'
	.text
	.stabs "hello.c",100,0,0,.Ltext0
.Ltext0:
	.stabs "",36,0,0,0
	.stabn 68,0,7,.Ltext0
	nop
	.stabd 68,0,9
	.stabd 68,0,10,.Ltext0
	.stabs "int:t1=r1;0;1;",128,0,0x12345,0
SOURCE
messages=$("$KAVO_BIN/anvil" -o directives.o directives.s 2>&1)
expect_contains "description warning" \
  ".stabs: description field '12345' too big, try a different debug format" "$messages"
# Header (the source file's name, first at offset 1; entries 6, strings
# 0x25), then: the first string of a directive; an empty string at offset 0;
# .stabn; .stabd with the location as value; a four-operand .stabd taken as
# .stabn; the description cut to 16 bits.
expect_eq ".stab" "$(printf '%s' \
  '00000001 00000006 00000025 0000000e 64000000 00000000 00000000 24000000 ' \
  '00000000 00000000 44000007 00000000 00000000 44000009 00000004 00000000 ' \
  '4400000a 00000000 00000016 80002345 00000000')" "$(section_words directives.o .stab)"
expect_eq ".stabstr" "$(printf '%s' \
  '00646972 65637469 7665732e 73006865 6c6c6f2e 6300696e 743a7431 3d72313b ' \
  '303b313b 00')" "$(section_words directives.o .stabstr)"
relocs=$(llvm-readelf -r directives.o | grep -c R_PPC_ADDR32)
expect_eq "relocated values" 4 "$relocs"

# Two instructions on one line make one line record; the included file is
# announced by an N_SOL entry, and so is the return to the main file. The
# header's name and the N_SO record's are separate strings: none is shared.
printf 'nop\n\tnop ; nop\n.include "a.inc"\nnop\n' > main.s
printf 'nop\n' > a.inc
"$KAVO_BIN/anvil" --gstabs -o main.o main.s
expect_eq "--gstabs .stab" "$(printf '%s' \
  '00000001 00000007 0000001c 00000008 64000000 00000000 00000000 44000001 ' \
  '00000000 00000000 44000002 00000004 0000000f 84000000 0000000c 00000000 ' \
  '44000001 0000000c 00000015 84000000 00000010 00000000 44000004 00000010')" \
  "$(section_words main.o .stab)"
expect_eq "--gstabs .stabstr" "006d6169 6e2e7300 6d61696e 2e730061 2e696e63 006d6169 6e2e7300" \
  "$(section_words main.o .stabstr)"

# A backslash in a file name stands in the string section as written.
mkdir -p 'we\ird'
printf 'nop\n' > 'we\ird/b.s'
"$KAVO_BIN/anvil" --gstabs -o b.o 'we\ird/b.s'
expect_contains "backslash kept" 'we\ird/b.s' "$(llvm-objdump -s -j .stabstr b.o)"

# .func and .endfunc under --gstabs: the void type once, the function
# (N_FUN, next line, at its label), line records relative to the function,
# and the end (N_FUN, empty string, size of the function).
printf '\t.func f\nf:\tnop\n\tnop\n\t.endfunc\n' > func.s
"$KAVO_BIN/anvil" --gstabs -o func.o func.s
expect_eq "--gstabs .func .stab" "$(printf '%s' \
  '00000001 00000006 0000001e 00000008 64000000 00000000 0000000f 80000000 ' \
  '00000000 00000019 24000002 00000000 00000000 44000002 00000000 00000000 ' \
  '44000003 00000004 00000000 24000000 00000008')" "$(section_words func.o .stab)"
expect_eq "--gstabs .func .stabstr" "0066756e 632e7300 66756e63 2e730076 6f69643a 74313d31 00663a46 3100" \
  "$(section_words func.o .stabstr)"
expect_contains "function value at f" "f + 0" "$(llvm-readelf -r func.o)"
# Without --gstabs, .func makes no records.
"$KAVO_BIN/anvil" -o plain.o func.s
case "$(llvm-readelf -S plain.o)" in *.stab*) fail ".func without --gstabs made stabs";; esac
