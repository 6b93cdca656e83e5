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

# An undefined weak reference resolves to 0: every format that carries
# symbols writes it as 0, whether knit writes the format or recast converts
# the ELF link.
printf '\t.text\n\t.globl _start\n_start:\tnop\n\t.weak wk\n\t.long wk\n' > w.s
"$KAVO_BIN/anvil" -o w.o w.s
"$knit" -Ttext=0x10000 -o w.elf w.o
for format in symbolsrec tekhex; do
  "$knit" --oformat "$format" -Ttext=0x10000 -o "w.$format" w.o ||
    fail "$format: a link with an undefined weak reference failed"
  "$recast" -O "$format" w.elf "wr.$format" || fail "$format: converting the ELF link failed"
  for file in "w.$format" "wr.$format"; do
    "$recast" -I "$format" -O elf32-powerpc "$file" back.o
    expect_contains "$file: wk" "00000000 A wk" "$(llvm-nm back.o)"
  done
done

# Written directly, a text format has no section collection: --gc-sections
# warns once and keeps what the ELF link would collect. Symbols of sections
# a script discards are dropped, as the ELF link drops them.
printf '\t.text\n\t.globl _start\n_start:\tnop\n\t.section .text.unused,"ax"\n\t.globl unused_fn\nunused_fn:\tblr\n\t.data\n\t.globl dv\ndv:\t.long 5\n' > g.s
"$KAVO_BIN/anvil" -o g.o g.s
for format in srec ihex tekhex symbolsrec binary; do
  message=$("$knit" --gc-sections --oformat "$format" -Ttext=0x10000 -Tdata=0x20000 \
              -o "g.$format" g.o 2>&1) || fail "$format: --gc-sections link failed"
  expect_eq "$format: one warning" "1" "$(grep -c -- "--gc-sections ignored for $format output" <<< "$message")"
done
printf 'SECTIONS { .text 0x10000 : { *(.text) } .data 0x20000 : { *(.data) }\n  /DISCARD/ : { *(.text.unused) } }\n' > d.ld
"$knit" -T d.ld -o d.elf g.o
for format in symbolsrec tekhex; do
  "$knit" -T d.ld --oformat "$format" -o "d.$format" g.o
  "$recast" -I "$format" -O elf32-powerpc "d.$format" back.o
  expect_eq "$format: symbols beside a discarded section" "$(symbols d.elf)" "$(symbols back.o)"
done
