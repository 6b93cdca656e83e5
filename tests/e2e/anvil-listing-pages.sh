# Listings: addresses and bytes with continuation lines, .nolist/.list,
# page headers with the title, messages under their lines, "????" once an
# error is reported, the symbol table, high-level source lines, a listing
# of standard input, a selection that lists nothing, and false conditional
# blocks left out.
. "$(dirname "$0")/lib.bash"
golden="$KAVO_SRC/tests/e2e/golden/anvil"

cat > pages.s <<'SOURCE'
	.title "Demo"
	.text
start:	li 3,1
	.long 1,2,3,4,5,6,7,8
	.nolist
	.long 9
	.list
	blr
	.data
val:	.byte 1,2
	.long undef
SOURCE
"$KAVO_BIN/anvil" -als -o pages.o pages.s > pages.lst
diff -u "$golden/listing-pages.lst" pages.lst || fail "-als listing differs"

cat > errors.s <<'SOURCE'
	nop
	.psize 2000
	bogus 1
	.long 5
SOURCE
if "$KAVO_BIN/anvil" -aln -o errors.o errors.s > errors.lst 2> errors.err; then fail "bogus accepted"; fi
diff -u "$golden/listing-errors.lst" errors.lst || fail "-aln listing differs"
expect_contains "paper height" "Warning: strange paper height, set to no form" "$(cat errors.err)"

printf 'int f(void)\n{\n  return 1;\n}\n' > hll.c
printf '\t.stabs "hll.c",100,0,0,0\n\t.stabn 68,0,3,0\n\tli 3,1\n\tblr\n' > hll.s
"$KAVO_BIN/anvil" -alhn -o hll.o hll.s > hll.lst
diff -u "$golden/listing-hll.lst" hll.lst || fail "-alhn listing differs"

printf '\tnop\n\t.byte 1 ; .ascii "a;b"\n' | "$KAVO_BIN/anvil" -aln -o stdin.o > stdin.lst
diff -u "$golden/listing-stdin.lst" stdin.lst || fail "standard input listing differs"

"$KAVO_BIN/anvil" -an -o none.o pages.s > none.lst
expect_eq "-an lists nothing" "" "$(cat none.lst)"

"$KAVO_BIN/anvil" -al=named.lst -o named.o pages.s > stdout.lst
expect_eq "named listing leaves standard output alone" "" "$(cat stdout.lst)"
expect_contains "named listing" "SMELT LISTING pages.s" "$(cat named.lst)"

# .eject starts a page; a title or subtitle within 10 lines of a page start
# is in its header; -ad drops the debugging directives.
printf '\t.sbttl "Part one"\n\tnop\n\t.stabs "x",100,0,0,0\n\t.eject\n\t.title "Two"\n\tblr\n' > eject.s
"$KAVO_BIN/anvil" -ald -o eject.o eject.s > eject.lst
headers=$(printf 'SMELT LISTING eject.s \t\t\tpage 1\nTwo\nPart one\n\fSMELT LISTING eject.s \t\t\tpage 2\nTwo\nPart one')
expect_eq "page headers" "$headers" \
  "$(grep -A2 'SMELT LISTING' eject.lst | grep -v '^--$')"
case "$(cat eject.lst)" in *stabs*) fail "-ad kept a .stabs line";; esac
expect_contains "line after .eject" "$(printf 'page 2\nTwo\nPart one\n   5 ')" "$(cat eject.lst)"

# -ac leaves false conditional blocks out but keeps the directives that
# open, switch and close them; a block nested in a false one stays out.
printf '\tnop\n\t.if 0\n\tli 3,1\n\t.if 1\n\tli 4,1\n\t.endif\n\t.else\n\tli 5,1\n\t.endif\n\t.if 1\n\tli 6,1\n\t.elseif 1\n\tli 7,1\n\t.endif\n\tblr\n' > cond.s
"$KAVO_BIN/anvil" -alnc -o cond.o cond.s > cond.lst
expect_eq "-alc listed lines" "1 2 7 8 9 10 11 12 14 15" "$(awk '{print $1}' cond.lst | tr '\n' ' ' | sed 's/ $//')"
"$KAVO_BIN/anvil" -aln -o cond.o cond.s > cond-all.lst
expect_eq "-al lists every line" 15 "$(wc -l < cond-all.lst | tr -d ' ')"

# A symbol made by .set is listed with the line that set it.
printf 'start:\tnop\n\t.set x, 5\n' > set.s
"$KAVO_BIN/anvil" -als -o set.o set.s > set.lst
expect_contains "symbol of .set" "set.s:2      *ABS*:00000005 x" "$(cat set.lst)"
