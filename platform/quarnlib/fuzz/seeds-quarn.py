# Seeds of the datagrams: byte 0 the socket (bit 0 commands) and the frame height less one
# (bits 1-6), then datagrams (16-bit length, bytes) as the GigE detector simulator sends
# them: "QFRM", frame number, offset, total bytes and line count (32-bit little-endian), the
# piece; on the command socket answers, announcements, events and errors.
import os, struct, sys
out = sys.argv[1]
def datagrams(*pieces):
    return b''.join(struct.pack('>H', len(p)) + p for p in pieces)
def qfrm(number, offset, total, lines, payload):
    return b'QFRM' + struct.pack('<4I', number, offset, total, lines) + payload
frame = bytes(range(256)) * 4
height32 = bytes([31 << 1])
cases = {
    'whole-frame': height32 + datagrams(qfrm(1, 0, 1024, 32, frame[:512]),
                                        qfrm(1, 512, 1024, 32, frame[512:])),
    'overlap-and-repeat': height32 + datagrams(qfrm(2, 0, 600, 8, frame[:400]),
                                               qfrm(2, 200, 600, 8, frame[:400]),
                                               qfrm(2, 0, 600, 8, frame[:100])),
    'frame-not-whole': height32 + datagrams(qfrm(3, 0, 1024, 32, frame[:100]),
                                            qfrm(4, 0, 64, 32, frame[:64])),
    'refused': height32 + datagrams(qfrm(5, 0, 0, 32, b'x'), qfrm(5, 10, 5, 32, b'xx'),
                                    qfrm(5, 0, 64, 40, b'x'), qfrm(6, 0, 64, 8, b'y'),
                                    qfrm(6, 0, 65, 8, b'y')),
    'commands': b'\x01' + datagrams(b'QACK 1 1 4096', b'QACK 7 0 error text',
                                    b'QEVT C 56 20.5', b'QEVT I 52 9', b'QERR C 14 no room',
                                    b'QERR I 13 invalid'),
    'announcements': b'\x01' + datagrams(b'QDEV 127.0.0.1 S0 3 2 2048 40000',
                                         b'QDEV 127.0.0.1 S1 3 2 4294967295 65535',
                                         b'QDEV 127.0.0.1 S2 3 -1 8 1',
                                         b'QDEV 127.0.0.1 S3 3 2 8'),
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
