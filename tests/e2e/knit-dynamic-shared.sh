# Shared objects linked by knit from clang's -fpic and -fPIC objects: the
# dynamic tags, the dynamic symbols reached through an independent walk of
# ".hash", the bucket count, the spare DT_NULL entries, the GOT header,
# symbol versions from a version script, text relocations, -z now and the
# program interpreter of each emulation.
. "$(dirname "$0")/lib.bash"
need clang
need llvm-readelf
knit=$KAVO_BIN/knit

cat > lib.c <<'EOF2'
int counter = 5;
int other(int);
int foo(int x) { return other(x) + counter; }
int hidden_one(void) { return 2; }
EOF2

# Every named ".dynsym" entry is found through its ".hash" chain; prints the
# bucket count and the number of symbols.
cat > hashwalk.py <<'EOF2'
import os, sys
from elftools.elf.elffile import ELFFile
sys.path.insert(0, os.environ['KAVO_SRC'] + '/tests/e2e')
from elf_hash import walk_hash
f = ELFFile(open(sys.argv[1], 'rb'))
dynsym = f.get_section_by_name('.dynsym')
nbucket, nchain, missing = walk_hash(f)
assert nchain == dynsym.num_symbols(), (nchain, dynsym.num_symbols())
assert not missing, 'not found through .hash: ' + ' '.join(missing)
print(nbucket, nchain)
EOF2

for pic in -fpic -fPIC; do
  clang --target=powerpc-unknown-freebsd $pic -O1 -c lib.c -o lib.o
  "$knit" -shared -o lib.so lib.o
  tags=$(llvm-readelf -d lib.so | awk '/^ *0x/ { print $2 }' | tr -d '()' | tr '\n' ' ')
  expect_eq "$pic tags" \
    "HASH STRTAB SYMTAB STRSZ SYMENT PLTGOT PLTRELSZ PLTREL JMPREL RELA RELASZ RELAENT NULL " \
    "$tags"
  expect_eq "$pic DT_NULL entries" 6 \
    "$(llvm-readelf -x .dynamic lib.so | awk '/^0x/ { print $2, $3, $4, $5 }' |
       tr ' ' '\n' | paste - - | grep -c '^00000000	00000000$')"
  walk=$($PYTHON hashwalk.py lib.so)
  count=${walk#* }
  # The fixed list of bucket counts by the number of dynamic symbols.
  expected=1
  for p in 3 17 37 67 97; do [ "$count" -ge $p ] && expected=$p; done
  expect_eq "$pic buckets for $count symbols" "$expected" "${walk% *}"
  # The section symbols come first, one per output section.
  sections=$(llvm-readelf --dyn-syms lib.so | awk '$4 == "SECTION"' | wc -l)
  [ "$sections" -gt 5 ] || fail "$pic: $sections section symbols"
  # ".eh_frame_hdr" only with --eh-frame-hdr: without it no empty section
  # and no section symbol stay behind.
  expect_eq "$pic no .eh_frame_hdr" "" "$(llvm-readelf -SW --dyn-syms lib.so | grep eh_frame_hdr)"
  "$knit" -shared --eh-frame-hdr -o lib-hdr.so lib.o
  expect_eq "$pic --eh-frame-hdr, two FDEs" "PROGBITS 00001c GNU_EH_FRAME" \
    "$(llvm-readelf -SW lib-hdr.so | sed 's/\[ */[/' | awk '$2 == ".eh_frame_hdr" { print $3, $6 }')\
 $(llvm-readelf -lW lib-hdr.so | awk '$1 == "GNU_EH_FRAME" { print $1 }')"
  relocs=$(llvm-readelf -r lib.so)
  expect_contains "$pic call through the PLT" "R_PPC_JMP_SLOT         00000000   other + 0" \
    "$relocs"
  # -fpic reaches counter through .got, -fPIC through .got2.
  expect_contains "$pic counter's address" "counter + 0" "$relocs"
  got=$(llvm-readelf -x .got lib.so | awk '/^0x/ { print $2, $3 }' | head -1)
  dynamic=$(llvm-readelf -S lib.so | sed 's/\[ */[/' | awk '$2 == ".dynamic" { print $4 }')
  expect_eq "$pic GOT header" "4e800021 $dynamic" "$got"
done

# A version script with a soname: BASE is index 1, V1 index 2, foo bound to
# it; what "local: *" matched is not exported.
printf 'V1 { global: foo; local: *; };\n' > v.map
"$knit" -shared -soname libv.so.1 --version-script v.map -o libv.so lib.o
versions=$(llvm-readelf -V libv.so)
expect_contains "base" "Index: 1  Cnt: 1  Name: libv.so.1" "$versions"
expect_contains "V1" "Index: 2  Cnt: 1  Name: V1" "$versions"
expect_eq "foo's version" "foo@@V1" \
  "$(llvm-readelf --dyn-syms libv.so | awk '$8 ~ /^foo@/ { print $8 }')"
names=$(llvm-readelf --dyn-syms libv.so |
  awk '$1 ~ /^[0-9]+:$/ && $4 != "SECTION" && $7 != "UND" && NF == 8 { print $8 }' | tr '\n' ' ')
expect_eq "defined names" "V1@@V1 foo@@V1 " "$names"
expect_contains "soname" "Library soname: [libv.so.1]" "$(llvm-readelf -d libv.so)"
$PYTHON hashwalk.py libv.so >/dev/null

# An executable that uses foo@@V1 needs V1 of libv.so.1: its reference
# takes version index 2.
cat > usefoo.c <<'EOF2'
int foo(int);
int other(int x) { return x; }
int _start(void) { return foo(1); }
EOF2
clang --target=powerpc-unknown-freebsd -O1 -c usefoo.c -o usefoo.o
"$knit" -o usefoo usefoo.o libv.so
needs=$(llvm-readelf -V usefoo)
expect_contains "version need" "File: libv.so.1  Cnt: 1" "$needs"
expect_contains "needed version" "Name: V1  Flags: none  Version: 2" "$needs"
expect_contains "foo's reference" "2 (V1)" "$needs"

# A version the script does not define, in a shared link.
cat > versioned.s <<'EOF2'
	.text
	.globl f_impl
	.symver f_impl,f@VX
f_impl:	blr
EOF2
"$KAVO_BIN/anvil" -o versioned.o versioned.s
if "$knit" -shared --version-script v.map -o bad.so versioned.o 2>err.txt; then
  fail "undefined versioned name accepted"
fi
expect_contains "undefined versioned name" "undefined versioned symbol name f@VX" "$(cat err.txt)"

# Absolute addressing in text needs the loader to patch the text.
cat > text.c <<'EOF2'
extern int ext;
int get(void) { return ext; }
EOF2
clang --target=powerpc-unknown-freebsd -fno-pic -O1 -c text.c -o text.o
"$knit" -shared -o text.so text.o
expect_contains "text relocation" "(TEXTREL)" "$(llvm-readelf -d text.so)"
"$knit" -shared -o pic.so lib.o
case "$(llvm-readelf -d pic.so)" in *TEXTREL*) fail "TEXTREL without text relocations";; esac

# -z now: FLAGS_1 NOW; the new tags add FLAGS BIND_NOW.
tag() { llvm-readelf -d "$1" | awk -v t="($2)" '$2 == t { $1 = $2 = ""; print substr($0, 3) }'; }
"$knit" -shared -z now -o now.so lib.o
expect_eq "-z now" "NOW" "$(tag now.so FLAGS_1)"
expect_eq "-z now without the new tags" "" "$(tag now.so FLAGS)"
"$knit" -shared -z now --enable-new-dtags -o now2.so lib.o
expect_eq "-z now --enable-new-dtags" "BIND_NOW" "$(tag now2.so FLAGS)"
expect_eq "-z now --enable-new-dtags, FLAGS_1" "NOW" "$(tag now2.so FLAGS_1)"

# The interpreter of each emulation; -dynamic-linker overrides it.
cat > main.c <<'EOF2'
int foo(int);
int other(int x) { return x; }
int _start(void) { return foo(1); }
EOF2
clang --target=powerpc-unknown-freebsd -O1 -c main.c -o main.o
interpreter() { llvm-readelf -p .interp "$1" | awk '/\[/ { print $3 }'; }
if [ "$KAVO_SYSTEM" = freebsd ]; then
  "$knit" -o prog main.o lib.so
  expect_eq "elf32ppc_fbsd interpreter" /usr/libexec/ld-elf.so.1 "$(interpreter prog)"
fi
"$knit" -m elf32ppc -o prog main.o lib.so
expect_eq "elf32ppc interpreter" /usr/lib/ld.so.1 "$(interpreter prog)"
"$knit" -m elf32ppc -dynamic-linker /lib/ld.so.1 -o prog main.o lib.so
expect_eq "-dynamic-linker" /lib/ld.so.1 "$(interpreter prog)"
expect_contains "needed" "Shared library: [lib.so]" "$(llvm-readelf -d prog)"

# Copy relocations: an 8-byte object within the -G limit goes to the small
# data, a 12-byte one to ".bss", aligned to 8.
cat > data.c <<'EOF2'
long long eight = 1;
int twelve[3] = {1, 2, 3};
EOF2
cat > usedata.c <<'EOF2'
extern long long eight;
extern int twelve[3];
int _start(void) { return (int)eight + twelve[2]; }
EOF2
clang --target=powerpc-unknown-freebsd -fpic -O1 -c data.c -o data.o
clang --target=powerpc-unknown-freebsd -O1 -c usedata.c -o usedata.o
"$knit" -shared -o libdata.so data.o
"$knit" -G 8 -o usedata usedata.o libdata.so
index_of() { llvm-readelf --dyn-syms usedata | awk -v s="$1" '$8 == s { print $7, $2 }'; }
read -r index value < <(index_of eight)
expect_eq "eight's section" .sbss "$(llvm-readelf -S usedata | sed 's/\[ */[/' | awk -v i="[$index]" '$1 == i { print $2 }')"
read -r index value < <(index_of twelve)
expect_eq "twelve's section" .bss "$(llvm-readelf -S usedata | sed 's/\[ */[/' | awk -v i="[$index]" '$1 == i { print $2 }')"
expect_eq "twelve aligned to 8" 0 $((16#$value % 8))
expect_eq "copy relocations" 2 "$(llvm-readelf -r usedata | grep -c R_PPC_COPY)"

# -z nocopyreloc: the loader patches the text instead.
"$knit" -z nocopyreloc -o nocopy usedata.o libdata.so
relocs=$(llvm-readelf -r nocopy)
case "$relocs" in *R_PPC_COPY*) fail "copy relocation with -z nocopyreloc";; esac
expect_contains "text relocation for eight" "R_PPC_ADDR16_HA        00000000   eight + 0" "$relocs"
expect_contains "nocopyreloc TEXTREL" "(TEXTREL)" "$(llvm-readelf -d nocopy)"
# -Bgroup (which also makes undefined symbols an error).
"$knit" -Bgroup -shared -o group.so data.o
if "$knit" -Bgroup -shared -o group2.so lib.o 2>/dev/null; then fail "-Bgroup allowed undefined"; fi
expect_eq "-Bgroup" "GROUP" "$(tag group.so FLAGS_1)"

# A shared object cannot have ".preinit_array": every contributor is named.
if command -v llvm-mc >/dev/null; then
  printf '\t.section .preinit_array,"aw",@preinit_array\n\t.long 0\n' > pre.s
  llvm-mc -triple=powerpc -filetype=obj -o pre1.o pre.s
  cp pre1.o pre2.o
  if "$knit" -shared -o pre.so pre1.o pre2.o 2>err.txt; then fail ".preinit_array in a DSO"; fi
  expect_contains "first" "pre1.o: .preinit_array section is not allowed in DSO" "$(cat err.txt)"
  expect_contains "second" "pre2.o: .preinit_array section is not allowed in DSO" "$(cat err.txt)"
fi

# --no-undefined-version: a global pattern that names nothing is an error.
printf 'V1 { global: foo; nosuch; local: *; };\n' > u.map
if "$knit" -shared --no-undefined-version --version-script u.map -o u.so lib.o 2>err.txt; then
  fail "undefined version accepted"
fi
expect_contains "undefined version" "nosuch: undefined version: V1" "$(cat err.txt)"
"$knit" -shared --version-script u.map -o u.so lib.o
# Without a soname, BASE names the output file, not the temporary the link
# wrote it as.
expect_contains "base without a soname" "Index: 1  Cnt: 1  Name: u.so" "$(llvm-readelf -V u.so)"
