# strip on archives: every member is stripped, two members of one name both
# survive, no temporary file or directory is left, and a copy of the C
# library's archive comes out readable.
. "$(dirname "$0")/lib.bash"
need llvm-mc
need llvm-ar
need llvm-nm
need llvm-readelf

strip=$KAVO_BIN/strip

mkdir one two
printf '\t.text\n\t.globl first\nfirst:\n\tblr\nlocal1:\n\tnop\n\t.section .debug_info,"",@progbits\n\t.long first\n' > one/m.s
printf '\t.text\n\t.globl second\nsecond:\n\tblr\n' > two/m.s
llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj one/m.s -o one/m.o
llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj two/m.s -o two/m.o
llvm-ar rcs dup.a one/m.o
llvm-ar qs dup.a two/m.o

cp dup.a debug.a
"$strip" -g debug.a
expect_eq "members" "m.o m.o " "$(llvm-ar t debug.a | tr '\n' ' ')"
expect_eq "symbols" "first local1 second " \
  "$(llvm-nm debug.a | awk 'NF > 1 {print $NF}' | tr '\n' ' ')"
case "$(llvm-readelf -S debug.a)" in *debug_info*) fail "debugging section kept";; esac
# The archive's symbol map still names the globals.
expect_contains "map" "first in m.o" "$(llvm-nm --print-armap debug.a)"

cp dup.a all.a
"$strip" all.a
expect_eq "strip all" "" "$(llvm-nm all.a 2>/dev/null | awk 'NF > 1')"
expect_eq "temporary files left" "" "$(ls -A | grep '^st' || true)"

# A member that is no object ends the copy; the archive stays as it was.
echo 'plain text' > notes.txt
cp dup.a mixed.a
llvm-ar q mixed.a notes.txt
cp mixed.a mixed-saved.a
rc=0
"$strip" mixed.a 2>err || rc=$?
expect_eq "text member: status" 1 "$rc"
cmp -s mixed.a mixed-saved.a || fail "text member: archive changed"
expect_eq "text member: temporary files left" "" "$(ls -A | grep '^st' || true)"

# A core file as a member is refused as a lone one is, naming the member,
# before any copy of it is made; the archive stays as it was.
$PYTHON -c 'import sys; sys.stdout.buffer.write(bytes.fromhex("".join(sys.argv[1:])))' \
  7f454c4601020100000000000000000000040014000000010000000000000034000000000000000000340020000100 \
  0000000000000000010000005410000000000000000000000400000004000000050000000460000000 > tiny.core
cp dup.a cores.a
llvm-ar q cores.a tiny.core
cp cores.a cores-saved.a
for tool in strip recast; do
  rc=0
  "$KAVO_BIN/$tool" cores.a 2> err || rc=$?
  expect_eq "core member ($tool): status" 1 "$rc"
  expect_eq "core member ($tool): message" \
    "$KAVO_BIN/$tool: cores.a(tiny.core): cannot copy a core file" "$(cat err)"
  cmp -s cores.a cores-saved.a || fail "core member ($tool): archive changed"
  expect_eq "core member ($tool): temporary files left" "" "$(ls -A | grep '^st' || true)"
done

# set_text_alignment OBJECT VALUE: writes VALUE into the alignment field of
# the object's .text section header.
set_text_alignment() {
  $PYTHON - "$1" "$2" <<'SCRIPT'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
shoff, = struct.unpack_from(">I", data, 32)
shnum, shstrndx = struct.unpack_from(">HH", data, 48)
names, = struct.unpack_from(">I", data, shoff + 40 * shstrndx + 16)
for i in range(shnum):
    header = shoff + 40 * i
    name, = struct.unpack_from(">I", data, header)
    if data[names + name:].startswith(b".text\0"):
        struct.pack_into(">I", data, header + 32, int(sys.argv[2], 0))
open(sys.argv[1], "wb").write(data)
SCRIPT
}

# A section alignment that is no power of two is a malformed object, not a
# request for gigabytes of padding in the stripped member.
cp one/m.o odd.o
set_text_alignment odd.o 0xfefe0000
llvm-ar rc odd.a odd.o
cp odd.a odd-saved.a
rc=0
"$strip" odd.a 2>err || rc=$?
expect_eq "odd alignment member: status" 1 "$rc"
expect_contains "odd alignment member: message" "odd.a(odd.o)" "$(cat err)"
cmp -s odd.a odd-saved.a || fail "odd alignment member: archive changed"
rc=0
"$strip" odd.o 2>err || rc=$?
expect_eq "odd alignment object: status" 1 "$rc"
expect_contains "odd alignment object: message" "odd.o: File format not recognized" "$(cat err)"

# A 2 GiB alignment is well formed, and the stripped member is the stripped
# object with .text 2 GiB on. Where the object's padding is a hole, the
# archive's is one too, not 2 GiB of zeros written out.
cp one/m.o wide.o
set_text_alignment wide.o 0x80000000
llvm-ar rc wide.a wide.o
"$strip" -o wide-alone.o wide.o
"$strip" wide.a
# The member comes last; its ends are compared, the 2 GiB between them is
# the padding.
size=$(stat -c %s wide-alone.o)
start=$(($(stat -c %s wide.a) - size))
expect_eq "2 GiB alignment: member size" "$size" "$(llvm-ar tv wide.a | awk '{print $3}')"
cmp -s -n 65536 -i "$start:0" wide.a wide-alone.o || fail "2 GiB alignment: member's start differs"
cmp -s -i "$((start + size - 65536)):$((size - 65536))" wide.a wide-alone.o ||
  fail "2 GiB alignment: member's end differs"
if [ "$(du -k wide-alone.o | cut -f1)" -lt 1024 ]; then
  [ "$(du -k wide.a | cut -f1)" -lt 1024 ] || fail "2 GiB alignment: padding written out"
fi
rm -f wide.a wide-alone.o

libc=/usr/powerpc-linux-gnu/lib/libc.a
if [ -r "$libc" ]; then
  cp "$libc" libc.a
  "$strip" libc.a || fail "libc.a: strip failed"
  complaints=$(llvm-readelf -h -S -s libc.a 2>&1 >/dev/null) || fail "libc.a: unreadable"
  [ -z "$complaints" ] || fail "libc.a: llvm-readelf complains: $(echo "$complaints" | head -n 3)"
  expect_eq "libc.a: members" "$(llvm-ar t "$libc")" "$(llvm-ar t libc.a)"
  # Only the signatures of comdat groups stay: a kept group needs its own.
  expect_eq "libc.a: symbols" "" \
    "$(llvm-nm libc.a 2>/dev/null | awk 'NF > 1 && $NF != "DW.ref.__gcc_personality_v0"')"

  # Keeping relocations needs a howto for every relocation type; the
  # library has none for the REL16 types that glibc's objects use, and then
  # the archive must come through untouched.
  cp "$libc" libc-g.a
  rc=0
  "$strip" -g libc-g.a 2>err || rc=$?
  if [ "$rc" != 0 ]; then
    expect_contains "libc.a -g: message" "Bad value" "$(cat err)"
    cmp -s "$libc" libc-g.a || fail "libc.a -g: failed strip changed the archive"
    echo "note: strip -g on libc.a: $(head -n 1 err)"
  else
    complaints=$(llvm-readelf -h -S -s libc-g.a 2>&1 >/dev/null) || fail "libc.a -g: unreadable"
    [ -z "$complaints" ] || fail "libc.a -g: llvm-readelf complains: $(echo "$complaints" | head -n 3)"
  fi
  expect_eq "libc.a: temporary files left" "" "$(ls -A | grep '^st' || true)"
fi
echo ok
