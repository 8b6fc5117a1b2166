# Seeds of the result links: byte 0 the link (bit 0 serial, bit 1 verbose, bit 2 the product
# count as barcode), byte 1 BarcodeFieldLen (signed), byte 2 the block size, then what the
# plant computer sends in the links' tests: polls, acknowledges of the queued records, a
# reset, bytes before an STX and records without their ETX.
import os, sys
out = sys.argv[1]
STX, ETX = b'\x02', b'\x03'
POLL = STX + b'X' + ETX
def ack(field, width):
    field = field[:63]
    return STX + b'X' + field.rjust(width, b' ')[:width].ljust(width, b' ') + b'01234N' + ETX
def pad(field, width):
    # the stored field is filled with spaces to 63 and put right-aligned in wider fields
    f = field.ljust(63, b' ')
    return STX + b'X' + (b' ' * max(width - 63, 0) + f)[:width] + b'00000N' + ETX
cases = {
    'socket': b'\x00\x2e\x00' + POLL + pad(b'4006381333931', 46) + POLL + b'zz' + STX + POLL + pad(b'', 46)[:20] + POLL,
    'socket-wide': b'\x02\x77\x07' + POLL + pad(b'Z' * 63, 119) + POLL + POLL + pad(b'4006381333931', 119),
    'socket-narrow': b'\x04\x00\x01' + POLL + STX + b'X000000' + ETX + POLL,
    'serial': b'\x01\x2e\x00' + POLL + pad(b'4006381333931', 46) + POLL + b'q' + POLL + STX + b'R' + ETX + POLL + STX + b'Q' + ETX,
    'serial-wide': b'\x03\x7f\x05' + POLL + pad(b'Z' * 63, 119) + POLL + STX + b'R' + b'x' * 130 + ETX,
    'serial-negative': b'\x05\xf0\x03' + POLL + POLL + STX + b'X' + b'0' * 6 + ETX,
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
