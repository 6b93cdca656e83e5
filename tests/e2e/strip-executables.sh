# strip on a static executable linked by ld.lld: the result is readable,
# has no symbols left, and still runs under qemu-ppc with the same output.
. "$(dirname "$0")/lib.bash"
need llvm-mc
need llvm-readelf
need llvm-nm
need ld.lld
need qemu-ppc

strip=$KAVO_BIN/strip

cat > prog.s <<'ASM'
	.text
	.globl _start
_start:
	li 0,4
	li 3,1
	lis 4,msg@ha
	addi 4,4,msg@l
	li 5,6
	sc
	bl finish
finish:
	li 0,1
	li 3,7
	sc
	.data
msg:
	.ascii "hello\n"
	.section .debug_info,"",@progbits
	.long _start
ASM
llvm-mc -triple=powerpc-unknown-linux-gnu -filetype=obj prog.s -o prog.o
ld.lld -static prog.o -o prog

run() { rc=0; out=$(qemu-ppc "./$1") || rc=$?; echo "$rc:$out"; }
expected=$(run prog)
expect_eq "original run" "7:hello" "$expected"

for options in "" "-g" "--strip-unneeded" "-x"; do
  cp prog stripped
  # shellcheck disable=SC2086
  "$strip" $options stripped || fail "strip $options failed"
  complaints=$(llvm-readelf -h -S -s stripped 2>&1 >/dev/null) || fail "strip $options: unreadable"
  [ -z "$complaints" ] || fail "strip $options: llvm-readelf complains: $complaints"
  expect_eq "strip $options: run" "$expected" "$(run stripped)"
  [ -x stripped ] || fail "strip $options: lost the execute permission"
  case "$(llvm-readelf -S stripped)" in *debug_info*) fail "strip $options: debugging kept";; esac
done

cp prog all
"$strip" all
expect_eq "strip: symbols" "" "$(llvm-nm all 2>/dev/null)"
# An executable keeps no global that no relocation needs.
cp prog unneeded
"$strip" --strip-unneeded unneeded
expect_eq "strip-unneeded: symbols" "" "$(llvm-nm unneeded 2>/dev/null)"
cp prog debug
"$strip" -g debug
expect_contains "strip -g: symbols" "_start" "$(llvm-nm debug)"
echo ok
