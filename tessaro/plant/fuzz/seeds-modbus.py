# Seeds of the Modbus TCP server: frames as libmodbus sends them (transaction, protocol 0,
# length, unit, PDU) for each function the server serves.
import os, struct, sys
out = sys.argv[1]
def frame(tid, pdu, unit=1):
    return struct.pack('>HHHB', tid, 0, len(pdu) + 1, unit) + pdu
cases = {
    'coils': frame(1, struct.pack('>BHH', 1, 0, 4)) + frame(2, struct.pack('>BHH', 5, 1, 0xFF00)),
    'registers': frame(3, struct.pack('>BHH', 3, 0, 10)) + frame(4, struct.pack('>BHH', 6, 2, 1))
                 + frame(5, struct.pack('>BHH', 3, 100, 40)),
    'multiple': frame(6, struct.pack('>BHHB', 16, 10, 2, 4) + b'AB\0\0') + frame(7, struct.pack('>BHH', 8, 0, 0x1234)),
    'odd': frame(8, b'\x2b\x0e') + frame(9, b'\x03') + b'\0\x0a\0\0\0',
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
