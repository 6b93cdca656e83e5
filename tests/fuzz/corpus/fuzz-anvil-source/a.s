	.text
	.globl f
f:
	lis 3,v@ha
	lwz 3,v@l(3)
	bl g
	blr
	.data
v:	.long f
