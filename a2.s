	.text
	.globl end_a
end_a:	li 3, 5
	li 0, 1
	sc
