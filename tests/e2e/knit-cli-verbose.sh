# "--verbose" prints the chosen emulation's default script between two
# rules: a built-in text, or the "knitscripts/" file beside the programs.
. "$(dirname "$0")/lib.bash"

knit="$KAVO_BIN/knit"
rule="=================================================="
case "$KAVO_SYSTEM" in
  freebsd) builtin="elf32ppc_fbsd elf32ppc"; files="elf32ppcsim" ;;
  openbsd) builtin="elf32ppc"; files="elf32ppclinux elf32ppcsim" ;;
  *) fail "unknown system $KAVO_SYSTEM" ;;
esac

# The text between the two rules, each of which stands between newlines.
script_of() { sed -n "/^$rule\$/,/^$rule\$/p" | sed '1d;$d' | sed '$d'; }

for e in $builtin; do
  "$knit" -m "$e" --verbose > out.txt || fail "$e: --verbose alone should end with status 0"
  grep -qx "using internal linker script:" out.txt || fail "$e: script not built in"
  script=$(script_of < out.txt)
  expect_eq "$e first line" "/* Script for executables with merged relocation sections */" \
    "$(head -1 <<< "$script")"
  expect_contains "$e library directory" "SEARCH_DIR(\"" "$script"
  expect_contains "$e library directory" "/powerpc-$KAVO_SYSTEM/lib\");" "$script"
done

for e in $files; do
  "$knit" -m "$e" --verbose > out.txt || fail "$e: --verbose alone should end with status 0"
  grep -qx "using external linker script:" out.txt || fail "$e: script is no file"
  script_of < out.txt > script.txt
  diff -u "$KAVO_BIN/../lib/knitscripts/$e.xc" script.txt || fail "$e: not the .xc file"
done

# The kind of link chooses the script. The built-in texts are the same as
# the script files of this build, which are made from one template.
last=${files##* }
while IFS='|' read -r options first_line suffix; do
  file="$KAVO_BIN/../lib/knitscripts/$last.$suffix"
  head -1 "$file" | grep -qxF "$first_line" || fail "$file: first line"
  for e in $builtin $files; do
    # shellcheck disable=SC2086
    "$knit" -m "$e" $options --verbose > out.txt || fail "$e $options: status"
    script_of < out.txt > script.txt
    diff -q "$file" script.txt >/dev/null || fail "$e $options: not the .$suffix script"
  done
done <<'CASES'
-Ur|/* Script for -Ur: relocatable link that also builds constructor tables */|xu
-r|/* Script for -r: relocatable link */|xr
-N|/* Script for -N: text and data share pages; data not page aligned */|xbn
-n|/* Script for -n: text and data share pages */|xn
-shared|/* Script for -shared: shared library with merged relocation sections */|xsc
-shared -z nocombreloc|/* Script for -shared -z nocombreloc: shared library */|xs
-z nocombreloc|/* Default linker script, for normal executables */|x
-z combreloc|/* Script for executables with merged relocation sections */|xc
CASES

# A script given with -T is listed as it is, instead of the default one.
printf 'SECTIONS { .text : { *(.text) } }\n' > s.ld
"$knit" -T s.ld --verbose > out.txt || fail "-T --verbose: status"
grep -qx "using external linker script:" out.txt || fail "-T: script is no file"
script_of < out.txt > script.txt
diff -u s.ld script.txt || fail "-T: not the given script"
exit 0
