# Dynamically linked programs under qemu-ppc with the run-time loader of
# Debian's PowerPC C library: first a baseline linked by ld.lld, then an
# executable and a shared object both linked by knit (start-up and system
# calls of the test's own), a knit-built shared object under an ld.lld-built
# executable, an executable linked by knit against an ld.lld-built shared
# object, the search for the libraries shared inputs need, and the run path.
. "$(dirname "$0")/lib.bash"
need qemu-ppc
need clang
need ld.lld
need llvm-readelf
sysroot=/usr/powerpc-linux-gnu
gcc_lib=/usr/lib/gcc-cross/powerpc-linux-gnu/12
[ -f $sysroot/lib/ld.so.1 ] && [ -f $gcc_lib/crtbegin.o ] ||
  { echo "skipped: no Debian PowerPC C library"; exit 77; }
knit=$KAVO_BIN/knit
run() { qemu-ppc -L $sysroot "$@"; }

# The baseline: the loader, the C library and the peers work together.
printf '#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n' > hello.c
clang --target=powerpc-linux-gnu -isystem $sysroot/include -O1 -c hello.c -o hello.o
ld.lld -m elf32ppc --dynamic-linker /lib/ld.so.1 -o hello $sysroot/lib/crt1.o \
  $sysroot/lib/crti.o $gcc_lib/crtbegin.o hello.o -L$sysroot/lib -lc $gcc_lib/crtend.o \
  $sysroot/lib/crtn.o
expect_eq "baseline" "hello" "$(run ./hello)"

cat > greet.c <<'EOF2'
long sys_write(int fd, const void *buf, unsigned long n);
int greeted = 0;
static const char text[] = "hello from the shared object\n";
int greet(int times) {
  for (int i = 0; i < times; ++i) sys_write(1, text, sizeof text - 1);
  greeted += times;
  return greeted;
}
EOF2
cat > sys.s <<'EOF2'
	.text
	.globl sys_write
	.type sys_write,@function
sys_write:
	li 0,4
	sc
	blr
	.size sys_write,.-sys_write
EOF2
cat > start.s <<'EOF2'
	.text
	.globl _start
	.type _start,@function
_start:
	bl main
	li 0,1
	sc
	.size _start,.-_start
EOF2
# greet through the PLT, greeted through a copy relocation.
cat > main.c <<'EOF2'
int greet(int);
extern int greeted;
int main(void) { return greet(2) == 2 && greeted == 2 ? 0 : 1; }
EOF2
clang --target=powerpc-unknown-freebsd -fpic -O1 -c greet.c -o greet.o
clang --target=powerpc-unknown-freebsd -O1 -c main.c -o main.o
"$KAVO_BIN/anvil" -o sys.o sys.s
"$KAVO_BIN/anvil" -o start.o start.s
expected=$(printf 'hello from the shared object\nhello from the shared object')

mkdir knit-lib lld-lib
"$knit" -shared -soname libgreet.so -o knit-lib/libgreet.so greet.o sys.o
"$knit" -dynamic-linker /lib/ld.so.1 -o prog start.o main.o knit-lib/libgreet.so
relocs=$(llvm-readelf -r prog)
expect_contains "copy relocation" "R_PPC_COPY" "$relocs"
expect_contains "PLT relocation" "R_PPC_JMP_SLOT" "$relocs"
expect_eq "knit and knit" "$expected" "$(run -E LD_LIBRARY_PATH="$PWD/knit-lib" ./prog)"

ld.lld -m elf32ppc --dynamic-linker /lib/ld.so.1 -o prog-lld start.o main.o \
  knit-lib/libgreet.so
expect_eq "ld.lld against knit's" "$expected" \
  "$(run -E LD_LIBRARY_PATH="$PWD/knit-lib" ./prog-lld)"

# The loader does not run an ld.lld-built shared object of these inputs
# even under ld.lld's own executable, so knit's executable is checked by
# its records alone.
ld.lld -m elf32ppc -shared -soname libgreet.so -o lld-lib/libgreet.so greet.o sys.o
"$knit" -dynamic-linker /lib/ld.so.1 -o prog-peer start.o main.o lld-lib/libgreet.so
dyn=$(llvm-readelf -d -r --dyn-syms prog-peer)
expect_contains "needed" "Shared library: [libgreet.so]" "$dyn"
expect_contains "copy from ld.lld's" "R_PPC_COPY             " "$dyn"
expect_contains "call into ld.lld's" "R_PPC_JMP_SLOT" "$dyn"

# The run path takes the place of LD_LIBRARY_PATH; LD_RUN_PATH serves
# without -rpath; the new tags add DT_RUNPATH.
"$knit" -dynamic-linker /lib/ld.so.1 -rpath "$PWD/knit-lib" -o prog-rpath start.o main.o \
  knit-lib/libgreet.so
expect_contains "rpath" "Library rpath: [$PWD/knit-lib]" "$(llvm-readelf -d prog-rpath)"
expect_eq "run through the run path" "$expected" "$(run ./prog-rpath)"
LD_RUN_PATH=/from/env "$knit" -o prog-env start.o main.o knit-lib/libgreet.so
expect_contains "LD_RUN_PATH" "Library rpath: [/from/env]" "$(llvm-readelf -d prog-env)"
LD_RUN_PATH=/from/env "$knit" -rpath /given --enable-new-dtags -o prog-new start.o main.o \
  knit-lib/libgreet.so
dyn=$(llvm-readelf -d prog-new)
expect_contains "-rpath wins" "Library rpath: [/given]" "$dyn"
expect_contains "DT_RUNPATH" "Library runpath: [/given]" "$dyn"

# A library that libouter.so needs is searched in -rpath-link, not in the
# -L directories of the command line.
cat > outer.c <<'EOF2'
int greet(int);
int outer(void) { return greet(1); }
EOF2
clang --target=powerpc-unknown-freebsd -fpic -O1 -c outer.c -o outer.o
mkdir outer
"$knit" -shared -soname libouter.so -o outer/libouter.so outer.o -Lknit-lib -lgreet
expect_contains "libouter needs libgreet" "Shared library: [libgreet.so]" \
  "$(llvm-readelf -d outer/libouter.so)"
cat > uses-needed.c <<'EOF2'
int greet(int);
int outer(void);
int main(void) { return greet(1) + outer() == 3 ? 0 : 1; }
EOF2
clang --target=powerpc-unknown-freebsd -O1 -c uses-needed.c -o uses-needed.o
"$knit" -dynamic-linker /lib/ld.so.1 -o prog-needed start.o uses-needed.o \
  outer/libouter.so -rpath-link knit-lib
dyn=$(llvm-readelf -d prog-needed)
expect_contains "needed libouter" "Shared library: [libouter.so]" "$dyn"
expect_contains "needed libgreet once used" "Shared library: [libgreet.so]" "$dyn"
expect_eq "needed libraries run" "$(printf 'hello from the shared object\nhello from the shared object')" \
  "$(run -E LD_LIBRARY_PATH="$PWD/knit-lib:$PWD/outer" ./prog-needed)"
if "$knit" -o prog-missing start.o uses-needed.o outer/libouter.so -Lknit-lib 2>err.txt; then
  fail "a library found only through -L satisfied DT_NEEDED"
fi
expect_contains "not found" \
  "warning: libgreet.so, needed by outer/libouter.so, not found (try using -rpath or -rpath-link)" \
  "$(cat err.txt)"

# A needed libx.so.5 while libx.so.6 is an input: found, with a warning.
printf 'int x(void) { return 5; }\n' > x.c
clang --target=powerpc-unknown-freebsd -fpic -O1 -c x.c -o x.o
"$knit" -shared -soname libx.so.5 -o knit-lib/libx.so.5 x.o
"$knit" -shared -soname libx.so.6 -o libx.so.6 x.o
printf 'int x(void);\nint y(void) { return x(); }\n' > y.c
clang --target=powerpc-unknown-freebsd -fpic -O1 -c y.c -o y.o
"$knit" -shared -soname liby.so -o liby.so y.o knit-lib/libx.so.5
printf 'int y(void);\nint _start(void) { return y(); }\n' > usey.c
clang --target=powerpc-unknown-freebsd -O1 -c usey.c -o usey.o
"$knit" -o prog-conflict usey.o liby.so libx.so.6 -rpath-link knit-lib 2>err.txt
expect_contains "may conflict" "warning: libx.so.5, needed by liby.so, may conflict with libx.so.6" \
  "$(cat err.txt)"

# In the first round a candidate that needs another version of an input
# (libx.so.5 while libx.so.6 is linked) is passed over for a later one.
printf 'int z(void) { return 1; }\n' > z.c
clang --target=powerpc-unknown-freebsd -fpic -O1 -c z.c -o z.o
mkdir first second
"$knit" -shared -soname libz.so -o first/libz.so z.o knit-lib/libx.so.5
"$knit" -shared -soname libz.so -o second/libz.so z.o
printf 'int z(void);\nint w(void) { return z(); }\n' > w.c
clang --target=powerpc-unknown-freebsd -fpic -O1 -c w.c -o w.o
"$knit" -shared -soname libw.so -o libw.so w.o second/libz.so
printf 'int w(void);\nint x(void);\nint _start(void) { return w() + x(); }\n' > usew.c
clang --target=powerpc-unknown-freebsd -O1 -c usew.c -o usew.o
"$knit" --verbose -o prog-w usew.o libw.so libx.so.6 -rpath-link first:second > verbose.txt
expect_contains "search" "libz.so needed by libw.so" "$(cat verbose.txt)"
expect_contains "the later candidate" "found libz.so at second/libz.so" "$(cat verbose.txt)"
