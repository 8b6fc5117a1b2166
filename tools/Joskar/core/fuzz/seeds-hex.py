# Seeds of the Intel-HEX import: byte 0 the board's family, then files as the tests' writer
# makes them (16-byte data records, extended segment and linear addresses, end of file).
import os, sys
out = sys.argv[1]
def record(kind, offset, data=b''):
    body = bytes([len(data), offset >> 8, offset & 0xFF, kind]) + data
    return ':' + body.hex().upper() + '%02X' % ((0x100 - sum(body)) & 0xFF) + '\r\n'
def image(address, data, linear=True):
    text = record(4 if linear else 2, 0, bytes([address >> 24 & 0xFF, address >> 16 & 0xFF]) if linear
                  else bytes([address >> 12 & 0xFF, address >> 4 & 0xF0]))
    for i in range(0, len(data), 16):
        text += record(0, (address + i) & 0xFFFF, data[i:i + 16])
    return text
cases = {
    'program': b'\1' + (image(0x800, bytes(range(64))) + record(1, 0)).encode(),
    'all': b'\0' + (image(0x1000, bytes(range(32)), False) + image(0x7FF000, b'\xAA' * 16)
                    + image(0x300000, b'\x55' * 8) + record(1, 0)).encode(),
    'lf': b'\1' + (record(3, 0, b'\0\0\x08\0') + record(0, 0x800, b'\1\2\3') + record(1, 0)).replace('\r\n', '\n').encode(),
}
for name, data in cases.items():
    open(os.path.join(out, name + '.hex'), 'wb').write(data)
