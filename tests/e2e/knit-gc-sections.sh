# Section garbage collection: a static link with --gc-sections drops an
# unreferenced function that stands alone in its section and a section that
# only debugging information refers to, keeps the debugging section itself,
# and still runs; a virtual table keeps only the functions of its used
# slots; the constructor tables stay; the address ranges of debugging
# information keep the functions after a discarded one; a shared link is
# left as it is; a virtual-table record with no symbol at its place is
# reported.
. "$(dirname "$0")/lib.bash"
need llvm-readelf
export ASAN_OPTIONS=detect_leaks=0

cat > gc.s <<'SRC'
  .section .text._start,"ax",@progbits
  .globl _start
_start:
  bl used
  li 0,1
  li 3,0
  sc
  .section .text.used,"ax",@progbits
  .globl used
used:
  blr
  .section unused_sec,"ax",@progbits
  .globl unused
unused:
  blr
  .section debugonly_sec,"ax",@progbits
debugonly:
  blr
  .section .debug_info,"",@progbits
  .long debugonly
SRC
"$KAVO_BIN/anvil" -o gc.o gc.s

"$KAVO_BIN/knit" -o plain gc.o
sections=$(llvm-readelf -S plain)
expect_contains "without collection" "unused_sec" "$sections"
expect_contains "without collection" "debugonly_sec" "$sections"

"$KAVO_BIN/knit" --gc-sections -o collected gc.o
sections=$(llvm-readelf -S collected)
case "$sections" in *unused_sec*) fail "unused_sec kept";; esac
case "$sections" in *debugonly_sec*) fail "a section only .debug_info reaches was kept";; esac
expect_contains "debugging section" ".debug_info" "$sections"
symbols=$(llvm-readelf -s collected)
case "$symbols" in *" unused"*) fail "symbol unused kept";; esac
expect_contains "kept symbol" " used" "$symbols"
if command -v qemu-ppc >/dev/null; then
  qemu-ppc ./collected || fail "collected program exits with $?"
fi

# A virtual table keeps only the functions of the slots called through it.
cat > vtable.s <<'SRC'
  .section .text._start,"ax",@progbits
  .globl _start
_start:
  lis 3, vt@ha
  lwz 3, vt@l(3)
  .vtable_entry vt, 0
  li 0,1
  li 3,0
  sc
  .section .data.vt,"aw",@progbits
  .globl vt
  .type vt,@object
  .size vt, 8
vt:
  .long called
  .long never_called
  .vtable_inherit vt, 0
  .section slot0_sec,"ax",@progbits
called:
  blr
  .section slot1_sec,"ax",@progbits
never_called:
  blr
SRC
"$KAVO_BIN/anvil" -o vtable.o vtable.s
"$KAVO_BIN/knit" --gc-sections -o vtable vtable.o
sections=$(llvm-readelf -S vtable)
expect_contains "used slot" "slot0_sec" "$sections"
case "$sections" in *slot1_sec*) fail "the function of an unused slot was kept";; esac

# A C program against the C library: collection drops the unused function
# of the program and unused library code, and the program still prints the
# same.
if command -v clang >/dev/null && command -v qemu-ppc >/dev/null; then
  clib=$("$KAVO_SRC/scripts/clib" "$KAVO_BIN")
  cat > hello.c <<'SRC'
#include <stdio.h>
int unused_helper(int x) { return x * 3; }
int main(void) { printf("hello %d\n", 42); return 0; }
SRC
  clang --target=powerpc-linux-musl -fno-pic -fno-asynchronous-unwind-tables -nostdinc \
    -I"$clib/include" -O1 -ffunction-sections -fdata-sections -c hello.c -o hello.o
  link=("$clib/lib/crt1.o" "$clib/lib/crti.o" hello.o -L"$clib/lib" -lc -lclang_rt.builtins
        "$clib/lib/crtn.o")
  "$KAVO_BIN/knit" -static -o hello "${link[@]}"
  "$KAVO_BIN/knit" -static --gc-sections -o hello-gc "${link[@]}"
  expect_eq "collected C program" "hello 42" "$(qemu-ppc ./hello-gc)"
  expect_eq "C program" "hello 42" "$(qemu-ppc ./hello)"
  case "$(llvm-readelf -s hello-gc)" in *unused_helper*) fail "unused_helper kept";; esac
  [ "$(stat -c %s hello-gc)" -lt "$(stat -c %s hello)" ] || fail "collection removed nothing"
fi

# The old constructor and destructor tables are roots like the start-up
# arrays, though the script names them without KEEP: _start calls every
# entry of ".ctors" and its numbered form and exits with their sum; the
# function of ".dtors" stays too.
cat > ctors.s <<'SRC'
  .section .text._start,"ax",@progbits
  .globl _start
_start:
  li 31,0
  lis 29,__ctors_start@ha
  addi 29,29,__ctors_start@l
  lis 30,__ctors_end@ha
  addi 30,30,__ctors_end@l
next:
  cmplw 29,30
  bge done
  lwz 0,0(29)
  mtctr 0
  bctrl
  addi 29,29,4
  b next
done:
  mr 3,31
  li 0,1
  sc
  .section .text.ctor_a,"ax",@progbits
ctor_a:
  addi 31,31,1
  blr
  .section .text.ctor_b,"ax",@progbits
ctor_b:
  addi 31,31,2
  blr
  .section .text.dtor_a,"ax",@progbits
dtor_a:
  blr
  .section .ctors,"aw",@progbits
  .long ctor_a
  .section .ctors.00101,"aw",@progbits
  .long ctor_b
  .section .dtors,"aw",@progbits
  .long dtor_a
SRC
cat > ctors.ld <<'SRC'
ENTRY(_start)
SECTIONS {
  . = 0x10000000;
  .text : { *(.text*) }
  .ctors : { __ctors_start = .; *(.ctors*) __ctors_end = .; }
  .dtors : { *(.dtors*) }
}
SRC
"$KAVO_BIN/anvil" -o ctors.o ctors.s
"$KAVO_BIN/knit" --gc-sections -T ctors.ld -o ctors ctors.o
expect_eq "functions of the constructor tables" "ctor_a ctor_b dtor_a" \
  "$(llvm-readelf -s ctors | awk '$8 ~ /^[cd]tor_/ { print $8 }' | sort | xargs)"
if command -v qemu-ppc >/dev/null; then
  rc=0
  qemu-ppc ./ctors || rc=$?
  expect_eq "constructors run after collection" 3 "$rc"
fi

# Debugging information after collection: the address-range pair of the
# discarded function must not read as the end of its unit's list, or the
# live functions after it lose their lines. One row assembled by anvil, one
# by the compiler; every kept function is symbolized to its line.
if command -v clang >/dev/null && command -v llvm-symbolizer >/dev/null; then
  clib=$("$KAVO_SRC/scripts/clib" "$KAVO_BIN")
  cat > ranges.c <<'SRC'
int unused(int x) { return x * 3; }
int used(int x) { return x + 1; }
int main(void) { return used(41) - 42; }
SRC
  cc=(clang --target=powerpc-linux-musl -fno-pic -fno-unwind-tables -fno-asynchronous-unwind-tables
      -fno-addrsig -fno-dwarf-directory-asm -nostdinc -I"$clib/include" -O0 -g -gdwarf-4
      -ffunction-sections)
  "${cc[@]}" -S ranges.c -o ranges-cc.s
  grep -v '^[[:space:]]*\.cfi_' ranges-cc.s > ranges.s
  "$KAVO_BIN/anvil" -o ranges-anvil.o ranges.s 2>/dev/null
  "${cc[@]}" -c ranges.c -o ranges-clang.o
  for row in anvil clang; do
    "$KAVO_BIN/knit" -static --gc-sections -o ranges-$row "$clib/lib/crt1.o" "$clib/lib/crti.o" \
      ranges-$row.o -L"$clib/lib" -lc "$clib/lib/crtn.o"
    case "$(llvm-readelf -s ranges-$row)" in *" unused"*) fail "$row: unused kept";; esac
    for function in used:2 main:3; do
      address=$(llvm-readelf -s ranges-$row | awk -v f=${function%:*} '$8 == f { print $2 }')
      expect_eq "$row: line of ${function%:*}" "ranges.c:${function#*:}:0" \
        "$(llvm-symbolizer --obj=ranges-$row 0x$address | sed -n 2p | sed 's|.*/||')"
    done
  done
fi

# The same for Lua at -O0 with debugging information: the collected link's
# DWARF verifies with no more errors than ld.lld's link of the same objects.
lua=$("$KAVO_SRC/scripts/fetch-source" lua5.4 2>/dev/null) || lua=
if [ -n "$lua" ] && [ -n "${cc+set}" ] && command -v ld.lld >/dev/null &&
   command -v llvm-dwarfdump >/dev/null; then
  mkdir -p lua && (
    cd lua
    echo "#define DEB_HOST_MULTIARCH \"powerpc-linux-musl\"" > lua5.4-deb-multiarch.h
    for source in $(ls "$lua"/src/*.c | grep -v '/luac\.c$'); do
      base=$(basename "$source" .c)
      "${cc[@]}" -fdata-sections -std=gnu99 -DLUA_USE_POSIX -I. -S "$source" -o $base-cc.s &&
        grep -v '^[[:space:]]*\.cfi_' $base-cc.s > $base.s &&
        "$KAVO_BIN/anvil" -o $base.o $base.s 2>/dev/null &
    done
    wait
    "$KAVO_BIN/bale" rcs liblua.a $(ls *.o | grep -v '^lua\.o$')
  )
  start=("$clib/lib/crt1.o" "$clib/lib/crti.o" lua/lua.o lua/liblua.a)
  "$KAVO_BIN/knit" -static --gc-sections -o lua-gc "${start[@]}" -L"$clib/lib" -lc \
    -lclang_rt.builtins "$clib/lib/crtn.o"
  ld.lld -m elf32ppc -static --gc-sections -o lua-gc-lld "${start[@]}" "$clib/lib/libc.a" \
    "$clib/lib/libclang_rt.builtins.a" "$clib/lib/crtn.o"
  errors() { llvm-dwarfdump --verify "$1" 2>&1 | grep -c '^error' || true; }
  knit_errors=$(errors lua-gc) lld_errors=$(errors lua-gc-lld)
  [ "$knit_errors" -le "$lld_errors" ] ||
    fail "Lua after collection: $knit_errors DWARF errors, ld.lld's link $lld_errors"
fi

# A -fpic object: a static link drops its unreferenced function. (Unwind
# tables are left out: the kept ".eh_frame" refers to every function.)
objects=gc.o
if command -v clang >/dev/null; then
  cat > pic.c <<'SRC'
__attribute__((noinline)) int used(int x) { return x + 1; }
int unused(int x) { return x * 3; }
int _start(void) { return used(2); }
SRC
  clang --target=powerpc-unknown-freebsd -fpic -fno-asynchronous-unwind-tables -O1 \
    -ffunction-sections -c pic.c -o pic.o
  "$KAVO_BIN/knit" --gc-sections -o pic pic.o
  symbols=$(llvm-readelf -s pic)
  case "$symbols" in *" unused"*) fail "pic.o: unused kept";; esac
  expect_contains "pic.o: kept function" " used" "$symbols"
  objects+=" pic.o"
fi

# A shared link makes dynamic sections; the collection leaves it alone.
for object in $objects; do
  "$KAVO_BIN/knit" -shared -o plain.so "$object"
  "$KAVO_BIN/knit" -shared --gc-sections -o collected.so "$object"
  expect_eq "$object: shared sections" "$(llvm-readelf -S plain.so)" "$(llvm-readelf -S collected.so)"
  cmp plain.so collected.so || fail "$object: --gc-sections changed a shared link"
done

status=0
out=$("$KAVO_BIN/knit" --gc-sections -r -o partial.o gc.o 2>&1) || status=$?
expect_eq "--gc-sections -r exit" 1 "$status"
expect_contains "--gc-sections -r" "--gc-sections and -r may not be used together" "$out"

cat > vt.s <<'SRC'
  .data
  .globl vt
vt:
  .long 0
local_vt:
  .long 0
  .vtable_inherit local_vt, vt
SRC
"$KAVO_BIN/anvil" -o vt.o vt.s
status=0
out=$("$KAVO_BIN/knit" -o vt gc.o vt.o 2>&1) || status=$?
expect_eq "INHERIT exit" 1 "$status"
expect_contains "INHERIT" "vt.o: .data+4: No symbol found for INHERIT" "$out"
exit 0
