# Seeds of the detector library's link readers: byte 0 the reader (0 USB board, 1 diode
# stream, 2 command replies), then what the board simulator and the network module send: the
# configuration reply (id, modules, diode code, minor, major), the scan rate, 512-byte packets
# (sync AA AA 55 55, packet index, line number, format at 21, 192 values at 128); line
# records 55 AA, line number, value count, values; replies ending in CR.
import os, struct, sys
out = sys.argv[1]
def packet(k, line, fmt=0):
    p = bytearray(512)
    p[0:4] = b'\xaa\xaa\x55\x55'
    p[4] = k
    p[5] = line & 0xFF
    p[21:23] = struct.pack('<H', fmt)
    p[23:25] = struct.pack('<H', line)
    for v in range(192):
        p[128 + 2 * v:130 + 2 * v] = struct.pack('<H', (line * 3 + v) & 0x3FFF)
    return bytes(p)
def transfers(*blobs):
    return b''.join(struct.pack('>H', len(b)) + b for b in blobs)
config = bytes([1, 2, 64, 5, 3])  # two modules of 64 diodes: one packet a line
wide = bytes([1, 4, 128, 2, 3])   # 512 diodes: three packets a line
record = lambda n, vals: b'\x55\xaa' + struct.pack('<HH', n, len(vals)) + struct.pack('<%dH' % len(vals), *vals)
cases = {
    'usb': b'\0' + config + struct.pack('>H', 800) + transfers(packet(0, 0) + packet(0, 1), packet(0, 3)[:300]),
    'usb-wide': b'\0' + wide + struct.pack('>H', 1500) + transfers(packet(0, 7, 2) + packet(1, 7, 2) + packet(2, 7, 2), packet(1, 8, 4)),
    'diodes': b'\1' + bytes([20]) + (record(0, list(range(8))) + record(1, [])  + record(3, [9, 9]))[:20] + bytes([40])
              + (record(0, list(range(8))) + record(1, []) + record(3, [9, 9]))[20:],
    'replies': b'\2' + b'DetectorScanRate=800\rDetectorConfig=1,6,64,1,4\r\x01\xffjunk\rDetector',
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
