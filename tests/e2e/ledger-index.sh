# The indexer adds a map to an archive written without one, re-dates an
# existing map with "-t" without changing the archive, and refuses "-t" on
# an archive that has none.
. "$(dirname "$0")/lib.bash"
need llvm-mc
need llvm-nm
BALE=$KAVO_BIN/bale
LEDGER=$KAVO_BIN/ledger

printf '\t.globl f1\nf1:\tblr\n' > one.s
printf '\t.globl f2\nf2:\tblr\n\t.comm c2,8\n' > two.s
for f in one two; do llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj $f.s -o $f.o; done

"$BALE" rcS lib.a one.o two.o
llvm-nm --print-armap lib.a | grep -x 'Archive map' > /dev/null && fail "bale S wrote a map"

rc=0; err=$("$LEDGER" -t lib.a 2>&1) || rc=$?
expect_eq "-t on a map-less archive: message" "$LEDGER: lib.a: no archive map to update" "$err"
expect_eq "-t on a map-less archive: status" 1 "$rc"

"$LEDGER" lib.a
map=$(llvm-nm --print-armap lib.a | sed -n '/^Archive map$/,/^$/p' | sed '/^$/d' | tr '\n' ';')
expect_eq "map added" "Archive map;f1 in one.o;f2 in two.o;c2 in two.o;" "$map"

cp lib.a before.a
"$LEDGER" -t lib.a
cmp -s lib.a before.a || fail "-t changed an ELF archive"

# Several archives in one run; a missing one ends it with status 9.
"$BALE" rcS second.a two.o
"$LEDGER" lib.a second.a
llvm-nm --print-armap second.a | grep 'c2 in two.o' > /dev/null || fail "second archive not indexed"
rc=0; err=$("$LEDGER" missing.a 2>&1) || rc=$?
expect_eq "missing archive: status" 9 "$rc"
expect_eq "missing archive: message" "$LEDGER: missing.a: No such file or directory" "$err"

rc=0; "$LEDGER" 2> usage || rc=$?
expect_eq "no archive: status" 1 "$rc"
expect_contains "usage" "Usage: $LEDGER [options] archive" "$(cat usage)"
expect_contains "version" "Kavo ledger" "$("$LEDGER" -V)"
expect_contains "help" " Generate an index to speed access to archives" "$("$LEDGER" --help 2>/dev/null)"
