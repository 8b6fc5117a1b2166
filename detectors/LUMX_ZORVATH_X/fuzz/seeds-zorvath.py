# Seeds of the completions: byte 0 the exchange (0 read, 1 write, 2 command), byte 1 the piece
# size less one, then completions as the detector simulator sends them: DW0 type 0x0A with the
# length, DW1, DW2 with the request's tag (DW1 bits 8-15 of the request: 0x01), the value.
import os, struct, sys
out = sys.argv[1]
def cpl(value, four=False, length=1, tag=0x01):
    dw0 = 0x0A000000 | (1 << 29 if four else 0) | length
    words = [dw0, 0x00000004, tag << 8] + ([0] if four else []) + [value] * length
    return struct.pack('<%dI' % len(words), *words)
cases = {
    'read': b'\0\xff' + cpl(0xCAFE),
    'read-4dw': b'\0\x03' + cpl(0xBEEF, four=True),
    'write-twice': b'\1\x07' + cpl(0) + cpl(0),
    'command-wrong-tag': b'\2\xff' + cpl(1, tag=0x07),
    'long': b'\0\xff' + cpl(5, length=0x1FF),
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
