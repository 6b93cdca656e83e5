# Librarian scripts on standard input ("bale -M"): the member order of
# CREATE and ADDMOD with the symbol map, OPEN, ADDLIB with and without a
# list, DELETE, REPLACE, EXTRACT, LIST and DIRECTORY, on archives made by
# bale and by llvm-ar (whose zero dates keep the verbose lines stable).
. "$(dirname "$0")/lib.bash"
need llvm-mc
need llvm-ar
need llvm-nm
BALE=$KAVO_BIN/bale

for f in a b c; do
  printf '\t.text\n\t.globl %s_func\n%s_func:\n\tblr\n' $f $f > $f.s
  llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj $f.s -o $f.o
done
members() { llvm-ar t "$1" | tr '\n' ' ' | sed 's/ $//'; }
mri() { printf "$1" | "$BALE" -M; }

mri 'CREATE new.a\nADDMOD a.o, b.o c.o\nSAVE\nEND\n'
expect_eq "CREATE/ADDMOD order" "a.o b.o c.o" "$(members new.a)"
map=$(llvm-nm --print-armap new.a)
expect_contains "map a" "a_func in a.o" "$map"
expect_contains "map c" "c_func in c.o" "$map"
[ ! -e tmp-new.a ] || fail "temporary left after SAVE"

# Keywords in either case; LIST names the temporary and sets verbose.
llvm-ar rcD zero.a a.o b.o c.o
out=$(mri 'open zero.a\nlist\nend\n')
expect_eq "LIST" "Current open archive is tmp-zero.a
rw-r--r-- 0/0    $(stat -c %s a.o) Jan  1 00:00 1970 a.o
rw-r--r-- 0/0    $(stat -c %s b.o) Jan  1 00:00 1970 b.o
rw-r--r-- 0/0    $(stat -c %s c.o) Jan  1 00:00 1970 c.o" "$out"
[ ! -e tmp-zero.a ] || fail "temporary left after END"

# DELETE, REPLACE in place and REPLACE of a missing member (appended, with
# a message but status 0), in the archive from llvm-ar.
cp zero.a edit.a
echo new > new.o
err=$(mri 'OPEN edit.a\nDELETE B.O\nREPLACE a.o new.o\nSAVE\n' 2>&1 >/dev/null)
expect_contains "REPLACE of a missing member" "can't find module file new.o" "$err"
expect_eq "DELETE/REPLACE order" "a.o c.o new.o" "$(members edit.a)"
expect_contains "map after edit" "a_func in a.o" "$(llvm-nm --print-armap edit.a)"

# ADDLIB: all members in reverse archive order in front, or the listed
# ones, the last written first; a name without member is reported.
mri 'CREATE all.a\nADDMOD new.o\nADDLIB zero.a\nSAVE\n'
expect_eq "ADDLIB all" "c.o b.o a.o new.o" "$(members all.a)"
err=$(mri 'CREATE some.a\nADDLIB zero.a (b.o, a.o nothere.o)\nADDLIB zero.a ()\nSAVE\n' 2>&1)
expect_contains "ADDLIB missing name" "No entry nothere.o in archive." "$err"
expect_eq "ADDLIB list, then an empty list" "c.o b.o a.o b.o a.o" "$(members some.a)"

# EXTRACT from the open archive, the first member of a name; verbose
# shows "x - name"; an unknown name is reported and the script goes on.
mkdir ex && cd ex
out=$(mri 'OPEN ../new.a\nVERBOSE\nEXTRACT c.o, zz.o a.o\nEND\n' 2>err.txt)
expect_eq "EXTRACT verbose order" "x - a.o
x - c.o" "$out"
expect_contains "EXTRACT unknown" "can't find module file zz.o" "$(cat err.txt)"
cmp a.o ../a.o || fail "extracted a.o differs"
cmp c.o ../c.o || fail "extracted c.o differs"
cd ..

# DIRECTORY: the listed names last written first, into a file; without a
# list every member to standard output; verbose lines after VERBOSE.
mri 'DIRECTORY zero.a (a.o c.o) out.txt\n'
expect_eq "DIRECTORY into a file" "c.o
a.o" "$(cat out.txt)"
expect_eq "DIRECTORY of a bale archive" "a.o b.o c.o" "$(mri 'DIRECTORY new.a\n' | tr '\n' ' ' | sed 's/ $//')"
expect_eq "DIRECTORY verbose" "rw-r--r-- 0/0    $(stat -c %s b.o) Jan  1 00:00 1970 b.o" \
  "$(mri 'VERBOSE\nDIRECTORY zero.a (b.o)\n')"

# Line continuation, comments, separators and a tab (echoed unchanged).
out=$(printf 'CREATE cont.a\t\n* a comment\n; another\nADDMOD ,a.o +\nb.o ; trailing\nSAVE\n' | "$BALE" -M)
expect_eq "tab echoed" "$(printf '\t')" "$out"
expect_eq "continuation" "a.o b.o" "$(members cont.a)"

# CLEAR empties the member list; the saved archive has no members.
mri 'OPEN cont.a\nCLEAR\nADDMOD c.o\nSAVE\n'
expect_eq "CLEAR" "c.o" "$(members cont.a)"

# The temporary beside a target in another directory.
mkdir sub
expect_contains "temporary in the target's directory" "Current open archive is sub/tmp-x.a" \
  "$(mri 'CREATE sub/x.a\nLIST\n')"
[ -z "$(ls sub)" ] || fail "temporary left at the end of input: $(ls sub)"
