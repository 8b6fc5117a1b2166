# Seeds of the detector slot: six bytes of board and options (modules, diode code with the
# line rate in 100s above bit 3, firmware low and high, binning factor, options), then pieces
# (16-bit length, bytes): USB transfers of 512-byte packets as the USB board simulator sends
# them (sync 0xAAAA5555, packet index, 8-bit line id, the format word at 21, the 16-bit id at
# 23, 192 values from 128), or network lines; a remapped layout's first piece its TDI list.
import os, struct, sys
out = sys.argv[1]
def block(k, line, generation=0, value=100):
    b = bytearray(512)
    b[0:4] = b'\xaa\xaa\x55\x55'
    b[4] = k & 0xFF
    b[5] = line & 0xFF
    b[21:23] = struct.pack('<H', generation)
    b[23:25] = struct.pack('<H', line & 0xFFFF)
    for v in range(192):
        b[128 + 2 * v:130 + 2 * v] = struct.pack('<H', (value + v) & 0x3FFF)
    return bytes(b)
def pieces(*ps):
    return b''.join(struct.pack('>H', len(p)) + p for p in ps)
def board(modules, code, rate=1, firmware=0x0301, factor=1, options=0):
    return bytes([modules, code | rate << 3, firmware & 0xFF, firmware >> 8, factor, options])
line = struct.pack('<300H', *range(300))
cases = {
    # 3 modules of 128 diodes: two packets a line.
    'usb-lines': board(3, 3) + pieces(block(0, 0) + block(1, 0) + block(0, 1) + block(1, 1)),
    'usb-gap-wrap': board(3, 3, firmware=0x0200) + pieces(block(0, 10, 2) + block(1, 10, 2),
                                                         block(0, 9, 2) + block(1, 9, 2)),
    'usb-8-bit-ids': board(1, 1, firmware=0x0100) + pieces(block(0, 250) + block(0, 3)),
    'usb-cut': board(3, 3, options=7) + pieces(block(0, 0) + block(1, 0)[:100]),
    'tdi-68': board(4, 2, firmware=0x0200) + pieces(b'0,1,2,67,68,135,200,-1,300') +
              pieces(block(0, 0) + block(1, 0)),
    'network-lines': board(2, 4, options=8 | 2) + pieces(b'4,131,132', line, line[:40]),
    'binned': board(8, 6, factor=2, options=1) + pieces(line + line, line),
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
