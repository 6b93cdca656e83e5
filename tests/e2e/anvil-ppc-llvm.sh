# Instructions of every family, data, relocation suffixes and branches
# within and across sections, assembled by anvil and by llvm-mc in both
# byte orders: the objects must agree as a linker sees them.
. "$(dirname "$0")/lib.bash"
need llvm-mc
$PYTHON -c 'import elftools' 2>/dev/null || { echo "skipped: pyelftools missing"; exit 77; }

anvil=$KAVO_BIN/anvil
compare="$PYTHON $KAVO_SRC/tests/e2e/anvil-ppc-compare.py"

cat > families.s <<'SOURCE'
	.text
	.globl f1
f1:
	add 3,4,5
	add. 3,4,5
	addo 3,4,5
	subf 3,4,5
	addic 3,4,-1
	addis 3,4,0x1234
	mullw 3,4,5
	divwu 3,4,5
	and 3,4,5
	or. 3,4,5
	xor 3,4,5
	nand 3,4,5
	andi. 3,4,0xff
	ori 3,3,0x8000
	oris 3,3,0xffff
	slw 3,4,5
	srawi 3,4,7
	rlwinm 3,4,5,6,7
	rlwimi 3,4,8,0,23
	cntlzw 3,4
	extsb 3,4
	extlwi 3,4,8,4
	srwi 3,4,3
	slwi 3,4,2
	clrlwi 3,4,16
	rotlwi 3,4,9
	lbz 3,0(4)
	lhz 3,2(4)
	lha 3,-2(4)
	lwzu 3,4(5)
	lwzx 3,4,5
	stb 3,1(4)
	sth 3,2(4)
	stwu 1,-16(1)
	stmw 29,-12(1)
	lmw 29,-12(1)
	lfd 1,8(3)
	stfs 2,4(3)
	fadd 1,2,3
	fmul. 1,2,3
	fmadd 1,2,3,4
	fcmpu 7,1,2
	fctiwz 1,2
	cmpw 3,4
	cmplwi 5,3,10
	cmpwi 3,-5
	crxor 6,6,6
	creqv 4*cr1+eq,4*cr2+gt,4*cr3+lt
	mfcr 3
	mtcrf 0xff,3
	mfspr 3,8
	mtctr 3
	mtlr 0
	mfxer 4
	mftb 5
	sync
	isync
	eieio
	dcbf 3,4
	icbi 0,4
	lwarx 3,0,4
	stwcx. 3,0,4
	tw 4,3,4
	twi 31,0,0
	sc
	vaddubm 1,2,3
	vperm 1,2,3,4
	lvx 1,3,4
	nop
	mr 3,4
	not 3,4
	li 3,-32768
	lis 3,0x8000@h
	li 3,0x18000@ha
	li 3,0x18000@l
	la 3,8(4)
	subi 3,3,4
	.L1:
	bdnz .L1
	beq .L2
	bne cr1,.L1
	blt .L2
	bgtlr
	beqctr
	bctrl
	blrl
	.L2:
	bl f2
	bl ext
	bl ext@plt
	b ext+8
	bl other_sect
	bla 0x100
	lis 9,var@ha
	lwz 9,var@l(9)
	addi 4,9,var+12@l
	lis 5,ext@ha
	la 5,ext@l(5)
	lis 6,ext@h
	ori 6,6,ext@l
	lwz 3,ext@got(30)
	lwz 3,local_data@got(30)
	addis 3,2,tvar@tprel@ha
	addi 3,3,tvar@tprel@l
	addi 3,31,tvar@got@tlsgd
	addi 3,31,tvar@got@tlsld
	lwz 3,tvar@got@tprel(30)
	add 3,3,tvar@tls
	addi 3,3,tvar@dtprel@l
	addis 3,3,tvar@dtprel@ha
	lis 3,(.L2-.L1)@ha
	addi 3,3,(.L2-.L1)@l
	lwz 3,.Lfw1-.Lfw2(30)
	lwz 3,.Lfw2-.Lfw1(30)
	li 3,.L1-.L2
	li 3,~0
	li 3,0-0x8000
.Lfw1:	blr
.Lfw2:
f2:	blr
	.data
other_sect:
	b f1
	b .L2
	bl ext
	blr
	.data
	.align 2
	.globl var
var:	.long 1,2,3,4
	.long ext, ext+4, var, .L1, f2, other_sect+4
	.long (.L2-.L1)
	.byte 1,2,3
	.align 3
	.quad 0x123456789
	.long f1-.
local_data: .long 0
	.long 0x3f800000
	.asciz "hello"
	.comm cbuf,64
	.lcomm lbuf,16,16
	.long wsym
	# Repeat counts known only at the end.
	.space n
	.byte 0xaa
	.space n*4
	.byte 0xbb
	.space n+n,0x55
	.fill n,4,0x01020304
	.byte 0xcc
n = 3
SOURCE

# Branches and data across named sections, thread-local and weak symbols,
# commons.
cat > sections.s <<'SOURCE'
	.text
	.globl f1
	.type f1,@function
f1:
	bl f2
	bl other
	lis 3,tvar@tprel@ha
	addi 3,3,tvar@tprel@l
	lwz 4,wsym@l(3)
	lis 5,ro@ha
	lfs 1,ro@l(5)
	blr
	.size f1,.-f1
	.section .text.other,"ax",@progbits
	.globl other
other:
	b f1
	bl f2
	blr
	.text
f2:	blr
	.section .rodata
	.align 2
ro:	.long 0x3f800000
	.asciz "hello"
	.section .tbss,"awT",@nobits
	.globl tvar
	.align 2
tvar:	.space 4
	.data
	.weak wsym
	.long wsym, ro, other
	.comm cbuf,64,8
	.local lc
	.comm lc,8,4
SOURCE

for order in big little; do
  triple=powerpc-unknown-freebsd
  [ $order = little ] && triple=powerpcle-unknown-freebsd
  for source in families sections; do
    "$anvil" -m$order -o ours.o $source.s 2>err || fail "$source, $order: anvil failed: $(cat err)"
    expect_eq "$source, $order: messages" "" "$(cat err)"
    llvm-mc -triple=$triple -filetype=obj -o theirs.o $source.s
    $compare ours.o theirs.o || fail "$source, $order: objects differ"
  done
done
