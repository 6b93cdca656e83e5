# bale, ledger and strip on big AIX archives of XCOFF objects from clang:
# llvm-ar lists and extracts what we write, and our symbol table, decoded
# from the layout's own rules, names what llvm-nm finds in each member.
source "$(dirname "$0")/lib.bash"
need clang
need llvm-ar
need llvm-nm

cat > a.c <<'C'
int counter = 3;
int add_one(int x) { return x + 1; }
C
cat > b.c <<'C'
extern int add_one(int);
static int hidden;
int twice(int y) { return add_one(y) * 2 + hidden; }
int *where = &hidden;
C
printf 'some text\n' > notes.txt
for f in a b; do
  clang --target=powerpc-ibm-aix -fintegrated-as -O1 -c $f.c -o $f.o 2>/dev/null ||
    { echo "skipped: clang makes no XCOFF objects here"; exit 77; }
done

# The symbol table of a big archive: each entry's symbol and the name of
# the member whose header offset it gives.
cat > map.py <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'<bigaf>\n', data[:8]
def num(at, width):
    text = data[at:at + width].split(b'\0')[0].strip()
    return int(text or b'0')
def member_name(at):
    length = num(at + 108, 4)
    return data[at + 112:at + 112 + length].decode()
table = num(28, 20)
if table:
    size = num(table, 20)
    length = num(table + 108, 4)
    body = data[table + 112 + length + (length & 1) + 2:][:size]
    count = struct.unpack('>Q', body[:8])[0]
    offsets = struct.unpack('>%dQ' % count, body[8:8 + 8 * count])
    names = body[8 + 8 * count:].split(b'\0')
    for name, offset in zip(names, offsets):
        print(name.decode(), member_name(offset))
PY

"$KAVO_BIN/bale" rcs lib.a a.o notes.txt b.o
expect_eq "magic" "<bigaf>" "$(head -c 7 lib.a)"
expect_eq "llvm-ar t" "$(printf 'a.o\nnotes.txt\nb.o')" "$(llvm-ar t lib.a)"
expect_eq "bale t" "$(printf 'a.o\nnotes.txt\nb.o')" "$("$KAVO_BIN/bale" t lib.a)"
mkdir out && (cd out && llvm-ar x ../lib.a)
for f in a.o notes.txt b.o; do cmp "$f" "out/$f" || fail "llvm-ar x $f differs"; done

expected_map=$(for f in a.o b.o; do
  llvm-nm -g --defined-only "$f" | awk -v m="$f" '{ print $NF, m }'
done | sort)
# The table keeps each member's symbol-table order; llvm-nm sorts by name.
expect_eq "symbol table" "$expected_map" "$($PYTHON map.py lib.a | sort)"

# Editing: delete, replace at the end, extract, then index again.
"$KAVO_BIN/bale" d lib.a notes.txt
expect_eq "after d" "$(printf 'a.o\nb.o')" "$(llvm-ar t lib.a)"
"$KAVO_BIN/bale" r lib.a notes.txt
expect_eq "after r" "$(printf 'a.o\nb.o\nnotes.txt')" "$(llvm-ar t lib.a)"
mkdir again && (cd again && "$KAVO_BIN/bale" x ../lib.a)
for f in a.o notes.txt b.o; do cmp "$f" "again/$f" || fail "bale x $f differs"; done
"$KAVO_BIN/bale" rS bare.a a.o b.o
expect_eq "no map" "" "$($PYTHON map.py bare.a)"
"$KAVO_BIN/ledger" bare.a
expect_eq "ledger" "$expected_map" "$($PYTHON map.py bare.a | sort)"

# strip keeps the archive's layout, members and symbol table.
"$KAVO_BIN/strip" -g bare.a
expect_eq "after strip" "$(printf 'a.o\nb.o')" "$(llvm-ar t bare.a)"
expect_eq "magic after strip" "<bigaf>" "$(head -c 7 bare.a)"
expect_eq "map after strip" "$expected_map" "$($PYTHON map.py bare.a | sort)"

# Shared objects (F_SHROBJ, 0x2000, in the file header's flags) after and
# before an object: every offset that names a member names its header,
# after the zero padding that puts a shared member's contents on its text
# alignment (4 here, no auxiliary header). The padding is 1 to 4 bytes:
# shr.o's contents would be aligned without it and still get 4 bytes.
cp a.o shr.o
printf '\x20\x00' | dd of=shr.o bs=1 seek=18 conv=notrunc 2>/dev/null
cp shr.o s.o
cat > chain.py <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
def num(at, width):
    return int(data[at:at + width].split(b'\0')[0].strip() or b'0')
table, first = num(8, 20), num(68, 20)
count = num(table + 112 + 2, 20)
listed = [num(table + 112 + 2 + 20 * (i + 1), 20) for i in range(count)]
at, previous, end, chain = first, 0, 128, []
while at and at != table:
    length = num(at + 108, 4)
    name = data[at + 112:at + 112 + length].decode()
    padding = data[end:at]
    assert padding == bytes(len(padding)), (name, padding)
    if data[at + 112 + length + (length & 1) + 2 + 18:][:2] == b'\x20\x00':
        assert 1 <= len(padding) <= 4, (name, len(padding))
        assert (at + 114 + length + (length & 1)) % 4 == 0, (name, at)
    else:
        assert not padding, (name, len(padding))
    assert num(at + 40, 20) == previous, (name, 'previous')
    chain.append(at)
    previous = at
    end = at + 112 + length + (length & 1) + 2 + num(at, 20)
    end += end & 1
    at = num(at + 20, 20)
assert chain == listed, (chain, listed)
print('ok')
PY
for order in "a.o shr.o" "shr.o a.o" "s.o a.o"; do
  rm -f shared.a && rm -rf xs xl && mkdir xs xl
  "$KAVO_BIN/bale" rcs shared.a $order
  listed=$(echo $order | tr ' ' '\n')
  expect_eq "bale t ($order)" "$listed" "$("$KAVO_BIN/bale" t shared.a)"
  expect_eq "llvm-ar t ($order)" "$listed" "$(llvm-ar t shared.a 2>&1)"
  expect_eq "offsets ($order)" ok "$($PYTHON chain.py shared.a 2>&1)"
  (cd xs && "$KAVO_BIN/bale" x ../shared.a) && (cd xl && llvm-ar x ../shared.a)
  for f in $order; do
    cmp "$f" "xs/$f" || fail "bale x $f ($order) differs"
    cmp "$f" "xl/$f" || fail "llvm-ar x $f ($order) differs"
  done
done
echo "PASS"
