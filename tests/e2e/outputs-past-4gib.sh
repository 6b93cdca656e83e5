# Outputs whose file would reach past 4 GiB: a format whose own offsets
# are 32 bits wide (ELF32, the archive's member offsets) refuses the output
# from its sizes, before anything is written, naming it and leaving nothing
# behind; a text format carries on and writes every record where it
# belongs.
. "$(dirname "$0")/lib.bash"

PATH=$KAVO_BIN:$PATH

# refused NAME MESSAGE COMMAND...: the command ends with status 1 and
# MESSAGE, quickly (the refusal comes before the first byte), and leaves no
# output and no temporary beside it.
refused() {
  local name=$1 message=$2 rc=0
  shift 2
  mkdir "$name"
  cp fixtures/* "$name"
  (cd "$name" && timeout 60 "$@") 2> err || rc=$?
  expect_eq "$name: status" 1 "$rc"
  expect_eq "$name: messages" "$message" "$(cat err)"
  expect_eq "$name: files afterwards" "$(ls fixtures)" "$(ls "$name")"
  rm -rf "$name"
}

mkdir fixtures
(
  cd fixtures
  # One section from 8 to the top of the address space: nearly 4 GiB of
  # contents from 51 bytes.
  printf '%%0F61C1060000000\n%%173995.text1108FFFFFFFF\n%%0781010\n' > range-4g.tek
  printf '\t.text\n\t.globl _start\n_start:\tblr\n\t.data\n\t.long 1\n' > g.s
  anvil -o g.o g.s
  rm g.s
  # Two sections of 2.5 and 2 GiB over the same addresses.
  printf '%s\n' 'SECTIONS { .text 0x1000 : { *(.text) }' \
    '  .a 0x10000000 : { *(.data) . = . + 0xA0000000; }' \
    '  .b 0x10000000 : { LONG(2) . = . + 0x80000000; } }' > wide.ld
)

refused recast-elf "recast: range.elf: File too big" \
  recast -I tekhex -O elf32-powerpc range-4g.tek range.elf
refused strip-elf "strip: range.elf: File too big" \
  strip -I tekhex -O elf32-powerpc -o range.elf range-4g.tek
refused knit-elf "knit: final link failed: wide.elf: File too big" \
  knit --no-check-sections -T wide.ld -o wide.elf g.o

# An archive whose fourth member would begin past 4 GiB, where the
# archive's readers find no member: refused whether it is made or added to.
mkdir members
for i in 1 2 3 4; do truncate -s 1500M members/m$i.bin; done
refused bale-create "bale: big.a: File too big" \
  bale rcS big.a ../members/m1.bin ../members/m2.bin ../members/m3.bin ../members/m4.bin
refused bale-quick "bale: big.a: File too big" \
  bale q big.a ../members/m1.bin ../members/m2.bin ../members/m3.bin ../members/m4.bin
rm -r members

# S-records of a sparse 1.5 GiB image come to 4.7 GB: every record lies at
# its place past 4 GiB. Written only by the optimized programs (the
# sanitizers' take minutes), and only with room to spare.
if grep -q __asan_init "$KAVO_BIN/recast"; then
  echo "skipped: S-records past 4 GiB (the optimized run writes them)"
elif [ "$(df --output=avail -B1 . | tail -1)" -lt 10000000000 ]; then
  echo "skipped: S-records past 4 GiB (less than 10 GB free here)"
else
  truncate -s 1500M big.bin
  recast -I binary -O srec big.bin big.srec
  rm big.bin
  # 98,304,000 records of 16 bytes, 48 characters each, between the header
  # and the end record.
  expect_eq "srec: size" 4718592044 "$(stat -c %s big.srec)"
  expect_eq "srec: header" "S00B00006269672E73726563E7" "$(head -c 26 big.srec)"
  # The record at 4,320,000,028 bytes, of the address 1,440,000,000.
  expect_eq "srec: a record past 4 GiB" \
    "S31555D4A8000000000000000000000000000000000019" \
    "$(tail -c +4320000029 big.srec | head -c 46)"
  expect_eq "srec: end record" "S70500000000FA" "$(tail -c 16 big.srec | head -c 14)"
  rm big.srec
fi
exit 0
