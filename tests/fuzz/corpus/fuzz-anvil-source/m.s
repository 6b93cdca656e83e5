	.section .rodata
	.macro pair a, b
	.long \a, \b
	.endm
	pair 1, 2
	.rept 3
	.byte 0
	.endr
	.string "x"
	.double 1.5
