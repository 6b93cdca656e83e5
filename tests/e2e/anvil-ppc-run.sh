# An object from anvil links into a static program that runs: write(2) and
# exit(2) through "sc", data reached with @ha/@l, a call and a length that
# is the difference of two labels of another section.
. "$(dirname "$0")/lib.bash"
need ld.lld
need qemu-ppc

cat > hello.s <<'SOURCE'
	.text
	.globl _start
_start:
	lis 1,stack_top@ha
	addi 1,1,stack_top@l
	bl say
	li 0,1
	lis 9,status@ha
	lwz 3,status@l(9)
	sc
say:
	li 0,4
	li 3,1
	lis 4,msg@ha
	addi 4,4,msg@l
	li 5,msgend-msg
	sc
	blr
	.data
msg:	.ascii "hello from anvil\n"
msgend:
	.align 2
status:	.long 42
	.lcomm stack,4096,16
	.set stack_top, stack+4096
SOURCE

"$KAVO_BIN/anvil" -o hello.o hello.s
ld.lld -m elf32ppc -static -o hello hello.o
rc=0
qemu-ppc ./hello > out || rc=$?
expect_eq "output" "hello from anvil" "$(cat out)"
expect_eq "exit status" 42 "$rc"
