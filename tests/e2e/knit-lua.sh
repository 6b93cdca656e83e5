# A real interpreter built with our tools alone: Lua 5.4 from Debian's
# sources compiled by clang to assembly, assembled by anvil, archived by
# bale and linked by knit against the C library of scripts/clib, run under
# qemu-ppc; it prints what the same objects linked by ld.lld print, also
# after strip.
source "$(dirname "$0")/lib.bash"
need clang
need qemu-ppc
need ld.lld
need apt-get

clib=$("$KAVO_SRC/scripts/clib" "$KAVO_BIN") || { echo "skipped: no C library"; exit 77; }
lua=$("$KAVO_SRC/scripts/fetch-source" lua5.4) || { echo "skipped: no Lua sources"; exit 77; }
# Debian's configuration names a multiarch directory in its module paths.
echo "#define DEB_HOST_MULTIARCH \"powerpc-linux-musl\"" > lua5.4-deb-multiarch.h

export KAVO_ANVIL=$KAVO_BIN/anvil
ls "$lua"/src/*.c | grep -v '/luac\.c$' |
  xargs -P4 -n1 sh -c '"$0" -O2 -std=gnu99 -DLUA_USE_POSIX -nostdinc -I. -I"$1/include" \
                       -c "$2" -o "$(basename "$2" .c).o"' "$KAVO_SRC/scripts/clib-cc" "$clib"
"$KAVO_BIN/bale" rcs liblua.a $(ls *.o | grep -v '^lua\.o$')

start=("$clib/lib/crt1.o" "$clib/lib/crti.o" lua.o liblua.a)
"$KAVO_BIN/knit" -static -o lua "${start[@]}" -L"$clib/lib" -lc -lclang_rt.builtins \
  "$clib/lib/crtn.o"
ld.lld -m elf32ppc -static -o lua-lld "${start[@]}" "$clib/lib/libc.a" \
  "$clib/lib/libclang_rt.builtins.a" "$clib/lib/crtn.o"

cat > test.lua <<'LUA'
local squares = {}
for i = 1, 10 do squares[i] = i * i end
print(table.concat(squares, ","))
print(string.format("%5.2f %d %s %x", math.pi, 2^31 // 3, ("ab"):rep(3), 48879))
local co = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end)
print(co(1), co(10))
print(pcall(error, "boom"))
local words = {}
for w in ("the quick brown fox"):gmatch("%a+") do words[#words + 1] = w:upper() end
table.sort(words)
print(table.concat(words, " "))
local t = setmetatable({}, {__index = function(_, k) return k .. "!" end})
print(t.hello, #arg, select("#", 1, 2, 3))
print(os.time{year = 2020, month = 1, day = 1, hour = 0}, tostring(1e100), 7 // 2, 7 % -3)
LUA
expected=$(qemu-ppc ./lua-lld test.lua)
expect_eq "lua linked by knit" "$expected" "$(qemu-ppc ./lua test.lua)"
"$KAVO_BIN/strip" lua
expect_eq "lua after strip" "$expected" "$(qemu-ppc ./lua test.lua)"
expect_eq "lua -e" "42" "$(qemu-ppc ./lua -e 'print(6 * 7)')"
echo "PASS"
