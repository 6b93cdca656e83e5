# The script files of the emulations without built-in scripts lie beside
# the programs, eight kinds each, with the system's own library directory;
# an expression of a script prints in the map however deep it nests.
. "$(dirname "$0")/lib.bash"

dir="$KAVO_BIN/../lib/knitscripts"
case "$KAVO_SYSTEM" in
  freebsd) emulations="elf32ppcsim" ;;
  openbsd) emulations="elf32ppclinux elf32ppcsim" ;;
  *) fail "unknown system $KAVO_SYSTEM" ;;
esac

for e in $emulations; do
  for suffix in x xbn xn xr xs xsc xc xu; do
    f="$dir/$e.$suffix"
    [ -f "$f" ] || fail "missing $f"
    head -1 "$f" | grep -q '^/\* .* \*/$' || fail "$f: first line names no kind of link"
  done
  expect_contains "$e.x searches the system's library" \
    "SEARCH_DIR(\"" "$(cat "$dir/$e.x")"
  expect_contains "$e.x library directory" "/powerpc-$KAVO_SYSTEM/lib\")" "$(cat "$dir/$e.x")"
  grep -q SEARCH_DIR "$dir/$e.xr" && fail "$e.xr: a relocatable link searches no directory"
  grep -q 'SORT(CONSTRUCTORS)' "$dir/$e.xu" || fail "$e.xu: no SORT(CONSTRUCTORS)"
  grep -q 'SORT(CONSTRUCTORS)' "$dir/$e.xr" && fail "$e.xr: SORT(CONSTRUCTORS)"
  grep -q '\.rel\.dyn' "$dir/$e.xc" || fail "$e.xc: relocations not merged"
done
# A script expression that links prints in the map, however deep it nests:
# 3,000 conditionals in the then parts, of which folding reads only the
# first.
printf '\t.text\n\t.globl _start\n_start:\tblr\n' > start.s
"$KAVO_BIN/anvil" -o start.o start.s
{
  printf 'SECTIONS {\n  v = %s1%s;\n' "$(printf 'x ? %.0s' $(seq 3000))" \
    "$(printf ' : 2%.0s' $(seq 3000))"
  printf '  . = 0x10000000;\n  .text : { *(.text) }\n  .data : { *(.data) }\n}\n'
} > tern.ld
"$KAVO_BIN/knit" --defsym x=0 -M -T tern.ld -o tern start.o > tern.map
expect_eq "conditionals printed" 3000 "$(grep -o 'x?' tern.map | wc -l)"
expect_contains "value and end of the expression" "0x00000002                v = x?x?" \
  "$(cat tern.map)"
expect_contains "end of the expression" "?0x1:0x2:0x2" "$(cat tern.map)"
exit 0
