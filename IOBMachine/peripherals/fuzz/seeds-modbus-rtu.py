# Seeds of the Modbus RTU master's responses: byte 0 the operation count, four bytes per
# operation (function pick, slave, address, count), then one response per exchange (a length
# byte and the frame with its CRC, as the simulated serial peer frames them in
# simulators/modbus): register and coil reads, echoes of writes, an exception answer, a
# corrupted CRC and a short frame.
import os, struct, sys, types
# The simulator's own framing; its port module is not needed for that.
sys.modules.setdefault('serial', types.ModuleType('serial'))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../../simulators/modbus'))
from serial_peer import crc16  # noqa: E402
out = sys.argv[1]
def framed(b):
    b = bytes(b) + crc16(bytes(b))
    return bytes([len(b)]) + b
def echo(slave, function, address, value):
    return framed(struct.pack('>BBHH', slave, function, address - 1, value))
def words(slave, function, values):
    return framed(struct.pack('>BBB', slave, function, 2 * len(values)) + b''.join(struct.pack('>H', v) for v in values))
def op(pick, slave, address, count):
    return bytes([pick, slave, address, count])
cases = {
    'registers': bytes([2]) + op(2, 1, 10, 3) + op(3, 1, 20, 0)
                 + words(1, 3, [0x1234, 0x5678, 0x9ABC]) + words(1, 4, [0x0001]),
    'coils': bytes([2]) + op(0, 2, 1, 0) + op(1, 2, 5, 15)
             + framed([2, 1, 1, 0x01]) + framed([2, 2, 2, 0xAA, 0x55]),
    'writes': bytes([3]) + op(4, 1, 7, 1) + op(6, 1, 9, 0x42) + op(8, 1, 0, 0)
              + echo(1, 5, 7, 0xFF00) + echo(1, 6, 9, 0x42) + framed([1, 8, 0, 0, 0xA5, 0x37]),
    'multiple': bytes([1]) + op(7, 3, 30, 1) + echo(3, 16, 30, 2),
    'faults': bytes([3]) + op(2, 1, 10, 1) + op(2, 1, 10, 1) + op(2, 1, 10, 1)
              + framed([1, 0x83, 2]) + bytes([7, 1, 3, 2, 0, 1, 0, 0])
              + bytes([3, 1, 3, 2]) + bytes([2, 1, 3]) + bytes([0]) + framed([1, 3, 2, 0, 9]),
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
