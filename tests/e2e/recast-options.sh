# The copy options that change addresses, the entry point, section names
# and symbols, the raw-binary architecture and the S-record layout: one row
# each, the result read back with llvm-readelf or llvm-nm.
. "$(dirname "$0")/lib.bash"
need llvm-readelf
need llvm-nm
recast=$KAVO_BIN/recast

# .Lloop is a local label kept by -L; .info is not allocated; other is the
# target of a relocation.
cat > p.s <<'SOURCE'
	.text
	.globl _start
_start:	bl other
.Lloop:	b .Lloop
	.globl other
other:	blr
local:	nop
	.data
	.globl third
third:	.long 1
	.section .info,""
	.byte 7
SOURCE
"$KAVO_BIN/anvil" -L -o p.o p.s
"$KAVO_BIN/knit" -o p.out p.o
printf 'abcd' > d.bin
echo third > third.list
echo _start > start.list
printf 'other # the weak one\n' > other.list

# Readers: each prints one line about the file named last.
address() { llvm-readelf -SW "$2" | awk -v name="$1" '$2 == name {print $4} $3 == name {print $5}'; }
load_address() { llvm-readelf -lW "$2" | awk -v at="$1" '$1 == "LOAD" && $3 == at {print $4}'; }
entry() { llvm-readelf -h "$1" | awk '/Entry point/ {print $4}'; }
section_names() { llvm-readelf -SW "$1" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\).*/\1/p' | tr '\n' ' '; }
symbols() { llvm-nm "$1" | awk '{print $(NF - 1), $NF}' | tr '\n' ','; }
machine() { llvm-readelf -h "$1" | awk -F': *' '/Machine/ {print $2}'; }
# Each record's type and count of data bytes.
records() {
  local line type width
  while read -r line; do
    type=${line:0:2}
    case $type in S2 | S8) width=3 ;; S3 | S7) width=4 ;; *) width=2 ;; esac
    printf '%s:%d ' "$type" $((16#${line:2:2} - width - 1))
  done < "$1"
}

expect_eq "fixture: .text" 01800074 "$(address .text p.out)"
expect_eq "fixture: .data" 01810084 "$(address .data p.out)"

# check INPUT READER EXPECTED OPTION...: copies INPUT with the options; the
# reader (a command and its first words) prints EXPECTED for the output.
check() {
  local input=$1 reader=$2 expected=$3
  shift 3
  "$recast" "$@" "$input" out 2> err || fail "$*: status $?: $(cat err)"
  expect_eq "$*: messages" "" "$(cat err)"
  # shellcheck disable=SC2086
  expect_eq "$*" "$expected" "$($reader out)"
}

check p.o   "address .text"         00000100   --change-section-vma .text=0x100
check p.o   "address .text"         00000010   --change-section-vma .text+0x10
check p.o   "address .data"         fffffffc   --change-section-vma .data-0x4
check p.out "load_address 0x01800074" 0x03000000 --change-section-lma .text=0x3000000
check p.out "load_address 0x01810084" 0x01810184 --change-section-lma .data+0x100
check p.out "load_address 0x01810084" 0x01810000 --change-section-lma .data-0x84
check p.o   "address .text"         00000100   --change-section-address .text=0x100
check p.out "load_address 0x018100a4" 0x018100a4 --change-section-address .data+0x20
check p.o   "address .text"         fffffffc   --change-section-address .text-0x4
check p.out entry                   0x1800078  --set-start 0x1800078
check p.out entry                   0x180007C  --change-start 8
check p.out entry                   0x104      --set-start 0x100 --change-start 4
check p.o   section_names \
  " .x.text .rela.x.text .x.data .x.bss .x.info .shstrtab .symtab .strtab " --prefix-sections .x
check p.o   section_names \
  " .a.text .rela.a.text .a.data .a.bss .info .shstrtab .symtab .strtab " --prefix-alloc-sections .a
check p.o   symbols "t .Lloop,T _start,t local,T other,"                  --strip-symbols third.list
check p.out symbols "T _start,"                         --strip-all --keep-symbols start.list
check p.o   symbols "t .Lloop,T _start,t local,T other,d third,"          --localize-symbols third.list
check p.o   symbols "t .Lloop,T _start,t local,t other,d third,"          --keep-global-symbols start.list
check p.o   symbols "t .Lloop,T _start,t local,W other,D third,"          --weaken-symbols other.list
check p.o   symbols "T _start,t local,T other,D third,"                   -X
check d.bin machine PowerPC                          -I binary -O elf32-powerpc -B powerpc
check d.bin symbols "D _binary_d_bin_end,A _binary_d_bin_size,D _binary_d_bin_start," \
  -I binary -O elf32-powerpc -B powerpc
# .text's 16 bytes and .data's 4, both at 0 in a relocatable object.
check p.o   records "S0:3 S1:8 S1:8 S1:4 S9:0 "     -O srec --srec-len 8
check p.o   records "S0:3 S3:16 S3:4 S7:0 "         -O srec --srec-forceS3
echo ok
