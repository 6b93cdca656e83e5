# MRI linker scripts (-c): NAME names the output unless -o does, before or
# after the script; SECT places sections and ORDER orders them; ABSOLUTE
# loads only the sections it names; FORMAT S writes S-records and LIST the
# map; an unknown format word ends the link.
. "$(dirname "$0")/lib.bash"
need llvm-readelf

knit=$KAVO_BIN/knit

printf '\t.text\n\t.globl _start\n_start:\n\tblr\n\t.data\n\t.long 7\n' > s.s
"$KAVO_BIN/anvil" -o s.o s.s

# section FILE: "name type address" of .text and .data, in header order.
sections() {
  llvm-readelf -SW "$1" | sed 's/\[ */[/' | awk '$2 == ".text" || $2 == ".data" { print $2, $3, $4 }' |
    xargs
}

printf 'NAME mriout\nLOAD s.o\nSECT .text 0x1000\nSECT .data 0x2000\n' > name.mri
"$knit" -c name.mri
[ -e a.out ] && fail "NAME: a.out written"
expect_eq "NAME and SECT" ".text PROGBITS 00001000 .data PROGBITS 00002000" "$(sections mriout)"
rm mriout
"$knit" -c name.mri -o after
"$knit" -o before -c name.mri
[ -e mriout ] && fail "NAME won over -o"
for f in after before; do
  expect_eq "-o $f" ".text PROGBITS 00001000 .data PROGBITS 00002000" "$(sections $f)"
done

printf 'LOAD s.o\nSECT .text 0x1000\nSECT .data 0x2000\nORDER .data,.text\nABSOLUTE .text\n' \
  > order.mri
"$knit" -c order.mri -o ordered
expect_eq "ORDER and ABSOLUTE" ".data NOBITS 00002000 .text PROGBITS 00001000" "$(sections ordered)"

printf 'LOAD s.o\nSECT .text 0x1000\nFORMAT S\nLIST\n' > srec.mri
"$knit" -c srec.mri -o s.srec > map.txt
expect_eq "FORMAT S" "S10710004E800020FA" "$(sed -n 2p s.srec | tr -d '\r')"
expect_contains "LIST" "OUTPUT(s.srec srec)" "$(cat map.txt)"

printf 'LOAD s.o\nFORMAT s\n' > bad.mri
status=0
out=$("$knit" -c bad.mri -o bad 2>&1) || status=$?
expect_eq "unknown format status" 1 "$status"
expect_contains "unknown format" "unknown format type s" "$out"
exit 0
