# Librarian script failures: syntax errors with their line numbers and
# recovery at the newline, the status of each failing command (9 when not
# interactive), and the temporary archive: created exclusively beside the
# target and removed on every way out that does not save it.
. "$(dirname "$0")/lib.bash"
need llvm-ar
BALE=$KAVO_BIN/bale

for f in a b c; do echo "$f" > $f.o; done
llvm-ar rcD lib.a a.o b.o c.o
head -c 131 lib.a > truncated.a  # b.o's header, one byte of its data
members() { llvm-ar t "$1" | tr '\n' ' ' | sed 's/ $//'; }
mri() { printf "$1" | "$BALE" -M; }
leftovers() { ls | grep '^tmp-' || true; }

# A file name alone is a syntax error that accepts the line; a mixed-case
# keyword is such a name, followed by another name; keywords without rule,
# doubled separators and a missing operand drop the rest of their line. A
# missing operand is seen at the newline, already counted: line 9's error
# says 10.
out=$(mri 'Open lib.a\nHELP\n\nFULLDIR x\nCREATE s.a\nADDMOD a.o,,b.o\nADDMOD +\nc.o\nOPEN\nbad\nSAVE\n')
expect_eq "syntax errors" "Syntax error in archive script, line 1
Syntax error in archive script, line 1
Syntax error in archive script, line 2
Syntax error in archive script, line 4
Syntax error in archive script, line 6
Syntax error in archive script, line 10
Syntax error in archive script, line 10" "$out"
expect_eq "only the sound ADDMOD ran" "c.o" "$(members s.a)"

# The last line without newline is carried out, then reported; END needs
# no newline and nothing after it is read.
expect_eq "unterminated last line" "Syntax error in archive script, line 3" \
  "$(mri 'CREATE u.a\nADDMOD a.o\nSAVE')"
expect_eq "unterminated line saved" "a.o" "$(members u.a)"
expect_eq "END ends the script" "" "$(mri 'CREATE v.a\nEND\nHELP\nSAVE\n')"
[ ! -e v.a ] || fail "a command after END ran"

# Command errors end a script run from a file with status 9.
status_of() { set +e; printf "$1" | "$BALE" -M >/dev/null 2>err.txt; echo $?; set -e; }
while IFS='|' read -r script message; do
  expect_eq "status of [$script]" 9 "$(status_of "$script")"
  expect_contains "message of [$script]" "$message" "$(cat err.txt)"
done <<'CASES'
DELETE x.o\n|no open output archive
ADDMOD a.o\n|no open output archive
REPLACE a.o\n|no open output archive
LIST\n|no open output archive
SAVE\n|no open output archive
EXTRACT a.o\n|no open archive
ADDLIB lib.a\n|no output archive specified yet
OPEN missing.a\n|Can't open input archive missing.a
OPEN a.o\n|file a.o is not an archive
OPEN truncated.a\nSAVE\n|truncated.a: File truncated
CREATE nodir/x.a\n|Can't open output archive nodir/tmp-x.a
CREATE n.a\nADDMOD missing.o\n|can't open file missing.o
CREATE n.a\nADDLIB missing.a\n|missing.a
OPEN lib.a\nDELETE zz.o\n|can't find module file zz.o
OPEN lib.a\nREPLACE zz.o\n|can't open file zz.o
CASES
expect_eq "no temporary after exit 9" "" "$(leftovers)"
expect_eq "EXTRACT of an unknown name goes on" 0 "$(status_of 'OPEN lib.a\nEXTRACT zz.o\n')"
expect_eq "syntax errors leave the status" 0 "$(status_of 'HELP\n')"

# The temporary is removed by END, by the end of input and by a second
# CREATE; the name in use gets a suffix, and a link planted under the
# temporary name is neither followed nor replaced.
mri 'CREATE t.a\nADDMOD a.o\n'
mri 'CREATE t.a\nCREATE t2.a\nEND\n'
expect_eq "no temporary left" "" "$(leftovers)"
ln -s victim tmp-w.a
out=$(mri 'CREATE w.a\nLIST\nADDMOD b.o\nSAVE\n')
expect_eq "suffixed temporary" "Current open archive is tmp-w.a.1" "$out"
[ ! -e victim ] || fail "the planted link was followed"
[ -L tmp-w.a ] || fail "the planted link was replaced"
expect_eq "saved through the suffixed temporary" "b.o" "$(members w.a)"
rm tmp-w.a

# A save that cannot write the archive (a member that cannot be read)
# leaves the target as it was, removes the temporary and exits 9.
cp lib.a keep.a
mkdir unreadable.o
expect_eq "failed save" 9 "$(status_of 'OPEN keep.a\nADDMOD unreadable.o\nSAVE\n')"
cmp keep.a lib.a || fail "the target changed after a failed save"
expect_eq "no temporary after a failed save" "" "$(leftovers)"

# A rename that fails is reported and ends the run with status 9 too.
mkdir dir.a
expect_eq "failed rename" 9 "$(status_of 'CREATE dir.a\nADDMOD a.o\nSAVE\n')"
expect_contains "failed rename reported" "dir.a" "$(cat err.txt)"
[ -d dir.a ] || fail "the directory was replaced"
expect_eq "no temporary after a failed rename" "" "$(leftovers)"

# Input that cannot be read ends the scanner with status 2.
set +e
"$BALE" -M < . >/dev/null 2>err.txt
status=$?
set -e
expect_eq "unreadable input" 2 "$status"
expect_eq "unreadable input message" "input in flex scanner failed" "$(cat err.txt)"
