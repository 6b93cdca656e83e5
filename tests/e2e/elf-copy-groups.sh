# Copies keep section groups: the group section keeps its name, its
# signature and its members (with their relocation sections), a member that
# strip -g removes drops out of the list, and two copies still fold into one
# when linked (the group section must not come out excluded).
. "$(dirname "$0")/lib.bash"
need llvm-mc
need llvm-readelf
need ld.lld
need llvm-nm

recast=$KAVO_BIN/recast
strip=$KAVO_BIN/strip

cat > g.s <<'ASM'
	.section .text.f,"axG",@progbits,f,comdat
	.globl f
f:
	bl g
	blr
	.section .data.f,"awG",@progbits,f,comdat
	.long f
	.section .debug_info.f,"G",@progbits,f,comdat
	.long 0
	.section .text.h,"axG",@progbits,h,comdat
	.weak h
h:
	blr
	.text
	.weak g
g:
	bl f
	blr
ASM
llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj g.s -o g.o

# One line a group: name, signature, members.
groups() {
  llvm-readelf -g "$1" | awk '
    /group section/ { if (line) print line; split($0, q, "`"); split(q[2], n, "'"'"'");
                      s = $0; sub(/.*\[/, "", s); sub(/\].*/, "", s); line = n[1] " [" s "]:" }
    /^ +\[ +[0-9]+\] +[^ ]/ { line = line " " $3 }
    END { if (line) print line }'
}

"$recast" g.o copy.o
expect_eq "copy" "$(groups g.o)" "$(groups copy.o)"
expect_eq "copy: llvm-readelf silent" "" "$(llvm-readelf -g -S copy.o 2>&1 >/dev/null)"

"$strip" -g g.o -o nodebug.o
expect_eq "strip -g" ".group [f]: .text.f .rela.text.f .data.f .rela.data.f
.group [h]: .text.h" "$(groups nodebug.o)"
expect_eq "strip -g: llvm-readelf silent" "" "$(llvm-readelf -g -S nodebug.o 2>&1 >/dev/null)"

# Both copies define f in a COMDAT group: the link keeps one.
cp copy.o copy2.o
ld.lld -r copy.o copy2.o -o linked.o
expect_eq "linked groups" ".group [f]: .text.f .rela.text.f .data.f .rela.data.f .debug_info.f
.group [h]: .text.h" "$(groups linked.o)"
# And a program linked from two copies has one f.
printf '\t.globl _start\n_start:\n\tbl f\n' > start.s
llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj start.s -o start.o
ld.lld start.o copy.o copy2.o -o program
expect_eq "program: one .text.f" 1 "$(llvm-nm program | grep -c ' f$')"
echo ok
