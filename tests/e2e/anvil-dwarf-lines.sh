# DWARF 2 line information as llvm-dwarfdump reads it: rows from .file and
# .loc, the header constants and file table, and the compilation unit of
# "--gdwarf2" with and without an address range.
. "$(dirname "$0")/lib.bash"
need llvm-dwarfdump

cat > loc.s <<'SOURCE'
	.file 1 "a.s"
	.text
	.loc 1 10 0
	li 3,1
	.loc 1 11 0
	li 4,2
	.align 4
	.loc 1 12 0
	blr
SOURCE
"$KAVO_BIN/anvil" -o loc.o loc.s
dump=$(llvm-dwarfdump --debug-line loc.o)
for field in "version: 2" "min_inst_length: 4" "default_is_stmt: 1" "line_base: -5" "line_range: 14" \
             "opcode_base: 10" 'name: "a.s"'; do
  expect_contains "header $field" "$field" "$dump"
done
rows=$(printf '%s\n' "$dump" | grep '^0x' | awk '{print $1, $2, $7, $8}')
# The sequence ends after the last instruction, not after the padding that
# rounds the section up to its alignment.
expect_eq "rows" "$(printf '%s\n' \
  '0x0000000000000000 10 is_stmt ' \
  '0x0000000000000004 11 is_stmt ' \
  '0x0000000000000010 12 is_stmt ' \
  '0x0000000000000014 12 is_stmt end_sequence')" "$rows"

# One row per source line in the assembler's own mode; one section gives
# the unit an address range.
printf '\tli 3,1\n\tli 4,2 ; li 5,3\n\tblr\n' > own.s
"$KAVO_BIN/anvil" --gdwarf2 -o own.o own.s
rows=$(llvm-dwarfdump --debug-line own.o | grep '^0x' | awk '{print $1, $2}')
expect_eq "own rows" "$(printf '%s\n' '0x0000000000000000 1' '0x0000000000000004 2' \
  '0x000000000000000c 3' '0x0000000000000010 3')" "$rows"
info=$(llvm-dwarfdump --debug-info own.o)
expect_contains "low pc" "DW_AT_low_pc	(0x00000000)" "$info"
expect_contains "high pc" "DW_AT_high_pc	(0x00000010)" "$info"
expect_contains "name" 'DW_AT_name	("own.s")' "$info"
expect_contains "producer" 'DW_AT_producer	("KAVO ANVIL ' "$info"
expect_contains "language" "DW_LANG_Mips_Assembler" "$info"
expect_contains "verified" "No errors." "$(llvm-dwarfdump --verify own.o)"

# Rows in two sections: no address range, both sections in .debug_aranges.
printf '\tli 3,1\n\t.data\n\tnop\n\tnop\n' > two.s
"$KAVO_BIN/anvil" --gdwarf2 -o two.o two.s
info=$(llvm-dwarfdump --debug-info two.o)
case "$info" in *DW_AT_low_pc*) fail "two sections still give an address range";; esac
ranges=$(llvm-dwarfdump --debug-aranges two.o | grep -c '^\[')
expect_eq "aranges" 2 "$ranges"

# A source in a directory: the directory table holds it, the file names it
# by index, and the unit's name joins the two again.
mkdir -p subdir
printf '\tnop\n' > subdir/long.s
"$KAVO_BIN/anvil" --gdwarf2 -o sub.o subdir/long.s
dump=$(llvm-dwarfdump --debug-line sub.o)
expect_contains "directory" 'include_directories[  1] = "subdir"' "$dump"
expect_contains "file in directory" "$(printf '           name: "long.s"\n      dir_index: 1')" "$dump"
info=$(llvm-dwarfdump --debug-info sub.o)
expect_contains "joined name" 'DW_AT_name	("subdir/long.s")' "$info"
expect_contains "compilation directory" "DW_AT_comp_dir	(\"$(pwd -P)\")" "$info"
