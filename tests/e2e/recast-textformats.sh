# recast writes an executable in each text format and reads it back: the
# bytes and addresses survive every round trip, and an independent reader
# turns our Intel hex into the same raw image.
. "$(dirname "$0")/lib.bash"
need ld.lld

recast=$KAVO_BIN/recast
printf '.text\n.long 0x11223344\n.data\n.byte 1,2,3,4,5\n' > a.s
"$KAVO_BIN/anvil" -o a.o a.s
ld.lld -m elf32ppc -static -e 0 -Ttext=0x10000 -Tdata=0x20000 -o a a.o
"$recast" -O binary a a.bin

# The records of this image, as the formats lay them out: an address above
# 0xffff takes S2 records, Intel hex a segment record per section.
"$recast" -O srec a a.srec
expect_eq "srec text" $'S0090000612E73726563BA\r
S208010000112233444C\r
S2090200000102030405E5\r
S804000000FB\r' "$(cat a.srec)"
# Converted in place, the header names the file, not the temporary the copy
# was written as.
cp a inplace
"$recast" -O srec inplace
expect_eq "in-place srec header" "S00A0000696E706C61636519" "$(head -1 inplace | tr -d '\r')"
"$recast" -O ihex a a.ihex
expect_eq "ihex text" $':020000021000EC\r
:040000001122334452\r
:020000022000DC\r
:050000000102030405EC\r
:00000001FF\r' "$(cat a.ihex)"

for format in srec symbolsrec ihex tekhex; do
  "$recast" -O $format a a.$format
  "$recast" -I $format -O binary a.$format back.$format.bin
  cmp a.bin back.$format.bin || fail "$format: the round trip changed the image"
  # Reading the text back as an object keeps the addresses of the pieces.
  "$recast" -I $format -O elf32-powerpc a.$format back.$format.o
  addresses=$(llvm-readelf -S back.$format.o | grep -o 'PROGBITS *[0-9a-f]* [0-9a-f]* [0-9a-f]*' |
              awk '$4 != "000000" {print $2}' | sort | tr '\n' ' ')
  expect_eq "$format: section addresses" "00010000 00020000 " "$addresses"
done

if command -v llvm-objcopy >/dev/null; then
  llvm-objcopy -I ihex -O binary a.ihex peer.bin
  cmp a.bin peer.bin || fail "llvm-objcopy reads our Intel hex to other bytes"
fi

# A section whose addresses run past 0xffffffff fits no text format: the
# write fails, names the section and leaves no output behind.
for format in srec ihex tekhex; do
  if message=$("$recast" -O $format --change-section-address .text=0xfffffffe \
                 --remove-section .data a.o wrap.$format 2>&1); then
    fail "$format: a section past 0xffffffff was written"
  fi
  expect_contains "$format: message" "Bad value" "$message"
  expect_contains "$format: section named" ".text" "$message"
  [ ! -e wrap.$format ] || fail "$format: output left behind"
done

# An undefined or common symbol has no address Tektronix hex can hold: the
# refusal names the symbol, and no output is left.
printf '\t.text\n\tbl missing\n' > undefined.s
printf '\t.text\n\tblr\n\t.comm buf,16\n' > common.s
for kind in undefined common; do
  "$KAVO_BIN/anvil" -o $kind.o $kind.s
  if message=$("$recast" -O tekhex $kind.o $kind.tek 2>&1); then
    fail "tekhex: a $kind symbol was written"
  fi
  symbol=missing
  [ $kind == undefined ] || symbol=buf
  expect_contains "tekhex: $kind symbol named" \
    "$kind.tek: $kind symbol \`$symbol' has no address, which tekhex cannot hold" "$message"
  [ ! -e $kind.tek ] || fail "tekhex: output left behind for a $kind symbol"
done
