# Editing the member list: replace and insert with positions, "u", quick
# append, move, delete with counts, truncated and full-path names, archives
# from llvm-ar, and how the new archive replaces the old one.
. "$(dirname "$0")/lib.bash"
need llvm-ar
BALE=$KAVO_BIN/bale

members() { "$BALE" t "$1" | tr '\n' ' ' | sed 's/ $//'; }
for f in a b c d e; do echo "$f-1" > $f.o; done

"$BALE" r lib.a a.o b.o c.o
expect_eq "r creates" "a.o b.o c.o" "$(members lib.a)"
echo b-2 > b.o
"$BALE" r lib.a b.o d.o
expect_eq "replaced keeps its place, new goes last" "a.o b.o c.o d.o" "$(members lib.a)"
expect_eq "replaced contents" "b-2" "$("$BALE" p lib.a b.o)"
"$BALE" rb b.o lib.a e.o
expect_eq "rb: new before" "a.o e.o b.o c.o d.o" "$(members lib.a)"
"$BALE" ra e.o lib.a d.o
expect_eq "ra: replaced moves after" "a.o e.o d.o b.o c.o" "$(members lib.a)"
echo z > z.o
"$BALE" ri nothere.o lib.a z.o
expect_eq "ri without that member: at the end" "a.o e.o d.o b.o c.o z.o" "$(members lib.a)"
expect_eq "verbose replace and append" "r - a.o;a - new.o;" \
  "$(echo n > new.o; "$BALE" rv lib.a a.o new.o | tr '\n' ';')"
"$BALE" d lib.a new.o

# "u": only a file newer than its member replaces it; no rewrite otherwise.
touch -d '2001-01-01' c.o
before=$(stat -c %i lib.a)
"$BALE" ru lib.a c.o
expect_eq "ru with an older file leaves the archive" "$before" "$(stat -c %i lib.a)"
echo c-2 > c.o
touch -d '2030-01-01' c.o
mv z.o z.saved
"$BALE" ru lib.a c.o z.o
mv z.saved z.o
expect_eq "ru with a newer file" "c-2" "$("$BALE" p lib.a c.o)"
expect_eq "ru skips a member whose file is missing" "a.o e.o d.o b.o c.o z.o" "$(members lib.a)"

"$BALE" q lib.a a.o
expect_eq "q appends a second a.o" "a.o e.o d.o b.o c.o z.o a.o" "$(members lib.a)"
"$BALE" qs lib.a z.o
expect_eq "qs replaces" "a.o e.o d.o b.o c.o z.o a.o" "$(members lib.a)"
"$BALE" r lib.a b.o b.o
expect_eq "a file named twice" "a.o e.o d.o b.o c.o z.o a.o b.o" "$(members lib.a)"

"$BALE" dN 2 lib.a B.O
expect_eq "dN 2" "a.o e.o d.o b.o c.o z.o a.o" "$(members lib.a)"
"$BALE" d lib.a a.o
expect_eq "d takes the first only" "e.o d.o b.o c.o z.o a.o" "$(members lib.a)"
expect_eq "dv" "d - z.o;No member named \`zz.o';" "$("$BALE" dv lib.a z.o zz.o | tr '\n' ';')"

"$BALE" m lib.a e.o
expect_eq "m to the end" "d.o b.o c.o a.o e.o" "$(members lib.a)"
"$BALE" mb d.o lib.a a.o e.o
expect_eq "mb" "a.o e.o d.o b.o c.o" "$(members lib.a)"
expect_eq "ma verbose" "m - a.o;" "$("$BALE" mva c.o lib.a a.o | tr '\n' ';')"
expect_eq "ma" "e.o d.o b.o c.o a.o" "$(members lib.a)"

# "f" truncates names to the format's fifteen characters, "P" matches
# with the path.
echo long > a_very_long_member_name.o
"$BALE" rf short.a a_very_long_member_name.o
expect_eq "f" "a_very_long_mem" "$(members short.a)"
"$BALE" rf short.a a_very_long_member_name.o
expect_eq "f matches the truncated name" "a_very_long_mem" "$(members short.a)"
"$BALE" r long.a a_very_long_member_name.o
expect_eq "without f the long-name table" "a_very_long_member_name.o" "$(llvm-ar t long.a)"
mkdir -p dir && echo in-dir > dir/a.o
"$BALE" r lib.a dir/a.o
expect_eq "path dropped" "in-dir" "$("$BALE" p lib.a a.o)"
expect_eq "P compares the path" "" "$("$BALE" tP lib.a dir/a.o 2>/dev/null)"

# Archives from llvm-ar.
llvm-ar rc theirs.a a.o b.o c.o
"$BALE" d theirs.a b.o
"$BALE" ma a.o theirs.a c.o
expect_eq "edited llvm-ar archive" "a.o c.o" "$(llvm-ar t theirs.a | tr '\n' ' ' | sed 's/ $//')"
expect_eq "its contents" "c-2" "$(llvm-ar p theirs.a c.o)"

# The new archive is written beside the old one and renamed over it: a
# failed write leaves the old archive and no temporary file.
mkdir -p sub adir
cp lib.a sub/lib.a
rc=0; "$BALE" r sub/lib.a adir 2> err || rc=$?
expect_eq "failed write: status" 1 "$rc"
expect_eq "failed write: message" "$BALE: sub/lib.a: Is a directory" "$(cat err)"
cmp -s lib.a sub/lib.a || fail "failed write changed the archive"
expect_eq "no temporary left" "lib.a" "$(ls sub)"
ls st?????? > /dev/null 2>&1 && fail "temporary left in the current directory"
rc=0; "$BALE" r fresh.a no-such-file.o 2> err || rc=$?
expect_eq "missing file: status" 1 "$rc"
expect_eq "missing file: message" "$BALE: no-such-file.o: No such file or directory" "$(cat err)"
[ ! -e fresh.a ] || fail "the archive made for the failed run stays"

# A symbolic link stays a link, a second hard link sees the new archive,
# and the archive's mode is kept.
chmod 640 sub/lib.a
ln -s lib.a sub/link.a
ln sub/lib.a hard.a
"$BALE" r sub/link.a e.o
[ -L sub/link.a ] || fail "the link was replaced"
expect_eq "through the link" "e-1" "$("$BALE" p sub/lib.a e.o)"
expect_eq "hard link sees it" "e-1" "$("$BALE" p hard.a e.o)"
expect_eq "mode kept" "640" "$(stat -c %a sub/lib.a)"
rm hard.a
before=$(stat -c %i sub/lib.a)
"$BALE" d sub/lib.a e.o
[ "$before" != "$(stat -c %i sub/lib.a)" ] || fail "a single link was not renamed over"
expect_eq "mode kept after rename" "640" "$(stat -c %a sub/lib.a)"
