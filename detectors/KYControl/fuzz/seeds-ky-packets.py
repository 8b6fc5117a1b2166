# Seeds of the packet queues: byte 0 the form and modes, then buffers (16-bit length, bytes)
# holding packets as the image-path tests build them: stream form (marker 0, length,
# sequence, type, energy) and datagram form (the same behind 0xEB 0x90).
import os, struct, sys
out = sys.argv[1]
def kyp(seq, payload, energy=0, kind=0, udp=False):
    p = struct.pack('>BHBBB', 0, (8 if udp else 6) + len(payload), seq, kind, energy) + payload
    return (b'\xeb\x90' + p) if udp else p
def buffers(*pieces):
    return b''.join(struct.pack('>H', len(p)) + p for p in pieces)
line = bytes(range(32))
stream = kyp(0, line) + kyp(1, line) + kyp(3, line[:10]) + kyp(4, b'', kind=2)
cases = {
    'stream': b'\x00' + buffers(stream[:5], stream[5:40], stream[40:]),
    'dual': b'\x02' + buffers(kyp(0, line, 0) + kyp(0, line, 1) + kyp(1, line, 1)),
    'udp': b'\x01' + buffers(kyp(0, line, udp=True), kyp(1, line[:16], udp=True), kyp(2, line, udp=True)),
    'udp-direct': b'\x11' + buffers(kyp(0, line[:16], udp=True), kyp(0, line[16:], udp=True)),
    'synced': b'\x0c' + buffers(kyp(0, line), kyp(1, line)),
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
