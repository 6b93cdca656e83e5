# Every error of the archiver's command line and of reading an archive,
# with its message (the first line on standard error) and exit status.
. "$(dirname "$0")/lib.bash"
BALE=$KAVO_BIN/bale

echo x > x.o
"$BALE" rc lib.a x.o
echo not-an-archive > plain.txt
$PYTHON - <<'SCRIPT'
def header(name, size, date="0"):
    field = lambda text, width: text.ljust(width).encode()
    return (field(name, 16) + field(date, 12) + field("0", 6) + field("0", 6) +
            field("644", 8) + field(str(size), 10) + b"`\n")
open("truncated.a", "wb").write(b"!<arch>\n" + header("t.txt/", 40) + b"abcd")
open("malformed.a", "wb").write(b"!<arch>\n" + header("t.txt/", 4)[:58] + b"XXabcd")
open("baddate.a", "wb").write(b"!<arch>\n" + header("d.txt/", 4, date="zz") + b"abcd")
SCRIPT

# check DESCRIPTION STATUS FIRST-LINE-OF-STDERR ARGUMENTS...
check() {
  local what=$1 status=$2 message=$3 rc=0
  shift 3
  "$BALE" "$@" > out 2> err || rc=$?
  expect_eq "$what: status" "$status" "$rc"
  expect_eq "$what: message" "$message" "$(head -n 1 err)"
}
usage="Usage: $BALE [emulation options] [-]{dmpqrstx}[abcfilNoPsSuvV] [member-name] [count] archive-file file..."

check "two operations"     1 "$BALE: two different operation options specified" rr lib.a x.o
check "two kinds"          1 "$BALE: two different operation options specified" -tx lib.a
check "illegal letter"     1 "$BALE: illegal option -- X" -X
expect_eq "usage after an illegal letter" "$usage" "$(sed -n 2p err)"
check "no arguments"       1 "$usage"
check "key alone"          1 "$usage" t
check "no archive after the position name" 1 "$usage" rb x.o
check "no operation"       1 "$BALE: no operation specified" av x.o lib.a
check "u without r"        1 "$BALE: \`u' is only meaningful with the \`r' option." tu lib.a
check "N without x or d"   1 "$BALE: \`N' is only meaningful with the \`x' and \`d' options." tN 2 lib.a
check "N count 0"          1 "$BALE: Value for \`N' must be positive." dN 0 lib.a x.o
check "N count not a number" 1 "$BALE: Value for \`N' must be positive." xN 2x lib.a x.o
check "move a missing member" 1 "$BALE: no entry zz.o in archive lib.a!" m lib.a zz.o

for key in t p x s; do
  check "$key on a missing archive" 9 "$BALE: missing.a: No such file or directory" $key missing.a
done
check "archive under a file"   1 "$BALE: plain.txt/lib.a: Not a directory" t plain.txt/lib.a
check "not an archive"         1 "$BALE: plain.txt: File format not recognized" t plain.txt
check "truncated member"       1 "$BALE: truncated.a: File truncated" t truncated.a
check "bad member header"      1 "$BALE: malformed.a: Malformed archive" x malformed.a
check "unreadable header date" 1 "$BALE: internal stat error on d.txt" p baddate.a
check "a file to add is missing" 1 "$BALE: nothere.o: No such file or directory" q lib.a nothere.o

rc=0; "$BALE" --help > out 2> err || rc=$?
expect_eq "--help: status" 0 "$rc"
expect_eq "--help on standard output" "$usage" "$(head -n 1 out)"
expect_contains "--help: emulation options" "  No emulation specific options" "$(cat out)"
expect_contains "--help: targets" "$BALE: supported targets: elf32-powerpc" "$(cat err)"
expect_contains "--version" "Kavo bale" "$("$BALE" --version)"
expect_contains "V" "Kavo bale" "$("$BALE" V)"
