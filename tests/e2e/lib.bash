# Shared helpers of the scenario tests. Each scenario sources this file,
# works in its own fresh directory and fails at the first broken check.
set -euo pipefail

: "${KAVO_BIN:?}" "${KAVO_WORK:?}"
rm -rf "$KAVO_WORK"
mkdir -p "$KAVO_WORK"
cd "$KAVO_WORK"

# Debian's pyelftools lives with the system interpreter.
PYTHON=/usr/bin/python3

fail() { echo "FAIL: $*" >&2; exit 1; }

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"
}

# expect_contains WHAT NEEDLE HAYSTACK
expect_contains() {
  case "$3" in *"$2"*) ;; *) fail "$1: [$2] not in [$3]";; esac
}

need() {
  command -v "$1" >/dev/null || { echo "skipped: $1 missing"; exit 77; }
}

# expect_clean_dump WHAT FILE: llvm's ELF dumper reads all of FILE and
# prints no warning.
expect_clean_dump() {
  expect_eq "$1: warnings of the full dump" "" "$(llvm-readelf --all "$2" 2>&1 >/dev/null)"
}

# signal_at_temporary SIGNAL PID DIR: sends SIGNAL to the process PID once a
# tool's temporary "stXXXXXX" exists in DIR (within 30 seconds).
signal_at_temporary() {
  local tries=0
  until compgen -G "$3/st??????" > /dev/null; do
    tries=$((tries + 1))
    [ $tries -lt 3000 ] || { kill "$2"; fail "no temporary appeared in $3"; }
    sleep 0.01
  done
  kill -s "$1" "$2"
}
