# knit writes each text format straight from a link: read back by recast,
# the file holds the bytes of the ELF link of the same inputs at the same
# addresses, and the formats that carry symbols give every symbol the value
# the ELF link gives it, also for a symbol of an input section that lies
# past the start of its output section.
. "$(dirname "$0")/lib.bash"
need llvm-nm

knit=$KAVO_BIN/knit
recast=$KAVO_BIN/recast
printf '\t.text\n\t.globl _start\n_start:\tnop\n\t.globl f\nf:\tblr\n' > a.s
printf '\t.text\n\t.globl g\ng:\tnop\n\tblr\n\t.data\n\t.globl v\nv:\t.long 7\n' > b.s
"$KAVO_BIN/anvil" -o a.o a.s
"$KAVO_BIN/anvil" -o b.o b.s
link=(-Ttext=0x10000 -Tdata=0x20000 a.o b.o)
"$knit" "${link[@]}" -o k.elf
"$recast" -O binary k.elf k.bin

# Address and name of every symbol but the section symbols (named "$" when a
# text format is read back), in name order.
symbols() { llvm-nm --defined-only "$1" | awk '$3 != "$" {print $1, $3}' | sort -k2; }
elf_symbols=$(symbols k.elf)
expect_contains "ELF link: g after f" "00010008 g" "$elf_symbols"

# format  carries symbols
while read -r format with_symbols; do
  "$knit" --oformat "$format" "${link[@]}" -o "k.$format"
  "$recast" -I "$format" -O binary "k.$format" "back.$format.bin"
  cmp k.bin "back.$format.bin" || fail "$format: the image differs from the ELF link's"
  [ "$with_symbols" = yes ] || continue
  "$recast" -I "$format" -O elf32-powerpc "k.$format" "back.$format.o"
  expect_eq "$format: symbol values" "$elf_symbols" "$(symbols "back.$format.o")"
done <<'TABLE'
srec       no
symbolsrec yes
ihex       no
tekhex     yes
TABLE
