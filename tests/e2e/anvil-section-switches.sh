# Many sections, each switched to several times and in no order, with
# subsections among them, as compilers write one section for each function
# and variable: every section's bytes come out in the order of its
# subsections and of the source, as llvm-mc writes them; also with line
# rows. Also clang's own -ffunction-sections -fdata-sections output, with
# and without -g.
. "$(dirname "$0")/lib.bash"
need llvm-mc
need llvm-dwarfdump
$PYTHON -c 'import elftools' 2>/dev/null || { echo "skipped: pyelftools missing"; exit 77; }

anvil=$KAVO_BIN/anvil
compare="$PYTHON $KAVO_SRC/tests/e2e/anvil-ppc-compare.py"

# same NAME: anvil's object of NAME.s is llvm-mc's.
same() {
  "$anvil" -o $1.o $1.s 2>err || fail "$1: anvil failed: $(cat err)"
  expect_eq "$1: messages" "" "$(cat err)"
  llvm-mc -triple powerpc-unknown-freebsd -filetype=obj -o $1-ref.o $1.s
  $compare $1.o $1-ref.o || fail "$1: objects differ"
}

# Sections opened in order, then visited again backwards and in a stride
# that skips about, each visit adding a word that names where it was made;
# every seventh section also gets words in subsections 2 and 1, written
# after its subsection 0 was left.
$PYTHON - > switches.s <<'GEN'
n = 2000
out = []
def visit(i, word):
    out.append(f'\t.section .s{i},"aw",@progbits')
    out.append(f'\t.long {word}')
for i in range(n):
    visit(i, i)
for i in reversed(range(n)):
    visit(i, 100000 + i)
    if i % 7 == 0:
        out += ['\t.subsection 2', f'\t.long {200000 + i}', '\t.subsection 1', f'\t.long {300000 + i}',
                '\t.subsection 0']
for k in range(n):
    i = (k * 769) % n
    visit(i, 400000 + k)
    out.append(f'\t.long .s{(i + 1) % n}')
print('\n'.join(out))
GEN
same switches


# With line information. The object is llvm-mc's but for .debug_line, whose
# program each assembler encodes its own way: there the rows must agree,
# sequence by sequence. llvm-mc gives every .loc a row, anvil only the last
# before an instruction and none of line 0; `rows` keeps what both give.
cat > rows.py <<'PY'
import subprocess, sys
dump = subprocess.run(['llvm-dwarfdump', '--debug-line', sys.argv[1]], check=True,
                      capture_output=True, text=True).stdout
sequences, rows = [], []
for line in dump.splitlines():
    if not line.startswith('0x'):
        continue
    address, number, column, file = line.split()[:4]
    address = f'{int(address, 16):#x}'
    if line.endswith('end_sequence'):
        kept = [f'{a}:{n}:{c}:{f}' for a, n, c, f in rows if n != '0']
        sequences.append(' '.join(kept + ['end', address]))
        rows = []
        continue
    if rows and rows[-1][0] == address:
        rows.pop()
    rows.append((address, number, column, file))
print('\n'.join(sorted(sequences)))
PY

# same_with_lines NAME COUNT: as `same` but for .debug_line, and both objects
# have the same rows in at least COUNT sequences.
same_with_lines() {
  "$anvil" -o $1.o $1.s 2>err || fail "$1: anvil failed: $(cat err)"
  expect_eq "$1: messages" "" "$(cat err)"
  llvm-mc -triple powerpc-unknown-freebsd -filetype=obj -o $1-ref.o $1.s
  expect_eq "$1: objects but .debug_line" "" \
    "$($compare $1.o $1-ref.o | grep -v "^only in [^ ]* ('.debug_line'," | head -5)"
  $PYTHON rows.py $1.o > $1.rows
  $PYTHON rows.py $1-ref.o > $1-ref.rows
  [ "$(wc -l < $1.rows)" -ge "$2" ] || fail "$1: fewer than $2 sequences"
  cmp -s $1.rows $1-ref.rows || fail "$1: line rows differ: $(diff $1.rows $1-ref.rows | head -5)"
}

# Rows in many code sections, each visited three times; an alignment now and
# then (one that adds nothing) splits a section's frags, so that some
# advances wait for relaxation.
$PYTHON - > line-switches.s <<'GEN'
n = 2000
out = ['\t.file 1 "switches.c"']
line = 0
def visit(i):
    global line
    line += 1
    out.append(f'\t.section .t{i},"ax",@progbits')
    out.append(f'\t.loc 1 {line} {i % 80}')
    out.append('\tnop')
    if line % 5 == 0:
        out.append('\t.p2align 2')
for i in range(n):
    visit(i)
for i in reversed(range(n)):
    visit(i)
for k in range(n):
    visit((k * 769) % n)
print('\n'.join(out))
GEN
same_with_lines line-switches 2000

# Rows in subsections come in subsection order, and the sequence ends where
# the highest subsection does. (llvm-mc keeps the order of the source and
# ends the sequence after the last bytes written: not comparable.)
cat > line-subsections.s <<'SOURCE'
	.file 1 "s.c"
	.section .s0,"ax",@progbits
	.loc 1 1 0
	nop
	.section .s1,"ax",@progbits
	.loc 1 2 0
	nop
	.section .s0,"ax",@progbits
	.subsection 2
	.loc 1 3 0
	nop
	.subsection 1
	.loc 1 4 0
	nop
	.subsection 0
	.loc 1 5 0
	nop
	.section .s1,"ax",@progbits
	.loc 1 6 0
	nop
SOURCE
"$anvil" -o line-subsections.o line-subsections.s
expect_eq "rows in subsections" "$(printf '%s\n' \
  '0x0:1:0:1 0x4:5:0:1 0x8:4:0:1 0xc:3:0:1 end 0x10' \
  '0x0:2:0:1 0x4:6:0:1 end 0x8')" \
  "$($PYTHON rows.py line-subsections.o)"

need clang
$PYTHON - > functions.c <<'GEN'
for i in range(300):
    print(f'int v{i} = {i};\nstatic int s{i}[2];\nint f{i}(int x) {{ s{i}[x & 1] += x; return x * {i + 3} + v{i}; }}')
GEN
clang --target=powerpc-linux-musl -fno-pic -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-addrsig \
  -O2 -ffunction-sections -fdata-sections -S -o functions.s functions.c
same functions

# clang -g output of the functions above; anvil's .loc takes file, line and
# column only, and has no call frame directives.
clang --target=powerpc-linux-musl -fno-pic -fno-asynchronous-unwind-tables -fno-unwind-tables \
  -fno-addrsig -O2 -g -gdwarf-4 -fno-dwarf-directory-asm -ffunction-sections -fdata-sections \
  -S -o - functions.c |
  sed -E '/^\s*\.cfi_/d; s/^(\s*\.loc\s+[0-9]+\s+[0-9]+\s+[0-9]+).*/\1/' > functions-g.s
same_with_lines functions-g 300
