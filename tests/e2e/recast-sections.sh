# recast's section transformations checked byte for byte on a small linked
# image with two sections, .a at 0x100 (ten bytes 00..09) and .b at 0x200
# (aa bb): raw binary output, -j, -R, --set-section-flags,
# --change-addresses, --gap-fill, --pad-to and -i/-b.
. "$(dirname "$0")/lib.bash"
need llvm-mc
need llvm-readelf
need ld.lld

recast=$KAVO_BIN/recast

cat > g.s <<'ASM'
	.section .a,"ax",@progbits
	.byte 0,1,2,3,4,5,6,7,8,9
	.section .b,"aw",@progbits
	.byte 0xaa,0xbb
ASM
echo 'SECTIONS { .a 0x100 : { *(.a) } .b 0x200 : { *(.b) } /DISCARD/ : { *(.comment) } }' > g.ld
llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj g.s -o g.o
ld.lld -e 0x100 -T g.ld g.o -o g.elf

hex() { od -An -v -tx1 "$1" | tr -s ' \n' ' ' | sed 's/^ //;s/ $//'; }
# repeat BYTE COUNT: the byte COUNT times, blank-separated.
repeat() { local i out=""; for ((i = 0; i < $2; i++)); do out+="$1 "; done; echo "${out% }"; }
section_line() { llvm-readelf -S "$1" | awk -v n="$2" '$2 == n || $3 == n {sub(/^ *\[ *[0-9]+\] /, ""); print}'; }
a_bytes="00 01 02 03 04 05 06 07 08 09"

"$recast" -O binary g.elf plain.bin
expect_eq "-O binary" "$a_bytes $(repeat 00 246) aa bb" "$(hex plain.bin)"

"$recast" -O binary -j .a g.elf only-a.bin
expect_eq "-j .a" "$a_bytes" "$(hex only-a.bin)"
"$recast" -O binary -R .a g.elf no-a.bin
expect_eq "-R .a" "aa bb" "$(hex no-a.bin)"

"$recast" -O binary --gap-fill 0xff g.elf filled.bin
expect_eq "--gap-fill" "$a_bytes $(repeat ff 246) aa bb" "$(hex filled.bin)"
# A fill value wider than a byte is cut to its low byte, with a warning.
"$recast" -O binary --gap-fill 0x1ff g.elf wide.bin 2>err
expect_eq "--gap-fill 0x1ff: warning" "$recast: Warning: truncating gap-fill from 0x000001ff to 0xff" "$(cat err)"
cmp -s wide.bin filled.bin || fail "--gap-fill 0x1ff: not filled with 0xff"

"$recast" -O binary --pad-to 0x210 g.elf padded.bin
expect_eq "--pad-to" "$a_bytes $(repeat 00 246) aa bb $(repeat 00 14)" "$(hex padded.bin)"
# Padding beyond one fill buffer is written in pieces.
"$recast" -O binary -j .b --gap-fill 0x5a --pad-to 0x4300 g.elf long.bin
expect_eq "--pad-to long: size" 16640 "$(stat -c %s long.bin)"
expect_eq "--pad-to long: fill" "aa bb 5a" "$(hex long.bin | cut -d' ' -f1-3)"
expect_eq "--pad-to long: fill bytes" 16638 "$(tail -c +3 long.bin | tr -d 'Z' | wc -c | awk '{print 16638 - $1}')"

# -i 4 -b 1 keeps bytes 1, 5 and 9; the section shrinks to them.
"$recast" -O binary -j .a -i 4 -b 1 g.elf thin.bin
expect_eq "-i 4 -b 1" "01 05 09" "$(hex thin.bin)"
"$recast" -O binary -j .a -i 4 -b 3 g.elf thin3.bin
expect_eq "-i 4 -b 3" "03 07" "$(hex thin3.bin)"
# An interleave wider than the section keeps its first byte.
"$recast" -O binary -j .a -i 3000000 -b 0 g.elf wide.bin
expect_eq "-i 3000000 -b 0" "00" "$(hex wide.bin)"
"$recast" -j .a -i 4 -b 3 g.elf thin3.elf
expect_eq "-i 4 -b 3: section size" 000002 "$(section_line thin3.elf .a | awk '{print $5}')"

# --change-addresses moves every section and the start address.
"$recast" --change-addresses 0x1000 g.elf moved.elf
expect_eq "moved .a" 00001100 "$(section_line moved.elf .a | awk '{print $3}')"
expect_eq "moved .b" 00001200 "$(section_line moved.elf .b | awk '{print $3}')"
expect_contains "moved start" "0x1100" "$(llvm-readelf -h moved.elf | grep Entry)"
expect_eq "moved contents" "$(llvm-readelf -x .a g.elf | tail -n +2 | sed 's/0x00000100//')" \
  "$(llvm-readelf -x .a moved.elf | tail -n +2 | sed 's/0x00001100//')"

# --set-section-flags: .b becomes read-only code, keeping its contents.
"$recast" --set-section-flags .b=alloc,load,readonly,code,contents g.elf flags.elf
expect_eq "flags .b" AX "$(section_line flags.elf .b | awk '{print $7}')"
expect_eq "flags .b contents" "$(llvm-readelf -x .b g.elf | tail -n +2)" "$(llvm-readelf -x .b flags.elf | tail -n +2)"
# The input's contents stay even when the flag words leave them out.
"$recast" --set-section-flags .b=alloc,readonly g.elf alloc.elf
expect_eq "flags .b alloc only" "PROGBITS A" "$(section_line alloc.elf .b | awk '{print $2, $7}')"

# Changes to a section no input has are reported.
"$recast" --change-section-lma .data+0x100 g.elf same.elf 2>err
expect_eq "unused change" "$recast: --change-section-lma .data+0x00000100 never used" "$(grep never err)"
echo ok

# --alt-machine-code: index 1 and 2 write the back end's alternative
# machine codes (0x9025, 17) into the header; an index it has none for is
# warned about and the machine stays EM_PPC (20).
machine() { od -An -tx1 -j18 -N2 "$1" | tr -d ' \n'; }
"$recast" --alt-machine-code 1 g.elf alt1.elf
expect_eq "--alt-machine-code 1" "9025" "$(machine alt1.elf)"
"$recast" --alt-machine-code 2 g.elf alt2.elf
expect_eq "--alt-machine-code 2" "0011" "$(machine alt2.elf)"
message=$("$recast" --alt-machine-code 3 g.elf alt3.elf 2>&1)
expect_contains "--alt-machine-code 3" "unknown alternate machine code, ignored" "$message"
expect_eq "--alt-machine-code 3: machine" "0014" "$(machine alt3.elf)"
