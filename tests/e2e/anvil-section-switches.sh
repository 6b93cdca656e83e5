# Many sections, each switched to several times and in no order, with
# subsections among them, as compilers write one section for each function
# and variable: every section's bytes come out in the order of its
# subsections and of the source, as llvm-mc writes them. Also clang's own
# -ffunction-sections -fdata-sections output.
. "$(dirname "$0")/lib.bash"
need llvm-mc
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

need clang
$PYTHON - > functions.c <<'GEN'
for i in range(300):
    print(f'int v{i} = {i};\nstatic int s{i}[2];\nint f{i}(int x) {{ s{i}[x & 1] += x; return x * {i + 3} + v{i}; }}')
GEN
clang --target=powerpc-linux-musl -fno-pic -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-addrsig \
  -O2 -ffunction-sections -fdata-sections -S -o functions.s functions.c
same functions
