# Call-frame advances in .eh_frame shrunk under a code alignment factor of
# 4, read back by llvm-dwarfdump: known at once, and across frags after
# relaxation.
. "$(dirname "$0")/lib.bash"
need llvm-dwarfdump

# $1: the code between the two advances' labels.
frame() {
  cat <<SOURCE
	.text
.LFB0:
	stwu 1,-16(1)
$1
.LCFI0:
	.long 0,0,0
.LCFI1:
	blr
.LFE0:
	.section .eh_frame,"a",@progbits
.Lframe1:
	.4byte .LECIE1-.LSCIE1
.LSCIE1:
	.4byte 0
	.byte 1
	.string "zR"
	.uleb128 4
	.sleb128 -4
	.byte 65
	.uleb128 1
	.byte 0x1b
	.byte 0xc
	.uleb128 1
	.uleb128 0
	.align 2
.LECIE1:
.LSFDE1:
	.4byte .LEFDE1-.LASFDE1
.LASFDE1:
	.4byte .LASFDE1-.Lframe1
	.4byte .LFB0-.
	.4byte .LFE0-.LFB0
	.uleb128 0
	.byte 4
	.4byte .LCFI0-.LFB0
	.byte 0xe
	.uleb128 16
	.byte 4
	.4byte .LCFI1-.LCFI0
	.byte 0xe
	.uleb128 32
	.align 2
.LEFDE1:
SOURCE
}

# In one frag: 4 and 12 bytes become DW_CFA_advance_loc 1 and 3 units.
frame "" > near.s
"$KAVO_BIN/anvil" -o near.o near.s
dump=$(llvm-dwarfdump --eh-frame near.o)
expect_contains "first advance" "DW_CFA_advance_loc: 4" "$dump"
expect_contains "second advance" "DW_CFA_advance_loc: 12" "$dump"
expect_contains "table" "0x10: CFA=R1+32" "$dump"

# Across an alignment and 300 bytes (316 in all, 79 units): relaxation
# picks the one-byte operand.
frame "	.align 4
	.space 300" > far.s
"$KAVO_BIN/anvil" -o far.o far.s 2> far.err || fail "far.s: $(cat far.err)"
dump=$(llvm-dwarfdump --eh-frame far.o)
expect_contains "advance across frags" "DW_CFA_advance_loc1: 316" "$dump"
expect_contains "table after relaxation" "0x13c: CFA=R1+16" "$dump"

# --traditional-format leaves the compiler's four-byte form.
"$KAVO_BIN/anvil" --traditional-format -o trad.o near.s
expect_contains "traditional" "DW_CFA_advance_loc4: 4" "$(llvm-dwarfdump --eh-frame trad.o)"
