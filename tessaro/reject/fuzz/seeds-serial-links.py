# Seeds of the serial links: byte 0 picks the link (0 scanner, 1 setup switch, 2 Veltamor; 4
# verbose, 8 pieces of 16 bytes, 16 confirmation, 32 acknowledges, the high bits the scanner's
# slots), byte 1 the piece size, then what the peers send in the links' tests.
import os, sys
out = sys.argv[1]
STX, ETX = b'\x02', b'\x03'
def frame(text):
    return STX + text + ETX
cases = {
    'scanner': b'\x34\x07' + frame(b'4006381333931') + frame(b'A' * 70) + frame(b'AB\0C') + b'\x03' + frame(b''),
    'scanner-long': b'\x10\x00' + STX + b'B' * 2100 + ETX + frame(b'after'),
    'switch': b'\x25\x05' + b'zz' + frame(b'ABC') + frame(b'XYZ') + frame(b'DUP') + frame(b'ODD')
              + frame(b'A' * 61) + frame(b'A' * 62) + frame(b'ABC\0D'),
    'switch-confirm': b'\x15\x40' + frame(b'ABC') + frame(b'ABC') + STX + b'AB',
    'veltamor': b'\x06\x03' + frame(b'SETUPABC') + frame(b'SETUP') + frame(b'READSTATUS') + frame(b'READSTATU')
                + frame(b'HELLO') + frame(b'SETUP' + b'I' * 127) + frame(b'SETUP' + b'I' * 129),
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
