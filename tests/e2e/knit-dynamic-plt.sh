# The PLT of an executable calling 8194 functions of a shared object: 72
# bytes reserved, 8-byte slots, entries from 8192 on take two, and record n
# of ".rela.plt" describes entry n.
. "$(dirname "$0")/lib.bash"
need llvm-readelf
knit=$KAVO_BIN/knit
count=8194

{
  echo "	.text"
  for ((i = 0; i < count; i++)); do
    printf '\t.globl f%d\n\t.type f%d,@function\nf%d:\tblr\n' $i $i $i
  done
} > lib.s
{
  printf '\t.text\n\t.globl _start\n_start:\n'
  for ((i = 0; i < count; i++)); do printf '\tbl f%d\n' $i; done
} > main.s
"$KAVO_BIN/anvil" -o lib.o lib.s
"$KAVO_BIN/anvil" -o main.o main.s
"$knit" -shared -o lib.so lib.o
"$knit" -o prog main.o lib.so

# Section headers with the index joined to its bracket, so that the name is
# always field 2.
llvm-readelf -S prog | sed 's/\[ */[/' > sections
plt=$(awk '$2 == ".plt" { print $4 }' sections)
expect_eq ".plt size" $((72 + 12 * 8192 + 24 * (count - 8192))) \
  "$((16#$(awk '$2 == ".plt" { print $6 }' sections)))"
# Record n against its entry's slot, whatever function the entry is for.
llvm-readelf -r prog | awk '$3 == "R_PPC_JMP_SLOT" { print $1 }' > records
expect_eq "records" $count "$(wc -l < records)"
bad=$($PYTHON - "$plt" <<'EOF2'
import sys
plt = int(sys.argv[1], 16)
for n, line in enumerate(open('records')):
    want = 72 + 8 * n if n < 8192 else 72 + 8 * (2 * n - 8192)
    if int(line, 16) != plt + want:
        print(n)
        break
EOF2
)
expect_eq "first record off its slot" "" "$bad"
expect_eq "record 8193" "$(printf '%08x' $((16#$plt + 72 + 8 * 8194)))" "$(sed -n 8194p records)"
# Some call reaches the slot of entry 8193.
slot=$(printf '%x' $((16#$plt + 72 + 8 * 8194)))
llvm-objdump -d prog > disassembly
grep -q "bl 0x$slot " disassembly || fail "no call to the slot of entry 8193"

# The PLT's tags name the sections.
tag() { llvm-readelf -d prog | awk -v t="($1)" '$2 == t { print $3 }'; }
address() { awk -v n="$1" '$2 == n { print $4 }' sections; }
expect_eq "DT_PLTGOT" "0x$plt" "$(printf '0x%08x' "$(tag PLTGOT)")"
expect_eq "DT_JMPREL" "0x$(address .rela.plt)" "$(printf '0x%08x' "$(tag JMPREL)")"
expect_eq "DT_PLTRELSZ" $((12 * count)) "$(tag PLTRELSZ)"
