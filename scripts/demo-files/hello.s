# A small PowerPC program: prints a greeting through write(2), then exits
# through exit(2) with the status kept in .data.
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
msg:	.ascii "Hello from anvil on PowerPC\n"
msgend:
	.align 2
status:	.long 7
	.lcomm stack,4096,16
	.set stack_top, stack+4096
