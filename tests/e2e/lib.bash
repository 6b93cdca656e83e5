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

# aix_real_objects DIR FLAGS...: Lua 5.4's and zlib's sources compiled for
# AIX by clang with its own assembler and FLAGS, into DIR/lua (every source
# but luac.c) and DIR/zlib; a second call with the same DIR and FLAGS finds
# them made. AIX's headers are not here: the C library's stand in, with
# -nostdinc, and -w quiets the builtins they declare with other types.
# Skips the test without clang's AIX target, the C library or the sources.
aix_real_objects() {
  local dir=$1
  shift
  [ "$(cat "$dir/flags" 2>/dev/null)" != "$*" ] || return 0
  need clang
  need apt-get
  local clib lua zlib
  clib=$("$KAVO_SRC/scripts/clib" "$KAVO_BIN") || { echo "skipped: no C library"; exit 77; }
  lua=$("$KAVO_SRC/scripts/fetch-source" lua5.4) || { echo "skipped: no Lua sources"; exit 77; }
  zlib=$("$KAVO_SRC/scripts/fetch-source" zlib) || { echo "skipped: no zlib sources"; exit 77; }
  rm -rf "$dir"
  mkdir -p "$dir/lua" "$dir/zlib"
  echo 'int aix;' > "$dir/probe.c"
  clang --target=powerpc-ibm-aix -fintegrated-as -c "$dir/probe.c" -o "$dir/probe.o" 2>/dev/null ||
    { echo "skipped: clang has no AIX target"; exit 77; }
  # Debian's configuration names a multiarch directory in Lua's module paths.
  echo '#define DEB_HOST_MULTIARCH "powerpc-ibm-aix"' > "$dir/lua/lua5.4-deb-multiarch.h"
  # One line a source: the source, its directory of objects, its own flags.
  { ls "$lua"/src/*.c | grep -v '/luac\.c$' | sed "s|\$| $dir/lua -std=gnu99 -DLUA_USE_POSIX|"
    ls "$zlib"/*.c | sed "s|\$| $dir/zlib|"; } |
    AIX_INCLUDE=$clib/include AIX_FLAGS="$*" xargs -P4 -L1 sh -c \
      'out=$1/$(basename "$0" .c).o; include=$1; shift
       clang --target=powerpc-ibm-aix -fintegrated-as -w -nostdinc -I"$include" \
         -I"$AIX_INCLUDE" $AIX_FLAGS "$@" -c "$0" -o "$out"' ||
    fail "AIX objects ($*) do not compile"
  echo "$*" > "$dir/flags"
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

# signal_when_grown SIGNAL PID FILE SIZE: sends SIGNAL to the process PID
# once FILE has grown past SIZE bytes (within 60 seconds).
signal_when_grown() {
  local tries=0
  until [ "$(stat -c %s "$3")" -gt "$4" ]; do
    tries=$((tries + 1))
    [ $tries -lt 6000 ] || { kill "$2"; fail "$3 never grew"; }
    sleep 0.01
  done
  kill -s "$1" "$2"
}
