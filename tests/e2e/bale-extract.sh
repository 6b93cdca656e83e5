# Extraction: every member or the named ones, the count-th of a name, the
# member's mode without set-id and sticky bits, its date with "o", names
# that would leave the current directory refused while the rest are still
# extracted, and a file that cannot be made.
. "$(dirname "$0")/lib.bash"
need llvm-ar
BALE=$KAVO_BIN/bale

$PYTHON - <<'SCRIPT'
def member(name, data, mode="100644", date="1000000000"):
    field = lambda text, width: text.ljust(width).encode()
    header = (field(name, 16) + field(date, 12) + field("0", 6) + field("0", 6) +
              field(mode, 8) + field(str(len(data)), 10) + b"`\n")
    return header + data + (b"\n" if len(data) & 1 else b"")
names = b"../escape.txt/\nsub/inner.txt/\n"
with open("hand.a", "wb") as f:
    f.write(b"!<arch>\n" + member("//", names) +
            member("good.txt/", b"good\n") +
            member("/0", b"escape\n") +
            member("/15", b"inner\n") +
            member("../", b"dots\n") +
            member("setid.txt/", b"x", mode="107755") +
            member("empty/", b"") +
            member("good.txt/", b"second\n", mode="100600"))
SCRIPT

mkdir all && cd all
rc=0; "$BALE" xv ../hand.a > out 2> err || rc=$?
expect_eq "refused names: status" 1 "$rc"
expect_eq "refused names: messages" \
"$BALE: ../escape.txt: not extracted: the name leaves the current directory
$BALE: sub/inner.txt: not extracted: the name leaves the current directory
$BALE: ..: not extracted: the name leaves the current directory" "$(cat err)"
expect_eq "verbose lines" "x - good.txt;x - setid.txt;x - empty;x - good.txt;" "$(tr '\n' ';' < out)"
expect_eq "files made" "empty err good.txt out setid.txt" "$(ls | tr '\n' ' ' | sed 's/ $//')"
[ ! -e ../escape.txt ] && [ ! -e sub ] || fail "a refused name was written"
expect_eq "last of a name wins" "second" "$(cat good.txt)"
expect_eq "its mode" "600" "$(stat -c %a good.txt)"
expect_eq "set-id and sticky bits dropped" "755" "$(stat -c %a setid.txt)"
expect_eq "empty member" "0" "$(stat -c %s empty)"
cd ..

mkdir counted && cd counted
"$BALE" xN 1 ../hand.a good.txt
expect_eq "xN 1" "good" "$(cat good.txt)"
expect_eq "xN 1: a fresh file's mode" "644" "$(stat -c %a good.txt)"
"$BALE" xoN 2 ../hand.a GOOD.TXT
expect_eq "xN 2" "second" "$(cat good.txt)"
expect_eq "o keeps the member's date" "1000000000" "$(stat -c %Y good.txt)"
expect_eq "only the named member" "good.txt" "$(ls)"
cd ..

# A member whose file cannot be made: the system's message, status 1, and
# what stood there is left alone.
mkdir blocked && cd blocked
mkdir good.txt
rc=0; err=$("$BALE" x ../hand.a good.txt 2>&1) || rc=$?
expect_eq "uncreatable file: status" 1 "$rc"
expect_eq "uncreatable file: message" "$BALE: good.txt: Is a directory" "$err"
[ -d good.txt ] || fail "the directory in the way went"
cd ..

# The same files as llvm-ar's own extraction, on an archive it made.
printf 'abc' > x.txt
printf 'defgh' > y.txt
llvm-ar rc theirs.a x.txt y.txt
mkdir ours && (cd ours && "$BALE" x ../theirs.a)
mkdir llvm && (cd llvm && llvm-ar x ../theirs.a)
diff -r ours llvm > /dev/null || fail "extraction differs from llvm-ar's"

libc=/usr/powerpc-linux-gnu/lib/libc.a
if [ -f "$libc" ]; then
  cp "$libc" libc.a
  mkdir libc-ours libc-llvm
  (cd libc-ours && "$BALE" x ../libc.a)
  (cd libc-llvm && llvm-ar x ../libc.a)
  diff -r libc-ours libc-llvm > /dev/null || fail "libc.a extraction differs from llvm-ar's"
fi
