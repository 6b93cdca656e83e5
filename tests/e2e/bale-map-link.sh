# An archive of assembled objects carries a symbol map that llvm-nm reads;
# ld.lld links a program against it, pulls only the member it needs, and
# the program runs. The map's switches: "S" leaves it out, "s" (alone, with
# "t", or with "r" and no files) and "d __.SYMDEF".
. "$(dirname "$0")/lib.bash"
need llvm-mc
need llvm-ar
need llvm-nm
BALE=$KAVO_BIN/bale

cat > a.s <<'SOURCE'
	.text
	.globl afunc
afunc:
	li 3,42
	blr
SOURCE
cat > b.s <<'SOURCE'
	.text
	.globl bfunc
bfunc:
	li 3,7
	blr
	.data
	.globl bdata
bdata:	.long 5
SOURCE
cat > main.s <<'SOURCE'
	.text
	.globl _start
_start:
	bl afunc
	li 0,1
	sc
SOURCE
for f in a b main; do llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj $f.s -o $f.o; done

"$BALE" rcs libx.a a.o b.o
expect_eq "llvm-ar t" "a.o b.o" "$(llvm-ar t libx.a | tr '\n' ' ' | sed 's/ $//')"
map=$(llvm-nm --print-armap libx.a | sed -n '/^Archive map$/,/^$/p' | sed '/^$/d' | tr '\n' ';')
expect_eq "map" "Archive map;afunc in a.o;bfunc in b.o;bdata in b.o;" "$map"

if command -v ld.lld >/dev/null && command -v qemu-ppc >/dev/null; then
  ld.lld -m elf32ppc -static -o prog main.o -L. -lx --trace > trace
  expect_eq "members pulled" "main.o ./libx.a(a.o)" "$(tr '\n' ' ' < trace | sed 's/ $//')"
  rc=0; qemu-ppc ./prog || rc=$?
  expect_eq "program status" 42 "$rc"
fi

# Objects of the assembler of this build index the same way.
"$KAVO_BIN/anvil" -o aa.o a.s
"$KAVO_BIN/anvil" -o bb.o b.s
"$BALE" rcs liby.a aa.o bb.o
expect_contains "anvil object in the map" "bdata in bb.o" "$(llvm-nm --print-armap liby.a)"

has_map() { llvm-nm --print-armap "$1" | grep -x 'Archive map' > /dev/null; }

"$BALE" rcS nomap.a a.o b.o
has_map nomap.a && fail "S wrote a map"
for key in s ts; do
  cp nomap.a k.a
  out=$("$BALE" $key k.a)
  expect_eq "$key lists nothing" "" "$out"
  has_map k.a || fail "$key wrote no map"
done

# With no files, "rs" writes nothing at all: the archive keeps its inode.
cp nomap.a same.a
before=$(stat -c %i:%Y same.a)
"$BALE" rs same.a
expect_eq "rs without files" "$before" "$(stat -c %i:%Y same.a)"
cmp -s same.a nomap.a || fail "rs without files changed the archive"

cp libx.a drop.a
"$BALE" d drop.a __.SYMDEF
has_map drop.a && fail "d __.SYMDEF kept the map"
expect_eq "members after d __.SYMDEF" "a.o b.o" "$(llvm-ar t drop.a | tr '\n' ' ' | sed 's/ $//')"

# An archive without map from llvm-ar gets one; an llvm-ar map is rebuilt
# to the same entries.
llvm-ar rcS theirs.a a.o b.o
"$BALE" s theirs.a
expect_eq "map of llvm-ar archive" "$map" \
  "$(llvm-nm --print-armap theirs.a | sed -n '/^Archive map$/,/^$/p' | sed '/^$/d' | tr '\n' ';')"
