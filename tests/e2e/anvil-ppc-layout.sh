# Frag layout by the object writer: code alignment padded with no-ops when
# the gap is a multiple of 4 and with zeros otherwise, .org forward, and a
# backward .org that is reported while assembly goes on, also when an
# earlier .org moved it in the same relaxation pass.
. "$(dirname "$0")/lib.bash"
$PYTHON -c 'import elftools' 2>/dev/null || { echo "skipped: pyelftools missing"; exit 77; }

anvil=$KAVO_BIN/anvil

text_hex() {
  $PYTHON -c 'import sys
from elftools.elf.elffile import ELFFile
print(ELFFile(open(sys.argv[1], "rb")).get_section_by_name(".text").data().hex())' "$1"
}

printf '.long 1\n.org 0x10\n.long 2\n.p2align 4\n.long 3\n.byte 1\n.p2align 3\n.byte 9\n' > forward.s
"$anvil" -o forward.o forward.s
expect_eq "forward" "00000001000000000000000000000000""00000002600000006000000060000000""0000000301000000""0900000000000000" \
  "$(text_hex forward.o)"

printf '.org 0x20\n.long 1\n.org 0x10\n.long 2\n' > backward.s
rc=0
"$anvil" -Z -o backward.o backward.s 2>err || rc=$?
expect_eq "backward: status" 1 "$rc"
expect_contains "backward" "backward.s:3: Error: attempt to .org backwards" "$(cat err)"
expect_eq "backward: one message" 1 "$(grep -c Error err)"
expect_eq "backward" "$(printf '%064d' 0)0000000100000002" "$(text_hex backward.o)"
