# Every program of the build answers --version.
. "$(dirname "$0")/lib.bash"

for p in anvil knit strip recast bale ledger; do
  out=$("$KAVO_BIN/$p" --version) || fail "$p --version exited $?"
  [ -n "$out" ] || fail "$p --version printed nothing"
done
expect_contains "anvil names its target" "powerpc-$KAVO_SYSTEM" "$("$KAVO_BIN/anvil" --version)"
