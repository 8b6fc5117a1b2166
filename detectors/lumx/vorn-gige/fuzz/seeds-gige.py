# Seeds of the GigE box: byte 0 even for control replies (a length byte and the reply each:
# status 00 00, a serial read 02 and its bytes, an error status), odd for line packets (a 16-bit
# length and the datagram each: 8 header bytes with the line id at 2 and the packet index at 4,
# then the payload of 1464 bytes or the line's rest, 536 bytes of a 2000-byte line).
import os, struct, sys
out = sys.argv[1]
def packet(line, index, n=None):
    size = n if n is not None else (1464 if index == 0 else 536)
    return struct.pack('<HHHH', 0, line, index, 0) + bytes([line & 0xFF]) * size
def datagrams(*ps):
    return b''.join(struct.pack('>H', len(p)) + p for p in ps)
def replies(*rs):
    return b''.join(bytes([len(r)]) + r for r in rs)
cases = {
    'replies': b'\0' + replies(b'\x02hello', b'\x00\x00', b'\x02', b'\x00\x07', b'\x00', b'\x02' + b'x' * 200),
    'lines': b'\1' + datagrams(packet(100, 0), packet(100, 1), packet(101, 0), packet(101, 1)),
    'lost': b'\1' + datagrams(packet(7, 0), packet(9, 1), packet(9, 0, 20), packet(0xFFFF, 0), packet(0, 1), b'\0' * 5),
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
