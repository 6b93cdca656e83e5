# The assembler's exit status and whether it keeps its object: a clean run,
# one error, -Z with an error, --fatal-warnings and -W.
. "$(dirname "$0")/lib.bash"

anvil=$KAVO_BIN/anvil

printf 'start:\n' > clean.s
printf 'start:\n.bogus\n' > error.s
# Junk where a statement cannot start is a warning.
printf 'start:\n@junk\n' > warning.s

run() {  # OUTPUT SOURCE [OPTIONS...]; sets rc and err
  local output=$1 source=$2
  shift 2
  rc=0
  "$anvil" "$@" -o "$output" "$source" 2>err || rc=$?
}

run clean.o clean.s
expect_eq "clean: status" 0 "$rc"
expect_eq "clean: messages" "" "$(cat err)"
[ -s clean.o ] || fail "clean: no object"
if command -v llvm-readelf >/dev/null; then
  llvm-readelf -h clean.o >/dev/null || fail "clean: not an ELF object"
fi

run error.o error.s
expect_eq "error: status" 1 "$rc"
[ ! -e error.o ] || fail "error: object kept"

run kept.o error.s -Z
expect_eq "-Z: status" 1 "$rc"
[ -s kept.o ] || fail "-Z: object not kept"

run fatal.o warning.s --fatal-warnings
expect_eq "--fatal-warnings: status" 1 "$rc"
expect_contains "--fatal-warnings" "Error: 1 warnings, treating warnings as errors" "$(cat err)"
[ ! -e fatal.o ] || fail "--fatal-warnings: object kept"

run quiet.o warning.s -W
expect_eq "-W: status" 0 "$rc"
expect_eq "-W: messages" "" "$(cat err)"
[ -s quiet.o ] || fail "-W: no object"

# -W then --fatal-warnings: the warning counts again and fails the run.
run late.o warning.s -W --fatal-warnings
expect_eq "-W --fatal-warnings: status" 1 "$rc"
