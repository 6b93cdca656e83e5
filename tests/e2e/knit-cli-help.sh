# The linker's help and version texts: the option table laid out in
# columns, each emulation's own option lines, and the three version forms.
. "$(dirname "$0")/lib.bash"

knit="$KAVO_BIN/knit"
golden="$KAVO_SRC/tests/e2e/golden/knit"

# The program name is argv[0]; the target list belongs to the object-file
# library and is checked on its own.
"$knit" --help > help.out
sed "s|$knit|knit|g" help.out | grep -v '^knit: supported targets:' > help.txt
diff -u "$golden/help-$KAVO_SYSTEM.txt" help.txt || fail "--help differs from the golden text"
expect_contains "--help target list" "$knit: supported targets: elf32-powerpc" "$(cat help.out)"

"$knit" --version > version.txt || fail "--version should end with status 0"
diff -u "$golden/version.txt" version.txt || fail "--version differs from the golden text"

case "$KAVO_SYSTEM" in
  freebsd) emulations="elf32ppc_fbsd elf32ppc elf32ppcsim" ;;
  openbsd) emulations="elf32ppc elf32ppclinux elf32ppcsim" ;;
  *) fail "unknown system $KAVO_SYSTEM" ;;
esac
listed=$(for e in $emulations; do printf '   %s\n' "$e"; done)

# -v and -V with no input print and end with status 0; -v prints one line.
out=$("$knit" -v) || fail "-v without inputs should end with status 0"
expect_eq "-v" "$(head -1 version.txt)" "$out"
out=$("$knit" -V) || fail "-V without inputs should end with status 0"
expect_eq "-V" "$(head -1 version.txt)
  Supported emulations:
$listed" "$out"

# --target-help lists every emulation's options, each under its name.
out=$("$knit" --target-help) || fail "--target-help should end with status 0"
for e in $emulations; do
  expect_contains "--target-help $e" "$e: 
  -Bgroup		Selects group name lookup rules for DSO" "$out"
done
expect_eq "--target-help -z now lines" "$(echo "$emulations" | wc -w)" \
  "$(grep -c '^  -z now		Mark object non-lazy runtime binding$' <<< "$out")"
exit 0
