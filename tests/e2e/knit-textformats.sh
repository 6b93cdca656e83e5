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

# A reference to a symbol of a discarded section has nothing to resolve to:
# every text format reports it as the ELF link does, and writes no file.
printf '\t.section .text._start,"ax",@progbits\n\t.globl _start\n_start:\tnop\n\t.long unused_fn\n\t.section .text.unused_fn,"ax",@progbits\n\t.globl unused_fn\nunused_fn:\tnop\n' > gd.s
printf 'SECTIONS { .text 0x10000 : { *(.text._start) } /DISCARD/ : { *(.text.unused_fn) } }\n' > gd.ld
"$KAVO_BIN/anvil" -o gd.o gd.s
undefined="gd.o(.text._start+0x4): undefined reference to \`unused_fn'"
for format in elf32-powerpc symbolsrec srec ihex tekhex binary; do
  status=0
  message=$("$knit" --oformat "$format" -T gd.ld -e _start -o "gd.$format" gd.o 2>&1) || status=$?
  expect_eq "$format: status of a reference to a discarded symbol" 1 "$status"
  expect_contains "$format: the reference" "$undefined" "$message"
  [ ! -e "gd.$format" ] || fail "$format: an output was left"
done

# An input section whose header claims more than its file holds stops every
# route of the link at intake, before anything is sized from it: an anvil
# object's .data and the debugging sections of clang's -g output.
# set_size OBJECT SECTION SIZE OUT: OBJECT with SECTION's sh_size set to SIZE.
set_size() {
  "$PYTHON" - "$@" <<'PY'
import struct, sys
from elftools.elf.elffile import ELFFile
src, name, size, out = sys.argv[1], sys.argv[2], int(sys.argv[3], 0), sys.argv[4]
data = bytearray(open(src, 'rb').read())
with open(src, 'rb') as f:
    elf = ELFFile(f)
    index = [s.name for s in elf.iter_sections()].index(name)
    at = elf['e_shoff'] + index * elf['e_shentsize'] + 20
struct.pack_into('>I', data, at, size)
open(out, 'wb').write(data)
PY
}
printf '\t.text\n\t.globl f\nf:\tblr\n\t.data\n\t.long 1, 2, 3, 4\n' > big.s
"$KAVO_BIN/anvil" -o big.o big.s
set_size big.o .data 0xf0000000 lying-data.o
lying=(lying-data.o)
if command -v clang > /dev/null; then
  printf 'int f(int x) { return x + 1; }\n' > dbg.c
  clang --target=powerpc-unknown-linux-gnu -O2 -c -g dbg.c -o dbg.o
  for section in .debug_info .debug_line .debug_abbrev; do
    set_size dbg.o "$section" 0xfffff000 "lying$section.o"
    lying+=("lying$section.o")
  done
fi
for object in "${lying[@]}"; do
  for route in "" "-r" "--oformat srec" "--oformat binary"; do
    status=0
    # A sanitizer build that still sized a buffer from the header stops at
    # the allocation, in place of taking gigabytes.
    # shellcheck disable=SC2086
    message=$(ASAN_OPTIONS=${ASAN_OPTIONS:-}:max_allocation_size_mb=256 \
                "$knit" $route -e f -o lying.out "$object" 2>&1) || status=$?
    expect_eq "$object ${route:-ELF}: status" 1 "$status"
    expect_eq "$object ${route:-ELF}: message" \
      "$object: could not read symbols: File truncated" "$message"
    [ ! -e lying.out ] || fail "$object ${route:-ELF}: an output was left"
  done
done
