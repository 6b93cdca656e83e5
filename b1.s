	.text
	.globl from_b
from_b:	b end_a
