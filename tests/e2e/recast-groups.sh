# Section groups through strip and copy: a kept group keeps its signature
# symbol at every strip level, a group whose members are all removed goes
# with them, and stripped copies still fold into one when linked.
. "$(dirname "$0")/lib.bash"
need llvm-mc
need llvm-readelf
need ld.lld
need llvm-nm

recast=$KAVO_BIN/recast
strip=$KAVO_BIN/strip

# Group f is named by the global it defines, group sig by a local that
# lives outside the group and that no strip level would keep on its own.
cat > g.s <<'ASM'
	.section .text.f,"axG",@progbits,f,comdat
	.globl f
	.type f,@function
f:
	blr
	.section .text.l,"axG",@progbits,sig,comdat
	blr
	.text
	.globl g
g:
	blr
sig:
	blr
ASM
llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj g.s -o g.o

# One line a group: signature, members.
groups() {
  llvm-readelf -g "$1" | awk '
    /group section/ { if (line) print line; s = $0; sub(/.*\[/, "", s); sub(/\].*/, "", s)
                      line = "[" s "]:" }
    /^ +\[ +[0-9]+\] +[^ ]/ { line = line " " $3 }
    END { if (line) print line }'
}
# The names of the symbols that are not section symbols.
names() { llvm-readelf -s "$1" | awk '$4 != "SECTION" && NF == 8 && $1 != "Num:" { print $8 }' | sort | tr '\n' ','; }

# strip level, symbols left besides the section symbols (the object is
# relocatable, so --strip-unneeded keeps its global g)
while read -r level kept; do
  "$strip" $level g.o -o s.o
  expect_eq "strip $level: groups" "[f]: .text.f
[sig]: .text.l" "$(groups s.o)"
  expect_eq "strip $level: llvm-readelf silent" "" "$(llvm-readelf -g -s s.o 2>&1 >/dev/null)"
  expect_eq "strip $level: symbols" "$kept" "$(names s.o)"
done <<'CASES'
--strip-all      f,sig,
--strip-unneeded f,g,sig,
CASES
"$strip" g.o -o all.o

# Removing the only member of a group removes the group; the other stays.
"$recast" -R .text.f g.o r.o
expect_eq "-R member: groups" "[sig]: .text.l" "$(groups r.o)"
expect_eq "-R member: llvm-readelf silent" "" "$(llvm-readelf -g -s -S r.o 2>&1 >/dev/null)"
"$recast" -R .text.f -R .text.l g.o none.o
expect_eq "-R all members" "" "$(groups none.o)"

# Two stripped copies still fold: one group each in a relocatable link and
# one f in a program.
cp all.o all2.o
ld.lld -r all.o all2.o -o linked.o
expect_eq "linked groups" "[f]: .text.f
[sig]: .text.l" "$(groups linked.o)"
printf '\t.globl _start\n_start:\n\tbl f\n' > start.s
llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj start.s -o start.o
ld.lld start.o all.o all2.o -o program
expect_eq "program: one f" 1 "$(llvm-nm program | grep -c ' f$')"
echo ok
