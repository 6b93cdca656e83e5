# The assembler's command line and messages: the exact help and version
# texts, option errors, and messages that name the right file and line, also
# inside included files and on standard input.
. "$(dirname "$0")/lib.bash"

anvil=$KAVO_BIN/anvil
version=$(sed -n 's/^set(KAVO_VERSION "\([^"]*\)".*/\1/p' "$KAVO_SRC/CMakeLists.txt")

out=$("$anvil" --version) || fail "--version exited $?"
expect_eq "--version" "Kavo assembler $version
This assembler was configured for a target of \`powerpc-$KAVO_SYSTEM'." "$out"

help_texts=(
  $'Options:\n  -a[sub-option...]\t  turn on listings\n                      \t  Sub-options [default hls]:\n                      \t  c      omit false conditionals\n                      \t  d      omit debugging directives\n                      \t  h      include high-level source\n                      \t  l      include assembly\n                      \t  m      include macro expansions\n                      \t  n      omit forms processing\n                      \t  s      include symbols\n                      \t  =FILE  list to FILE (must be last sub-option)\n'
  $'  -D                      produce assembler debugging messages\n'
  $'  --defsym SYM=VAL        define symbol SYM to given value\n'
  $'  -f                      skip whitespace and comment preprocessing\n'
  $'  --gstabs                generate stabs debugging information\n'
  $'  --gdwarf2               generate DWARF2 debugging information\n'
  $'  --help                  show this message and exit\n'
  $'  --target-help           show target specific options\n'
  $'  -I DIR                  add DIR to search list for .include directives\n'
  $'  -J                      don\'t warn about signed overflow\n'
  $'  -K                      warn when differences altered for long displacements\n'
  $'  -L,--keep-locals        keep local symbols (e.g. starting with `L\')\n'
  $'  -M,--mri                assemble in MRI compatibility mode\n'
  $'  --MD FILE               write dependency information in FILE (default none)\n'
  $'  -nocpp                  ignored\n'
  $'  -o OBJFILE              name the object-file output OBJFILE (default a.out)\n'
  $'  -R                      fold data section into text section\n'
  $'  --statistics            print various measured statistics from execution\n'
  $'  --strip-local-absolute  strip local absolute symbols\n'
  $'  --traditional-format    Use same format as native assembler when possible\n'
  $'  --version               print assembler version number and exit\n'
  $'  -W  --no-warn           suppress warnings\n'
  $'  --warn                  don\'t suppress warnings\n'
  $'  --fatal-warnings        treat warnings as errors\n'
  $'  --itbl INSTTBL          extend instruction set to include instructions\n                          matching the specifications defined in file INSTTBL\n'
  $'  -w                      ignored\n'
  $'  -X                      ignored\n'
  $'  -Z                      generate object file even after errors\n'
  $'  --listing-lhs-width     set the width in words of the output data column of\n                          the listing\n'
  $'  --listing-lhs-width2    set the width in words of the continuation lines\n                          of the output data column; ignored if smaller than\n                          the width of the first line\n'
  $'  --listing-rhs-width     set the max width in characters of the lines from\n                          the source file\n'
  $'  --listing-cont-lines    set the maximum number of continuation lines used\n                          for the output data column of the listing\n'
  $'PowerPC options:\n-u\t\t\tignored\n-mpwrx, -mpwr2\t\tgenerate code for POWER/2 (RIOS2)\n-mpwr\t\t\tgenerate code for POWER (RIOS1)\n-m601\t\t\tgenerate code for PowerPC 601\n-mppc, -mppc32, -m603, -m604\n\t\t\tgenerate code for PowerPC 603/604\n-m403, -m405            generate code for PowerPC 403/405\n-m7400, -m7410, -m7450, -m7455\n\t\t\tgenerate code For PowerPC 7400/7410/7450/7455\n-mppc64, -m620\t\tgenerate code for PowerPC 620/625/630\n-mppc64bridge\t\tgenerate code for PowerPC 64, including bridge insns\n-mbooke64\t\tgenerate code for 64-bit PowerPC BookE\n-mbooke, mbooke32\tgenerate code for 32-bit PowerPC BookE\n-mpower4\t\tgenerate code for Power4 architecture\n-maltivec\t\tgenerate code for AltiVec\n-mcom\t\t\tgenerate code Power/PowerPC common instructions\n-many\t\t\tgenerate code for any architecture (PWR/PWRX/PPC)\n-mregnames\t\tAllow symbolic names for registers\n-mno-regnames\t\tDo not allow symbolic names for registers\n'
  $'-me500, -me500x2\tgenerate code for Motorola e500 core complex\n-mspe\t\t\tgenerate code for Motorola SPE instructions\n'
  $'-mrelocatable\t\tsupport for Quillon\'s -mrelocatble option\n-mrelocatable-lib\tsupport for Quillon\'s -mrelocatble-lib option\n-memb\t\t\tset PPC_EMB bit in ELF flags\n-mlittle, -mlittle-endian\n\t\t\tgenerate code for a little endian machine\n-mbig, -mbig-endian\tgenerate code for a big endian machine\n-msolaris\t\tgenerate code for Solaris\n-mno-solaris\t\tdo not generate code for Solaris\n-V\t\t\tprint assembler version number\n-Qy, -Qn\t\tignored\n'
)
expected=$(printf 'Usage: %s [option...] [asmfile...]\n' "$anvil"; printf '%s' "${help_texts[@]}"; printf '\n')
out=$("$anvil" --help) || fail "--help exited $?"
expect_eq "--help" "$expected" "$out"
out=$("$anvil" --target-help) || fail "--target-help exited $?"
expect_contains "--target-help" "PowerPC options:" "${out%%$'\n'*}"

# Option errors stop before any input is read, with the heading alone.
check_fatal() {  # WHAT EXPECTED-STDERR ARGS...
  local what=$1 want=$2
  shift 2
  local rc=0
  "$anvil" "$@" 2>err </dev/null || rc=$?
  expect_eq "$what: status" 1 "$rc"
  expect_eq "$what: message" "$want" "$(cat err)"
}
check_fatal "-ax" $'Assembler messages:\nFatal error: invalid listing option `x\'' -ax
check_fatal "defsym" $'Assembler messages:\nFatal error: bad defsym; format is --defsym name=value' --defsym X
check_fatal "output on stdout" $'Assembler messages:\nFatal error: can\'t open a tarn on stdout -' -o -
check_fatal "emulation" $'Assembler messages:\nFatal error: emulations not handled in this configuration' --emulation=x

# "-k" and "--keep" abbreviate the doubled keep-locals row and are refused.
for opt in -k --keep; do
  rc=0
  "$anvil" $opt </dev/null 2>err || rc=$?
  expect_eq "$opt status" 1 "$rc"
  expect_contains "$opt" "is ambiguous" "$(cat err)"
done

# The heading names the file once; each message its own file and line. An
# included file's messages name it and its lines; the outer file's count goes
# on after the include.
printf '\n.bogus1\n.include "inc.s"\n\n.bogus5\n' > main.s
printf '\n\n.bogus_inc\n' > inc.s
rc=0
"$anvil" -o main.o main.s 2>err || rc=$?
expect_eq "errors: status" 1 "$rc"
msgs=$(grep -v "can't close\|^: \|^main.o: " err)
expect_eq "heading" "main.s: Assembler messages:" "$(head -n1 <<<"$msgs")"
expect_contains "outer line" "main.s:2: Error: unknown pseudo-op: \`.bogus1'" "$msgs"
expect_contains "included line" "inc.s:3: Error: unknown pseudo-op: \`.bogus_inc'" "$msgs"
expect_contains "line after include" "main.s:5: Error: unknown pseudo-op: \`.bogus5'" "$msgs"
[ ! -e main.o ] || fail "an object was left after errors"

# "-I" directories are searched for included files.
mkdir -p sub
printf '.bogus_sub\n' > sub/found.s
printf '.include "found.s"\n' > search.s
rc=0
"$anvil" -I sub -o search.o search.s 2>err || rc=$?
expect_contains "-I" "found.s:1: Error: unknown pseudo-op: \`.bogus_sub'" "$(cat err)"

# Standard input, with no operand or with a lone "-".
for args in "" "-"; do
  rc=0
  printf '.bogus\n' | "$anvil" -o stdin.o $args 2>err || rc=$?
  expect_eq "stdin [$args] status" 1 "$rc"
  expect_contains "stdin [$args]" "{standard input}:1: Error: unknown pseudo-op: \`.bogus'" "$(cat err)"
done

# A missing source is an error naming it; the run goes on with the next one.
rc=0
"$anvil" -o two.o missing.s main.s 2>err || rc=$?
expect_eq "missing: status" 1 "$rc"
expect_contains "missing" "Error: can't open missing.s for reading" "$(cat err)"
expect_contains "missing: reason" "missing.s: No such file or directory" "$(cat err)"
expect_contains "missing: next file" "main.s:2: Error" "$(cat err)"


# A macro expansion reports the position of the line that called it, also
# when the call stands in an included file; the lines after it count on.
printf '.macro bad arg\n.long \\arg\n.bogus_in_macro\n.endm\n\nbad 1\n.include "callinc.s"\n.bogus8\n' > macro.s
printf '\n\nbad 2\n' > callinc.s
rc=0
"$anvil" -o macro.o macro.s 2>err || rc=$?
expect_eq "macro: status" 1 "$rc"
msgs=$(cat err)
expect_contains "macro call" "macro.s:6: Error: unknown pseudo-op: \`.bogus_in_macro'" "$msgs"
expect_contains "macro call in include" "callinc.s:3: Error: unknown pseudo-op: \`.bogus_in_macro'" "$msgs"
expect_contains "line after macro" "macro.s:8: Error: unknown pseudo-op: \`.bogus8'" "$msgs"

# A fatal error during assembly deletes the object it had begun.
printf 'start:\n.abort\n' > abort.s
rc=0
"$anvil" -o abort.o abort.s 2>err || rc=$?
expect_eq "fatal: status" 1 "$rc"
expect_contains "fatal" "abort.s:2: Fatal error: .abort detected." "$(cat err)"
[ ! -e abort.o ] || fail "fatal: object left behind"

# An output that cannot be created is reported with the system's reason.
rc=0
"$anvil" -o no/such/dir/x.o main.s 2>err || rc=$?
expect_eq "create: status" 1 "$rc"
expect_contains "create" "FATAL: can't create no/such/dir/x.o: No such file or directory" "$(cat err)"

# message NAME STATUS EXPECTED SOURCE [OPTION...]: anvil on NAME.s, which
# holds SOURCE, exits with STATUS and says EXPECTED, no more, no less.
message() {
  local name=$1 status=$2 want=$3 rc=0
  printf '%s' "$4" > "$name.s"
  shift 4
  "$anvil" "$@" -o "$name.o" "$name.s" 2>err >/dev/null || rc=$?
  expect_eq "$name: status" "$status" "$rc"
  expect_eq "$name: messages" "$want" "$(cat err)"
}
# Relocation suffixes of the embedded ABI that the object format lacks,
# named as written.
for suffix in mrkref bitfld relsect relsect@ha; do
  message "${suffix/@/-}" 1 "${suffix/@/-}.s: Assembler messages:
${suffix/@/-}.s:2: Error: @$suffix relocation not supported by object file format" $'nop\nli 3,x@'"$suffix"$'\n'
done
# Target option letters with an argument they do not take.
for option in -Kfoo -bx -lx; do
  message "option$option" 1 "$anvil: unrecognized option \`$option'" $'nop\n' "$option"
done
# A listing file that cannot be written gives the system's reason; one cut
# short fails the run.
message list-open 0 "list-open.s: Assembler messages:
list-open.s:1: can't open list file: no/such/dir/x.lst: No such file or directory" $'nop\n' -al=no/such/dir/x.lst
message list-close 1 "list-close.s: Assembler messages:
list-close.s:1: error closing list file: /dev/full: No space left on device" $'nop\n' -al=/dev/full
# The scrubber reads ahead of the reader: what it finds at the end of the
# input belongs to the file's last line, also past its first block.
message eof-line 0 "eof-line.s: Assembler messages:
eof-line.s:2: Warning: end of file not at end of a line; newline inserted" $'nop\n.long 1'
message eof-comment 0 "eof-comment.s: Assembler messages:
eof-comment.s:3: Warning: end of file in multiline comment" $'nop\n/* open\n\n'
message eof-string 0 "eof-string.s: Assembler messages:
eof-string.s:2: Warning: end of file in string; inserted '\"'" $'nop\n.ascii "abc'
message eof-blocks 0 "eof-blocks.s: Assembler messages:
eof-blocks.s:10001: Warning: end of file not at end of a line; newline inserted" \
  "$(printf 'nop\n%.0s' {1..10000})"$'\n.long 1'
