# Script and option cases of ELF links: small objects from anvil and
# llvm-mc, linked with knit, checked in the output with llvm-readelf,
# llvm-objdump and llvm-nm (and run under qemu-ppc where they run).
. "$(dirname "$0")/lib.bash"
need llvm-readelf
need llvm-nm
need llvm-mc

knit="$KAVO_BIN/knit"
anvil="$KAVO_BIN/anvil"
bale="$KAVO_BIN/bale"

cat > main.s <<'EOF'
	.text
	.globl _start
_start:
	bl f1
	lis 9, d1@ha
	lwz 3, d1@l(9)
	li 0, 1
	sc
local_label:
	.section .text.b,"ax",@progbits
	.globl f2
f2:	blr
	.section .text.a,"ax",@progbits
	.globl f1
f1:	blr
	.section .gnu.linkonce.t.dup,"ax",@progbits
	.globl dup
dup:	.long 1
	.data
	.globl d1
d1:	.long 7
	.comm c4,4,4
	.comm c16,16,16
EOF
cat > other.s <<'EOF'
	.section .gnu.linkonce.t.dup,"ax",@progbits
	.long 2
	.section .unused,"ax",@progbits
	.long 3
	.data
	.long 9
EOF
"$anvil" -o main.o main.s
llvm-mc -triple powerpc -filetype=obj -o other.o other.s

nm_value() { llvm-nm "$1" | awk -v s="$2" '$3 == s { print $1 }'; }
# section FILE NAME: "address size" of the section.
section() { llvm-readelf -SW "$1" | sed 's/\[ */[/' | awk -v s="$2" '$2 == s { print $4, $6 }'; }
runs_with() {
  local status=0
  qemu-ppc "./$1" || status=$?
  expect_eq "$1: exit status" "$2" "$status"
}
need qemu-ppc

# The default script: a static executable that runs; link-once keeps one
# copy; the orphan ".unused" follows ".text".
"$knit" -o plain main.o other.o
runs_with plain 7
expect_eq "link-once: one copy in .text" "01800074 000020" "$(section plain .text)"
expect_contains "orphan after text" ".unused" "$(llvm-readelf -lW plain | grep -A3 'Segment Sections' | sed -n 2p)"

# COMDAT groups of one name: the first copy is kept, the others dropped.
for i in 1 2; do
  printf '\t.section .text.pick,"axG",@progbits,pick,comdat\n\t.globl pick\npick:\tli 3, %d\n\tblr\n' \
    $i > group$i.s
  llvm-mc -triple powerpc -filetype=obj -o group$i.o group$i.s
done
printf '\t.text\n\t.globl _start\n_start:\tbl pick\n\tli 0, 1\n\tsc\n' > call.s
"$anvil" -o call.o call.s
"$knit" -o grouped-once call.o group1.o group2.o
runs_with grouped-once 1
expect_eq "one group copy in .text" "01800074 000014" "$(section grouped-once .text)"

# -e with a symbol and with a number; ENTRY(main) without main warns.
"$knit" -e f1 -o entry main.o
expect_eq "-e symbol" "0x$(nm_value entry f1 | sed 's/^0*//')" \
  "$(llvm-readelf -h entry | awk '/Entry/ { print tolower($4) }')"
"$knit" -e 0x1234 -o entry main.o
expect_eq "-e number" 0x1234 "$(llvm-readelf -h entry | awk '/Entry/ { print $4 }')"
printf 'ENTRY(main)\n' > entry.ld
"$knit" -o entry main.o entry.ld 2> err.txt
expect_eq "ENTRY(main) without main" \
  "knit: warning: cannot find entry symbol main; defaulting to 01800074" \
  "$(sed "s|$knit|knit|g" err.txt)"

# -Ttext and -Tdata place the default script's sections.
"$knit" -Ttext 0x10000000 -Tdata 0x20000000 -o placed main.o
runs_with placed 7
expect_eq "-Ttext and -Tdata" "10000000 000020 20000000 000004" "$(section placed .text) $(section placed .data)"

# An address option for a section that the script does not name makes an
# empty output section; the orphan of that name joins it at the address.
printf '\t.section .vectors,"ax",@progbits\n\t.long 1\n\t.section .bss,"aw",@nobits\n\t.space 8\n' \
  > vectors.s
llvm-mc -triple powerpc -filetype=obj -o vectors.o vectors.s
printf 'SECTIONS { .text 0x10000000 : { *(.text .text.*) } }\n' > text-only.ld
for case in "--section-start .vectors=0xfff00100:.vectors:fff00100 000004" \
  "-Tdata 0x20000000:.data:20000000 000004" "-Tbss 0x30000000:.bss:30000000 000018"; do
  IFS=: read -r option name placed <<< "$case"
  # shellcheck disable=SC2086
  "$knit" -T text-only.ld $option -o addressed main.o vectors.o
  expect_eq "[$option] the orphan at the address" "$placed" "$(section addressed $name)"
  expect_eq "[$option] no second section" "" "$(section addressed $name.1)"
done

# --defsym and PROVIDE: a provided symbol appears only when referenced.
cat > provide.ld <<'EOF'
ENTRY(_start)
SECTIONS { . = 0x10000000; .text : { *(.text .text.*) } .data : { *(.data) }
  .bss : { *(.bss) *(COMMON) } PROVIDE(d1 = 0x1); PROVIDE(nobody = 0x2); }
EOF
"$knit" -T provide.ld --defsym answer=0x2a -o provide main.o
expect_eq "--defsym" 0000002a "$(nm_value provide answer)"
expect_eq "PROVIDE of a defined symbol" 10000020 "$(nm_value provide d1)"
expect_eq "PROVIDE of an unreferenced symbol" "" "$(nm_value provide nobody)"

# A sum of 200,000 terms, in an assignment and in LONG(): folded, walked
# for symbols and sections and printed in the map without running out of
# stack. _start lies at 0x1000.
sum=$(printf '_start + %.0s' $(seq 200000))
printf 'SECTIONS { . = 0x1000; .text : { *(.text) LONG(%s1) } x = %s1; }\n' "$sum" "$sum" \
  > sum.ld
"$knit" -T sum.ld -M -o sum main.o > sum.map
expect_eq "long sum" 30d40001 "$(nm_value sum x)"
expect_eq "long sum in LONG()" 30d40001 \
  "$(llvm-objdump -s -j .text sum | awk '$1 == "1010" { print $3 }')"
expect_eq "long sum in the map" 1 "$(grep -c '0x30d40001  *x = ((((((' sum.map)"
expect_eq "ends of the long sums in the map" 2 "$(grep -c ' + _start) + 0x1)$' sum.map)"

# Errors the link finds in a script cite the line of the statement, not the
# end of the script; a --defsym expression is cited by its text. Nesting
# other than a chain of left operands is refused past a bound.
printf 'SECTIONS\n{\n  .text : { *(.text) }\n  x = nowhere + 1;\n  .data : { *(.data) }\n}\n' \
  > late.ld
printf 'SECTIONS\n{\n  .text : { *(.text) }\n  .data nowhere : { *(.data) }\n}\n\n' \
  > address.ld
printf 'SECTIONS { x = %s_start; }\n' "$(printf -- '-%.0s' $(seq 5000))" > deep.ld
while IFS='|' read -r options message; do
  status=0
  out=$("$knit" $options -o late main.o 2>&1) || status=$?
  expect_eq "$options: status" 1 "$status"
  expect_contains "$options" "$message" "$out"
done <<'EOF'
-T late.ld|late.ld:4: undefined symbol `nowhere' referenced in expression
-T address.ld|address.ld:4: non constant address expression for section .data
--defsym y=nowhere|--defsym y=nowhere: undefined symbol `nowhere' referenced in expression
-T deep.ld|deep.ld:1: expression nested too deeply
EOF

# PHDRS with FILEHDR, PHDRS and FLAGS.
cat > phdrs.ld <<'EOF'
PHDRS { headers PT_PHDR PHDRS; text PT_LOAD FILEHDR PHDRS FLAGS(5); data PT_LOAD FLAGS(6); }
SECTIONS {
  . = 0x10000000 + SIZEOF_HEADERS;
  .text : { *(.text .text.*) } :text
  .data ALIGN(0x10000) : { *(.data) } :data
  .bss : { *(.bss) *(COMMON) }
}
EOF
"$knit" -T phdrs.ld -o phdrs main.o
runs_with phdrs 7
expect_eq "PHDRS" "PHDR 0x000034 0x10000034 R
LOAD 0x000000 0x10000000 R E
LOAD 0x010000 0x10010000 RW" \
  "$(llvm-readelf -lW phdrs | awk '$1 == "PHDR" || $1 == "LOAD" { f = $7; if ($8 != "0x10000" && $8 != "0x4") f = f " " $8; print $1, $2, $3, f }')"

# DATA_SEGMENT_ALIGN and DATA_SEGMENT_END: the data segment starts a maximum
# page on at dot's offset in the page, or, when that leaves it straddling two
# common pages that would fit in one, on the next common page boundary. The
# script names no ".rodata", so the empty linker-made ".sdata2" ends up after
# ".sbss", where it must not cost a program header SIZEOF_HEADERS did not count.
cat > data-segment.ld <<'EOF'
ENTRY(_start)
SECTIONS {
  . = 0x10000000 + SIZEOF_HEADERS;
  .text : { *(.text .text.*) . = . + pad; }
  . = DATA_SEGMENT_ALIGN(0x10000, 0x1000);
  .data : { *(.data) }
  .bss : { *(.bss) *(COMMON) }
  . = DATA_SEGMENT_END(.);
}
EOF
for case in "0:10010094" "0xf60:10011000"; do
  IFS=: read -r pad data <<< "$case"
  sed "s/pad/$pad/" data-segment.ld > data-segment-$pad.ld
  "$knit" -T data-segment-$pad.ld -o data-segment main.o 2> err.txt
  expect_eq "[pad $pad] DATA_SEGMENT_ALIGN: no messages" "" "$(cat err.txt)"
  runs_with data-segment 7
  expect_eq "[pad $pad] DATA_SEGMENT_ALIGN: .data" "$data 000004" "$(section data-segment .data)"
  expect_eq "[pad $pad] DATA_SEGMENT_ALIGN: segments" "LOAD LOAD" \
    "$(llvm-readelf -lW data-segment | awk '$1 ~ /^[A-Z]+$/ && $2 ~ /^0x/ { print $1 }' | xargs)"
done

# OVERLAY: two sections at one address, loaded one after the other.
cat > overlay.ld <<'EOF'
SECTIONS {
  . = 0x10000000;
  .text : { *(.text .text.*) }
  OVERLAY 0x10010000 : AT (0x10020000) { .ov1 { main.o(.data) } .ov2 { other.o(.data) } }
  .bss : { *(.bss) *(COMMON) . = . + 0x10; }
}
EOF
"$knit" -T overlay.ld -o overlay main.o other.o
expect_eq "OVERLAY sections" "10010000 000004 10010000 000004" \
  "$(section overlay .ov1) $(section overlay .ov2)"
expect_eq "OVERLAY load addresses" "10020000 10020004 10020004 10020008" \
  "$(for s in start_ov1 start_ov2 stop_ov1 stop_ov2; do nm_value overlay __load_$s; done | xargs)"
expect_eq ". = . + 0x10 in .bss" "10010010 000020" "$(section overlay .bss)"

# KEEP under --gc-sections keeps ".unused"; f2 and the orphan copy go.
cat > keep.ld <<'EOF'
ENTRY(_start)
SECTIONS { . = 0x10000000; .text : { *(.text .text.*) KEEP(*(.unused)) }
  .data : { *(.data) } .bss : { *(.bss) *(COMMON) } }
EOF
"$knit" --gc-sections -T keep.ld -o keep main.o other.o
runs_with keep 7
expect_eq "KEEP and --gc-sections: .text" "10000000 00001c" "$(section keep .text)"
expect_eq "--gc-sections drops f2" "" "$(nm_value keep f2)"

# --sort-common puts the 16-byte-aligned common first.
"$knit" -G 0 --sort-common -o sorted main.o
[ "$(nm_value sorted c16)" \< "$(nm_value sorted c4)" ] || fail "--sort-common: c16 should come first"
"$knit" -G 0 -o unsorted main.o
[ "$(nm_value unsorted c4)" \< "$(nm_value unsorted c16)" ] || fail "without --sort-common: c4 first"

# MEMORY with attributes, AT(), SORT, the map and the cross-reference table.
cat > map.ld <<'EOF'
ENTRY(_start)
MEMORY { rom (rx) : ORIGIN = 0x10000000, LENGTH = 64K  ram (w!x) : ORIGIN = 0x20000000, LENGTH = 64K }
SECTIONS {
  .text : { *(.text) *(SORT(.text.*)) } > rom
  .data : AT(0x10008000) { d_start = .; *(.data) } > ram
  .bss : { *(.bss) *(COMMON) } > ram
  PROVIDE(unused_provided = 1);
  PROVIDE(d_end = .);
}
EOF
"$knit" -T map.ld -G 0 -Map map.txt --cref -o mapped main.o other.o
diff -u "$KAVO_SRC/tests/e2e/golden/knit/link-map.txt" map.txt || fail "-Map and --cref output differs"
expect_eq "AT() load address" 0x10008000 \
  "$(llvm-readelf -lW mapped | awk '$1 == "LOAD" && $3 == "0x20000000" { print $4 }')"

# CONSTRUCTORS in an ELF link places nothing (ELF keeps its constructor
# tables in sections), and -M writes the map to standard output.
cat > ctors.ld <<'EOF'
ENTRY(_start)
SECTIONS { . = 0x10000000; .text : { *(.text .text.*) } .data : { *(.data) CONSTRUCTORS }
  .bss : { *(.bss) *(COMMON) } }
EOF
"$knit" -T ctors.ld -M -o ctors main.o > ctors-map.txt
runs_with ctors 7
expect_contains "-M" ".data           0x10000020        0x4" "$(cat ctors-map.txt)"

# NOCROSSREFS: a reference from .text to .data fails the link.
cat > nocross.ld <<'EOF'
ENTRY(_start)
NOCROSSREFS(.text .data)
SECTIONS { . = 0x10000000; .text : { *(.text .text.*) } .data : { *(.data) } .bss : { *(.bss) *(COMMON) } }
EOF
status=0
"$knit" -T nocross.ld -o nocross main.o 2> err.txt || status=$?
expect_eq "NOCROSSREFS status" 1 "$status"
expect_contains "NOCROSSREFS message" "prohibited cross reference from .text to \`d1' in .data" \
  "$(cat err.txt)"
[ ! -e nocross ] || fail "NOCROSSREFS: the failed link left its output"

# -N and -n: one writable segment, or segments not aligned to pages.
"$knit" -N -o omagic main.o
expect_eq "-N segments" "RWE" "$(llvm-readelf -lW omagic | awk '$1 == "LOAD" { print $7 }' | xargs)"
"$knit" -n -o nmagic main.o
expect_eq "-n alignment" "0x4 0x10" "$(llvm-readelf -lW nmagic | awk '$1 == "LOAD" { print $NF }' | xargs)"

# -s, -S, -x and -X.
for case in "-s:0:" "-S:1:local_label" "-x:1:" "-X:1:local_label" ":1:local_label"; do
  IFS=: read -r option symtab local <<< "$case"
  # shellcheck disable=SC2086
  "$knit" $option -o stripped main.o
  expect_eq "[$option] symbol table" "$symtab" "$(llvm-readelf -S stripped | grep -c ' .symtab ')"
  if [ "$symtab" = 1 ]; then
    expect_eq "[$option] local symbol" "$local" \
      "$(llvm-nm stripped | awk '$3 == "local_label" { print $3 }')"
  fi
done

# -T with each built-in script gives what the built-in choice gives.
for mode in "" "-N" "-n" "-r" "-Ur"; do
  # shellcheck disable=SC2086
  "$knit" $mode --verbose -o builtin main.o > verbose.txt
  sed -n '/^==========/,/^==========/p' verbose.txt | sed '1d;$d' > builtin.ld
  # shellcheck disable=SC2086
  "$knit" $mode -T builtin.ld -o scripted main.o
  cmp -s builtin scripted || fail "[$mode] -T with the built-in script differs"
done

# -r and -Ur: relocatable output that links again.
"$knit" -r -o partial.o main.o other.o
expect_eq "-r type" REL "$(llvm-readelf -h partial.o | awk '/Type:/ { print $2 }')"
expect_contains "-r keeps relocations" "R_PPC_ADDR16_HA" "$(llvm-readelf -r partial.o)"
expect_eq "-r keeps commons" C "$(llvm-nm partial.o | awk '$2 == "C" && $3 == "c4" { print $2 }')"
"$knit" -Ur -o partial2.o main.o
"$knit" -o again partial.o
runs_with again 7

# Groups of archives that call each other are searched until nothing is new.
cat > a1.s <<'EOF'
	.text
	.globl from_a
from_a:	b from_b
EOF
cat > a2.s <<'EOF'
	.text
	.globl end_a
end_a:	li 3, 5
	li 0, 1
	sc
EOF
cat > b1.s <<'EOF'
	.text
	.globl from_b
from_b:	b end_a
EOF
printf '\t.text\n\t.globl _start\n_start:\tb from_a\n' > start.s
for f in a1 a2 b1 start; do "$anvil" -o $f.o $f.s; done
"$bale" rcs liba.a a1.o a2.o
"$bale" rcs libb.a b1.o
"$knit" -o grouped start.o -\( liba.a libb.a -\)
runs_with grouped 5
status=0
"$knit" -o ungrouped start.o liba.a libb.a 2> err.txt || status=$?
expect_eq "without a group" 1 "$status"
expect_contains "without a group: message" "undefined reference to \`end_a'" "$(cat err.txt)"

# Output formats from ELF inputs.
"$knit" --oformat binary -o image.bin main.o
expect_eq "--oformat binary" 48000019 "$(od -An -tx1 image.bin | tr -d ' \n' | cut -c1-8)"
"$knit" --oformat srec -o image.srec main.o
expect_contains "--oformat srec" "S315" "$(cat image.srec)"
"$knit" --oformat ihex -o image.hex main.o
expect_contains "--oformat ihex" ":040000050180000076" "$(cat image.hex)"

# -EL: a little-endian link of little-endian objects.
llvm-mc -triple powerpcle -filetype=obj -o little.o main.s
"$knit" -EL -o little little.o
expect_contains "-EL output" "little endian" "$(llvm-readelf -h little)"
expect_eq "-EL data" 07000000 "$(llvm-objdump -s -j .data little | awk 'NR == 4 { print $2 }')"
# An ordered section (SHT_ORDERED) keeps its type through strip and recast;
# its output section ends on a multiple of 128.
printf '\t.section .ord,"a",@0x7fffffff\n\t.long 1, 2, 3\n' > ordered.s
llvm-mc -triple powerpc -filetype=obj -o ordered.o ordered.s
"$KAVO_BIN/strip" -g -o ordered-stripped.o ordered.o
"$KAVO_BIN/recast" ordered.o ordered-copied.o
for f in ordered-stripped.o ordered-copied.o; do
  expect_contains "$f keeps SHT_ORDERED" "LOPROC+0xFFFFFFF" "$(llvm-readelf -S $f | grep ' .ord ')"
done
"$knit" -o ordered main.o ordered.o
read -r address size <<< "$(section ordered .ord)"
expect_eq ".ord ends on a multiple of 128" 0 $(( (0x$address + 0x$size) % 128 ))
exit 0
