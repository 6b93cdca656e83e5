# Section placement and sizing through linker scripts, on raw inputs
# ("-b binary", one ".data" section each) written as raw, S-record and
# Intel hex output: addresses, load addresses, gaps, data statements,
# regions, overlaps, the entry address, and the faults that leave no output.
. "$(dirname "$0")/lib.bash"

knit="$KAVO_BIN/knit"
printf 'AAAA' > a.txt
printf 'BBBBBBBB' > b.txt

# link NAME SCRIPT [OPTIONS...]: links a.txt and b.txt with the script into NAME.
link() {
  local out=$1 script=$2
  shift 2
  printf '%s\n' "$script" > "$out.ld"
  "$knit" -b binary -o "$out" -T "$out.ld" "$@" a.txt b.txt
}

hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }

# S-record data records as "address:bytes" lines (S1/S2/S3) and the start
# address of the S7/S8/S9 record.
srec_records() {
  "$PYTHON" - "$1" <<'EOF'
import sys
for line in open(sys.argv[1]):
    line = line.strip()
    kind = line[1]
    if kind in "123":
        width = {"1": 4, "2": 6, "3": 8}[kind]
        print(line[4:4 + width].lower() + ":" + line[4 + width:-2].lower())
    elif kind in "789":
        width = {"9": 4, "8": 6, "7": 8}[kind]
        print("start:" + line[4:4 + width].lower())
EOF
}

# Placement: alignment pads, a ". = . + N" gap, data statements and a
# symbol from --defsym, all inside one output section.
link raw.bin 'SECTIONS { .data 0x1000 : { *a.txt(.data) BYTE(0xaa) . = ALIGN(4); *b.txt(.data)
  . = . + 0x2; SHORT(0x1234) LONG(answer) } }' --oformat binary --defsym answer=0x2a
expect_eq "raw layout" "41414141aa000000424242424242424200001234""0000002a" "$(hex raw.bin)"

# ALIGN() as the address of a section starts it at the next multiple,
# without a warning about the move; a section without an address that
# moves for its alignment is reported under --warn-section-align.
link align.srec 'SECTIONS { .first 0x1000 : { BYTE(1) } .data ALIGN(0x100) : { *(.data) } }' \
  --oformat srec --warn-section-align 2> warnings.txt
expect_eq "ALIGN()" "1000:01
1100:41414141
1104:4242424242424242" "$(srec_records align.srec | grep -v start)"
expect_eq "ALIGN() does not warn" "" "$(cat warnings.txt)"

# Load addresses: AT() moves the S-records, the section's address stays.
link at.srec 'SECTIONS { .data 0x1000 : AT(0x8000) { *(.data) } }' --oformat srec -e 0x1004
expect_eq "AT() load address" "8000:41414141
8004:4242424242424242
start:1004" "$(srec_records at.srec)"

# SORT by file name and EXCLUDE_FILE: b.txt is left out of the first rule.
link sort.bin 'SECTIONS { .data 0 : { *(EXCLUDE_FILE(*b.txt) .data) BYTE(0x11) *b.txt(.data) } }' \
  --oformat binary
expect_eq "EXCLUDE_FILE" "41414141114242424242424242" "$(hex sort.bin)"
link sort2.bin 'SECTIONS { .data 0 : { SORT(*)(.data) } }' --oformat binary
expect_eq "SORT by file name" "414141414242424242424242" "$(hex sort2.bin)"

# SORT by section name over names among which a comparison pair by pair
# goes round in a cycle (.x.2 < .x.10 < .x.1z < .x.2): one order for all,
# numbers by value first, whatever order the inputs give and whether the
# rule sorts alone or beside a pattern that does not sort.
printf '\t.section .x.1z,"a"\n\t.byte 3\n\t.section .x.2,"a"\n\t.byte 1\n\t.section .x.10,"a"\n\t.byte 2\n\t.section .y,"a"\n\t.byte 4\n' > cycle.s
"$KAVO_BIN/anvil" -o cycle.o cycle.s
for rule in '*(SORT(.x.*))' '*(SORT(.x.*) .y)'; do
  printf 'SECTIONS { .data 0 : { %s } }\n' "$rule" > cycle.ld
  "$knit" -o cycle.bin -T cycle.ld --oformat binary cycle.o
  expect_eq "SORT of names without an order: $rule" "010203" "$(hex cycle.bin | cut -c1-6)"
done

# MEMORY regions with AT>: the section runs in ram and loads from rom.
link region.srec 'MEMORY { rom (rx) : ORIGIN = 0x100, LENGTH = 0x100
  ram (w) : ORIGIN = 0x4000, LENGTH = 0x100 }
  SECTIONS { .data : { *(.data) } > ram AT> rom
  start_of_data = ADDR(.data); }' --oformat srec -e start_of_data
expect_eq "region AT>" "0100:41414141
0104:4242424242424242
start:4000" "$(srec_records region.srec)"

# Intel hex of a section above 64 KiB takes an extended address record.
link big.hex 'SECTIONS { .data 0x12340 : { *a.txt(.data) } }' --oformat ihex
expect_contains "ihex extended address" ":020000021000EC" "$(cat big.hex)"
expect_contains "ihex data" ":042340004141414195" "$(cat big.hex)"

# fails_cleanly NAME EXPECTED-MESSAGE SCRIPT [OPTIONS...]: status 1, the
# message, and no output file left behind.
fails_cleanly() {
  local out=$1 message=$2 script=$3 status=0
  shift 3
  link "$out" "$script" "$@" 2> err.txt || status=$?
  expect_eq "[$out] status" 1 "$status"
  expect_contains "[$out] message" "$message" "$(sed "s|$knit|knit|g" err.txt)"
  [ ! -e "$out" ] || fail "[$out] a failed link left its output"
}

fails_cleanly full.bin "knit: region rom is full (full.bin section .data)" \
  'MEMORY { rom : ORIGIN = 0x100, LENGTH = 11 } SECTIONS { .data : { *(.data) BYTE(0) } > rom }' \
  --oformat binary
fails_cleanly within.bin "knit: address 0x20c of within.bin section .data is not within region rom" \
  'MEMORY { rom : ORIGIN = 0x100, LENGTH = 8 } SECTIONS { .data 0x200 : { *(.data) } > rom }' \
  --oformat binary
fails_cleanly overlap.bin \
  "knit: section .b [00001002 -> 00001009] overlaps section .data [00001000 -> 00001003]" \
  'SECTIONS { .data 0x1000 : { *a.txt(.data) } .b 0x1002 : { *b.txt(.data) } }' --oformat binary
fails_cleanly assert.bin "knit: too small" \
  'SECTIONS { .data 0 : { *(.data) } checked = ASSERT(SIZEOF(.data) > 100, "too small"); }' --oformat binary

# The output named as an input is refused and the input kept.
cp a.txt same.txt
status=0
"$knit" -o same.txt -b binary same.txt --oformat binary 2> err.txt || status=$?
expect_eq "input is output: status" 1 "$status"
expect_eq "input is output: message" "knit: input file \`same.txt' is the same as output file" \
  "$(sed "s|$knit|knit|g" err.txt)"
expect_eq "input is output: kept" "AAAA" "$(cat same.txt)"
exit 0
