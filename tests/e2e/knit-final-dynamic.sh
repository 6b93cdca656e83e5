# The dynamic half of the final link: DT_RELACOUNT counts the leading run
# of relative relocations in ".rela.dyn" and the others follow grouped by
# symbol, in the order of each symbol's first relocation; -s leaves out
# ".symtab" and ".strtab" but no dynamic symbol, each still found through
# ".hash"; an undefined symbol that only a shared object references fails
# an executable but not a shared object, and so does a hidden definition a
# shared object needs. No output draws a warning from llvm-readelf.
. "$(dirname "$0")/lib.bash"
need clang
need llvm-readelf
knit=$KAVO_BIN/knit

cat > lib.c <<'EOF2'
int counter = 5;
static int s1, s2;
int *table[] = { &s1, &s2, &counter };
int other(int);
int foo(int x) { return other(x) + counter + *table[0]; }
EOF2
cat > main.c <<'EOF2'
int foo(int);
int other(int x) { return x; }
int _start(void) { return foo(1); }
EOF2
# Two relative relocations among four against three symbols, whose first
# relocations are in the order g2, g1, ext while their indices are not.
cat > data.s <<'EOF2'
	.data
	.globl g1, g2
g1:	.long l1
l1:	.long g2
g2:	.long g1
	.long l1 + 4
	.long g1
	.long ext
EOF2
clang --target=powerpc-unknown-freebsd -fpic -O1 -c lib.c -o lib-pic.o
clang --target=powerpc-unknown-freebsd -fPIC -O1 -c lib.c -o lib-PIC.o
clang --target=powerpc-unknown-freebsd -O1 -c main.c -o main.o
"$KAVO_BIN/anvil" -o data.o data.s

# Prints what is wrong with DT_RELACOUNT, the order of ".rela.dyn" or the
# ".hash" chains of FILE, else "ok".
cat > dynamic.py <<'EOF2'
import os, sys
from elftools.elf.elffile import ELFFile
sys.path.insert(0, os.environ['KAVO_SRC'] + '/tests/e2e')
from elf_hash import walk_hash
f = ELFFile(open(sys.argv[1], 'rb'))
problems = []
tags = {t.entry.d_tag: t.entry.d_val for t in f.get_section_by_name('.dynamic').iter_tags()}
relacount = tags.get('DT_RELACOUNT', 0)
rela = f.get_section_by_name('.rela.dyn')
relocs = [(r['r_offset'], r['r_info_type'], r['r_info_sym'])
          for r in (rela.iter_relocations() if rela else [])]
R_PPC_COPY, R_PPC_JMP_SLOT, R_PPC_RELATIVE = 19, 21, 22
lead = 0
while lead < len(relocs) and relocs[lead][1] == R_PPC_RELATIVE:
    lead += 1
if relacount != lead:
    problems.append('DT_RELACOUNT %d, leading relative run %d' % (relacount, lead))
if any(r[1] == R_PPC_RELATIVE for r in relocs[lead:]):
    problems.append('a relative relocation after the others')
if [r[0] for r in relocs[:lead]] != sorted(r[0] for r in relocs[:lead]):
    problems.append('relative relocations out of offset order')
rank = lambda r: {R_PPC_COPY: 2, R_PPC_JMP_SLOT: 1}.get(r[1], 0)
groups = []
for r in relocs[lead:]:
    if groups and groups[-1][0][2] == r[2]:
        groups[-1].append(r)
    else:
        groups.append([r])
if len(groups) != len({g[0][2] for g in groups}):
    problems.append('the relocations of a symbol are not together')
if [g[0][0] for g in groups] != sorted(min(r[0] for r in g) for g in groups):
    problems.append('symbols not in the order of their first relocation')
if any(g != sorted(g, key=lambda r: (rank(r), r[0])) for g in groups):
    problems.append('relocations of one symbol out of order')
problems += ['not found through .hash: ' + name for name in walk_hash(f)[2]]
print('\n'.join(problems) or 'ok')
EOF2

# name | inputs: each output is linked with and without -s.
while IFS='|' read -r name inputs; do
  "$knit" $inputs -o "$name"
  "$knit" $inputs -s -o "$name-s"
  for out in "$name" "$name-s"; do
    expect_eq "$out dynamic sections" ok "$($PYTHON dynamic.py "$out")"
    expect_clean_dump "$out" "$out"
  done
  expect_contains "$name .symtab" " .symtab " "$(llvm-readelf -S "$name")"
  case "$(llvm-readelf -S "$name-s")" in *.symtab* | *" .strtab"*) fail "$name-s: a symbol table";; esac
  expect_eq "$name-s .dynsym" "$(llvm-readelf --dyn-syms "$name")" "$(llvm-readelf --dyn-syms "$name-s")"
done <<'CASES'
lib-pic.so|-shared lib-pic.o
lib-PIC.so|-shared lib-PIC.o
data.so|-shared data.o
prog|main.o lib-pic.so
CASES
relacount() { llvm-readelf -d "$1" | awk '$2 == "(RELACOUNT)" { print $3 }'; }
expect_eq "data.so DT_RELACOUNT" 2 "$(relacount data.so)"
expect_eq "lib-pic.so DT_RELACOUNT" 2 "$(relacount lib-pic.so)"
expect_eq "data.so symbol order" "g2 g1 g1 ext " \
  "$(llvm-readelf -r data.so | awk '$3 == "R_PPC_ADDR32" { printf "%s ", $5 }')"

# Symbols that only a shared object references.
cat > need.c <<'EOF2'
int missing(void);
int call_missing(void) { return missing(); }
EOF2
printf 'int _start(void) { return 0; }\n' > start.c
cat > hidden.c <<'EOF2'
__attribute__((visibility("hidden"))) int missing(void) { return 1; }
int _start(void) { return missing(); }
EOF2
for c in need start hidden; do
  clang --target=powerpc-unknown-freebsd -fpic -O1 -c $c.c -o $c.o
done
"$knit" -shared -o libneed.so need.o
# output | options and inputs | exit status | message
while IFS='|' read -r out inputs status message; do
  rc=0
  "$knit" $inputs -o "$out" 2> err.txt || rc=$?
  expect_eq "$out exit status" "$status" "$rc"
  if [ -n "$message" ]; then
    expect_contains "$out message" "$message" "$(cat err.txt)"
    [ ! -e "$out" ] || fail "$out: an output was left"
  else
    expect_eq "$out messages" "" "$(cat err.txt)"
    expect_clean_dump "$out" "$out"
  fi
done <<'CASES'
exec|start.o libneed.so|1|libneed.so: undefined reference to `missing'
top.so|-shared start.o libneed.so|0|
strict.so|-shared --no-allow-shlib-undefined start.o libneed.so|1|libneed.so: undefined reference to `missing'
hidden|hidden.o libneed.so|1|hidden: hidden symbol `missing' in hidden.o is referenced by DSO
CASES
