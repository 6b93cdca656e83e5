# strip's handling of the files it rewrites: -p keeps dates, symbolic and
# hard links stay links, -o leaves the input alone, a corrupted input gives
# the library's error and stays unchanged, and bad options print the usage.
. "$(dirname "$0")/lib.bash"
need llvm-mc
need llvm-nm

strip=$KAVO_BIN/strip

printf '\t.text\n\t.globl main\nmain:\n\tblr\nlocal:\n\tnop\n' > a.s
llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj a.s -o a.o
no_symbols() { [ -z "$(llvm-nm "$1" 2>/dev/null)" ] || fail "$2: symbols left"; }

# -p: access and modification times come back.
cp a.o dated.o
touch -a -d '2001-02-03 04:05:06' dated.o
touch -m -d '2002-03-04 05:06:07' dated.o
"$strip" -p dated.o
# Checked before anything reads the file again.
expect_eq "-p: times" "$(date -d '2001-02-03 04:05:06' +%s) $(date -d '2002-03-04 05:06:07' +%s)" \
  "$(stat -c '%X %Y' dated.o)"
no_symbols dated.o "-p"

# A file that cannot be read under -p is reported, the others are still
# stripped, and the run fails.
cp a.o other.o
rc=0
"$strip" -p missing.o other.o 2>err || rc=$?
expect_eq "-p missing: status" 1 "$rc"
expect_eq "-p missing: message" "$strip: missing.o: cannot stat: No such file or directory" "$(cat err)"
no_symbols other.o "-p missing"

# A symbolic link stays a link; the stripped bytes go to its target.
cp a.o real.o
ln -s real.o link.o
"$strip" link.o
[ -L link.o ] || fail "symlink: replaced by a file"
no_symbols real.o "symlink"

# Two hard links keep sharing the stripped contents.
cp a.o one.o
ln one.o two.o
"$strip" one.o
expect_eq "hard link: count" 2 "$(stat -c %h two.o)"
expect_eq "hard link: inode" "$(stat -c %i one.o)" "$(stat -c %i two.o)"
no_symbols two.o "hard link"

# The mode of the file stays.
cp a.o mode.o
chmod 640 mode.o
"$strip" mode.o
expect_eq "mode" 640 "$(stat -c %a mode.o)"

# -o writes the output and leaves the input as it was.
cp a.o input.o
"$strip" -o out.o input.o
cmp -s a.o input.o || fail "-o: input changed"
no_symbols out.o "-o"

# A corrupted input: the library's error, status 1, nothing changed and
# no temporary file left behind.
head -c 100 a.o > cut.o
cp cut.o cut-saved.o
echo 'old output' > gone.out
for args in "cut.o" "-o gone.out cut.o"; do
  rc=0
  # shellcheck disable=SC2086
  "$strip" $args 2>err || rc=$?
  expect_eq "truncated ($args): status" 1 "$rc"
  expect_eq "truncated ($args): message" "$strip: cut.o: File truncated" "$(cat err)"
  cmp -s cut.o cut-saved.o || fail "truncated ($args): input changed"
done
# A failed copy leaves the file under the output's name as it was.
expect_eq "truncated: output" "old output" "$(cat gone.out)"
echo 'not an object' > text.o
rc=0
"$strip" text.o 2>err || rc=$?
expect_eq "junk: status" 1 "$rc"
expect_eq "junk: message" "$strip: text.o: File format not recognized" "$(cat err)"
leftovers=$(ls -A | grep '^st' || true)
expect_eq "temporary files left" "" "$leftovers"

# Bad options and operand counts print the usage on standard error.
targets="elf32-powerpc aixcoff-rs6000 elf32-powerpcle ppcboot elf32-little elf32-big srec symbolsrec tekhex binary ihex"
cat > usage.expected <<USAGE
Usage: $strip <option(s)> in-file(s)
 Removes symbols and sections from files
 The options are:
  -I --input-target=<tarnname>      Assume input file is in format <tarnname>
  -O --output-target=<tarnname>     Create an output file in format <tarnname>
  -F --target=<tarnname>            Set both input and output format to <tarnname>
  -p --preserve-dates              Copy modified/access timestamps to the output
  -R --remove-section=<name>       Remove section <name> from the output
  -s --strip-all                   Remove all symbol and relocation information
  -g -S -d --strip-debug           Remove all debugging symbols
     --strip-unneeded              Remove all symbols not needed by relocations
  -N --strip-symbol=<name>         Do not copy symbol <name>
  -K --keep-symbol=<name>          Only copy symbol <name>
  -x --discard-all                 Remove all non-global symbols
  -X --discard-locals              Remove any compiler-generated symbols
  -v --verbose                     List all object files modified
  -V --version                     Display this program's version number
  -h --help                        Display this output
     --info                        List object formats & architectures supported
  -o <file>                        Place stripped output into <file>
$strip: supported targets: $targets
USAGE
for args in "" "-o out.o a.o other.o" "-Q a.o" "--no-such-option a.o"; do
  rc=0
  # shellcheck disable=SC2086
  "$strip" $args >out 2>err || rc=$?
  expect_eq "usage ($args): status" 1 "$rc"
  expect_eq "usage ($args): stdout" "" "$(cat out)"
  # The option scanner names the bad option on the line before the usage.
  tail -n "$(wc -l < usage.expected)" err | cmp -s - usage.expected \
    || fail "usage ($args): $(diff <(tail -n "$(wc -l < usage.expected)" err) usage.expected)"
done
"$strip" --help > help.out
head -n "$(wc -l < usage.expected)" help.out | cmp -s - usage.expected || fail "--help text differs"
expect_contains "--version" "Kavo strip" "$("$strip" --version)"

# --info: the target list, then tables whose runs of targets fit the screen.
COLUMNS=40 "$strip" --info > info.out
expect_contains "--info: heading" "TARN header file version" "$(head -n 1 info.out)"
expect_contains "--info: list" "elf32-powerpc
 (header big endian, data big endian)
  powerpc:common" "$(cat info.out)"
# Each target lists only the machines its own slot accepts: no rs6000
# under the PowerPC ELF vectors or the boot image, as a copy refuses them.
expect_eq "--info: PowerPC-only targets" "elf32-powerpc: powerpc:common
elf32-powerpcle: powerpc:common
ppcboot: powerpc:common" "$(awk '/^[a-z]/ {t = $1} /^  [a-z]/ && (t == "elf32-powerpc" || t == "elf32-powerpcle" || t == "ppcboot") {print t ": " $1}' info.out)"
awk '/^               [a-z]/ && length($0) >= 40 {bad = 1} END {exit bad}' info.out \
  || fail "--info: a run wider than COLUMNS"
expect_eq "--info: runs" 6 "$(grep -c '^               [a-z]' info.out)"
echo ok
