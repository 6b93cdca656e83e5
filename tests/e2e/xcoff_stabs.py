"""Prints the storage class and name of every stab (storage class 0x80 and
up) of a 32-bit XCOFF file, one a line, whether the name is inline or in
".debug"."""
import struct
import sys

data = open(sys.argv[1], 'rb').read()
_, count, _, symbols, entries, aux, _ = struct.unpack('>HHIIIHH', data[:20])
debug = b''
for i in range(count):
    header = data[20 + aux + 40 * i:][:40]
    if header[:8].rstrip(b'\0') == b'.debug':
        size, at = struct.unpack('>II', header[16:24])
        debug = data[at:at + size]
i = 0
while i < entries:
    entry = data[symbols + 18 * i:][:18]
    zeroes, offset = struct.unpack('>II', entry[:8])
    if entry[16] >= 0x80:
        if zeroes:
            name = entry[:8]
        else:
            length = struct.unpack('>H', debug[offset - 2:offset])[0]
            name = debug[offset:offset + length]
        print(entry[16], name.rstrip(b'\0').decode())
    i += 1 + entry[17]
