# Listing and printing: "t" and "tv" lines, "p" and "pv", names matched
# without regard to case, missing names, and the same listings on an
# archive from llvm-ar and on a copy of a real C library.
. "$(dirname "$0")/lib.bash"
need llvm-ar
BALE=$KAVO_BIN/bale
export TZ=UTC

# Header fields chosen by hand: date, owner, group and mode show in "tv".
$PYTHON - <<'SCRIPT'
def member(name, data, date, uid, gid, mode):
    field = lambda text, width: text.ljust(width).encode()
    header = (field(name, 16) + field(date, 12) + field(uid, 6) + field(gid, 6) +
              field(mode, 8) + field(str(len(data)), 10) + b"`\n")
    return header + data + (b"\n" if len(data) & 1 else b"")
names = b"a_member_with_a_long_name.txt/\n"
with open("hand.a", "wb") as f:
    f.write(b"!<arch>\n" + member("//", names, "", "", "", "") +
            member("one.txt/", b"first", "1000000000", "12", "34", "100640") +
            member("/0", b"second\n", "0", "0", "0", "104755") +
            member("one.txt/", b"again", "1000000000", "0", "0", "644"))
SCRIPT

expect_eq "t" "one.txt;a_member_with_a_long_name.txt;one.txt;" "$("$BALE" t hand.a | tr '\n' ';')"
expect_eq "tv" \
"rw-r----- 12/34      5 Sep  9 01:46 2001 one.txt
rwsr-xr-x 0/0      7 Jan  1 00:00 1970 a_member_with_a_long_name.txt
rw-r--r-- 0/0      5 Sep  9 01:46 2001 one.txt" "$("$BALE" tv hand.a)"
expect_eq "t of named members, any case" "a_member_with_a_long_name.txt;one.txt;one.txt;" \
  "$("$BALE" t hand.a A_MEMBER_WITH_A_LONG_NAME.TXT One.Txt | tr '\n' ';')"

expect_eq "p" "firstagain" "$("$BALE" p hand.a one.txt)"
printf '\n<member one.txt>\n\nfirst\n<member one.txt>\n\nagain' > expected
"$BALE" pv hand.a one.txt > got
cmp -s expected got || fail "pv: $(od -c got)"

out=$("$BALE" t hand.a nothere.o one.txt 2> err)
expect_eq "no entry: message" "no entry nothere.o in archive" "$(cat err)"
expect_eq "no entry: the others still listed" "one.txt;one.txt;" "$(echo "$out" | tr '\n' ';')"

rc=0; err=$("$BALE" t missing.a 2>&1) || rc=$?
expect_eq "missing archive: status" 9 "$rc"
expect_eq "missing archive: message" "$BALE: missing.a: No such file or directory" "$err"

# An archive from llvm-ar, in its listing's own format.
printf 'abc' > x.txt
printf 'defg' > y.txt
touch -d '2011-05-06 07:08:09' x.txt y.txt
llvm-ar rcU theirs.a x.txt y.txt
expect_eq "tv of llvm-ar archive" "$(llvm-ar tv theirs.a)" "$("$BALE" tv theirs.a)"
expect_eq "p of llvm-ar archive" "defg" "$("$BALE" p theirs.a y.txt)"

libc=/usr/powerpc-linux-gnu/lib/libc.a
if [ -f "$libc" ]; then
  cp "$libc" libc.a
  "$BALE" tv libc.a > ours
  llvm-ar tv libc.a > theirs
  cmp -s ours theirs || fail "tv of libc.a differs from llvm-ar: $(diff ours theirs | head -5)"
  "$BALE" p libc.a printf.o > printf.ours
  llvm-ar p libc.a printf.o > printf.theirs
  cmp -s printf.ours printf.theirs || fail "p printf.o of libc.a"
fi
