# The linker's command line before a link starts: the emulation choice,
# option spellings, the fatal option errors and the option conflicts.
. "$(dirname "$0")/lib.bash"

knit="$KAVO_BIN/knit"
case "$KAVO_SYSTEM" in
  freebsd) emulations="elf32ppc_fbsd elf32ppc elf32ppcsim" ;;
  openbsd) emulations="elf32ppc elf32ppclinux elf32ppcsim" ;;
  *) fail "unknown system $KAVO_SYSTEM" ;;
esac

# fails OPTIONS EXPECTED-STDERR: the run ends with status 1 and says exactly that.
fails() {
  local status=0
  # shellcheck disable=SC2086
  "$knit" $1 > out.txt 2> err.txt || status=$?
  expect_eq "[$1] status" 1 "$status"
  expect_eq "[$1] message" "$2" "$(sed "s|$knit|knit|g" err.txt)"
}

# The first line of the default script "--verbose" prints.
script_line() {
  # shellcheck disable=SC2086
  "$knit" $1 --verbose > out.txt 2> err.txt || fail "[$1] --verbose: status"
  sed -n '/^==========/{n;p;q}' out.txt
}

: > x.o
fails "" "knit: no input files"

# reaches_link OPTIONS: the options are taken and the link starts; the output
# named as an input is refused there, before anything is written.
reaches_link() {
  fails "-o x.o $1" "knit: input file \`x.o' is the same as output file"
  if [ ! -f x.o ] || [ -s x.o ]; then fail "[$1] the input that is the output was changed"; fi
}
reaches_link "x.o"

# Emulations: the last -m wins, "weft" is dropped, unknown ones are fatal,
# and "-mri-script" or "-mpc860c0" with one dash name emulations.
fails "-m foo" "knit: unrecognised emulation mode: foo
Supported emulations: $emulations"
fails "-m weftfoo" "knit: unrecognised emulation mode: foo
Supported emulations: $emulations"
fails "-mri-script x.o" "knit: unrecognised emulation mode: ri-script
Supported emulations: $emulations"
fails "-mpc860c0" "knit: unrecognised emulation mode: pc860c0
Supported emulations: $emulations"
fails "-v -m" "knit: missing argument to -m"
"$knit" -m foo -m weftelf32ppcsim -v > /dev/null || fail "the last -m should win"
"$knit" -melf32ppc -mips3 -m486 -v > /dev/null || fail "-mips3 and -m486 name no emulation"
KNITEMULATION=foo "$knit" -m elf32ppc -v > /dev/null || fail "-m should win over KNITEMULATION"
KNITEMULATION=bar fails "-v" "knit: unrecognised emulation mode: bar
Supported emulations: $emulations"

# Unknown and ambiguous options.
fails "--foo x.o" "knit: unrecognized option '--foo'
knit: use the --help option for usage information"
fails "--no-w x.o" "knit: unrecognized option '--no-w'
knit: use the --help option for usage information"
fails "x.o -o" "knit: unrecognized option '-o'
knit: use the --help option for usage information"
fails "-rfoo x.o" "knit: bad -rpath option"

# Spellings: one or two dashes, abbreviations, and the two-dash-only names.
plain="/* Script for executables with merged relocation sections */"
relocatable="/* Script for -r: relocatable link */"
omagic="/* Script for -N: text and data share pages; data not page aligned */"
shared="/* Script for -shared: shared library with merged relocation sections */"
while IFS='|' read -r options expected; do
  expect_eq "[$options] script" "$expected" "$(script_line "$options")"
done <<CASES
-r|$relocatable
-i|$relocatable
--relocateable|$relocatable
-relocateable|$relocatable
--reloc|$relocatable
-reloc|$relocatable
--omagic|$omagic
--omag|$omagic
-N|$omagic
-omagic|$plain
-N --no-omagic|$plain
-shared|$shared
--shared|$shared
-Bshareable|$shared
-G|$shared
-G 8|$plain
-G 0x10|$plain
CASES

# Fatal option arguments.
fails "--mpc860c0=11 x.o" 'knit: invalid argument to option "mpc860c0"'
fails "--mpc860c0=x x.o" 'knit: invalid argument to option "mpc860c0"'
fails "--mpc860c0= x.o" 'knit: invalid argument to option "mpc860c0"'
fails "-Ttext 10g x.o" "knit: invalid hex number \`10g'"
fails "--section-start .text x.o" 'knit: invalid argument to option "--section-start"'
fails "--section-start =100 x.o" 'knit: missing argument(s) to option "--section-start"'
fails "--section-start .text= x.o" 'knit: missing argument(s) to option "--section-start"'
fails "-G 1x x.o" "knit: invalid number \`1x'"
fails "-a foo x.o" "knit: unrecognized -a option \`foo'"
fails "-assert foo x.o" "knit: unrecognized -assert option \`foo'"
fails "--demangle=nosuchstyle x.o" "knit: unknown demangling style \`nosuchstyle'"
fails "--start-group x.o --start-group" "knit: may not nest groups (--help for usage)"
fails "--end-group x.o" "knit: group ended before it began (--help for usage)"
reaches_link "-( x.o"
reaches_link "-a archive -assert pure-text -Ttext 0x1000 --section-start .data=2000 x.o"

# Option conflicts, in the order they are checked.
fails "-r --gc-sections --relax -shared x.o" "knit: --gc-sections and -r may not be used together"
fails "-r --mpc860c0 x.o" "knit: -r and --mpc860c0 may not be used together"
fails "-r --mpc860c0=3 --relax x.o" "knit: -r and --mpc860c0 may not be used together"
fails "-r --relax x.o" "knit: --relax and -r may not be used together"
fails "-Ur --relax x.o" "knit: --relax and -r may not be used together"
fails "-r -shared x.o" "knit: -r and -shared may not be used together"
fails "--task-link foo -shared x.o" "knit: -r and -shared may not be used together"
fails "-F lib.so x.o" "knit: -F may not be used without -shared"
fails "-f lib.so x.o" "knit: -f may not be used without -shared"
reaches_link "-shared -F lib.so -f aux.so x.o"

# Options that read scripts or take arguments and let a version-only run end well.
printf 'V1 { global: foo; local: *; };\n' > v.map
"$knit" --defsym a=1 --version-script v.map --demangle=kavo-v3 -z now -Bgroup -v > /dev/null ||
  fail "options without inputs after -v should end with status 0"
fails "--defsym a x.o" "knit:--defsym a: parse error"
fails "--defsym b=1 --defsym c=+ x.o" "knit:--defsym c=+: parse error"
printf 'LOAD x.o\n' > m.mri
reaches_link "-c m.mri"

# "--version" ends before any input is read; "-v" goes on to the link.
"$knit" --version nosuch.o > /dev/null || fail "--version should end with status 0"
reaches_link "-v x.o"
exit 0
