# The script files of the emulations without built-in scripts lie beside
# the programs, eight kinds each, with the system's own library directory.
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
exit 0
