# Seeds of the Balluff RFID readers: byte 0 the reader (bit 0 the V610) and the operation
# count (bits 1 to 4), three bytes per operation (bit 7 a write, the head less one, the byte
# count), then the reader's answers (a 16-bit length and its bytes) as the simulated readers
# send them (simulators/serialdevices): the status or version, ACK ACK and the carrier's bytes
# with their BCC, NAK NAK for a head without carrier.
import os, struct, sys, types
# The simulator's own framing; its port module is not needed for that.
sys.modules.setdefault('serial', types.ModuleType('serial'))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../../simulators/serialdevices'))
from serial_devices import ACK, NAK, Balluff  # noqa: E402
bcc = Balluff.bcc
out = sys.argv[1]
def answer(b):
    return struct.pack('>H', len(b)) + b
def op(head, count, write=False):
    return bytes([(0x80 if write else 0) | (head - 1)]) + struct.pack('>H', count)
def data(code, count):
    d = bytes([code]) * count
    return d + bytes([bcc(d)])
status = b'SL'
cases = {
    'c620': bytes([2 << 1]) + op(1, 16) + op(2, 4)
            + answer(status + bytes([bcc(status)]))
            + answer(bytes([ACK, ACK])) + answer(data(0x31, 16))
            + answer(bytes([NAK, NAK])),
    'c620-write': bytes([1 << 1]) + op(2, 8, True)
            + answer(b'SP' + bytes([bcc(b'SP')])) + answer(bytes([ACK, ACK])) + answer(bytes([ACK, ACK])),
    'v610': bytes([1 | 3 << 1]) + op(1, 32) + op(4, 1) + op(3, 8192)
            + answer(b'BIS V-610 1.0')
            + answer(bytes([ACK, ACK])) + answer(data(0x42, 32))
            + answer(bytes([ACK, ACK])) + answer(data(0x01, 1))
            + answer(bytes([ACK, ACK])) + answer(data(0x7F, 8192)),
}
for name, d in cases.items():
    open(os.path.join(out, name), 'wb').write(d)
