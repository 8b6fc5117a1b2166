# Seeds of the photon-counting detector's frame stream, laid out as the simulated detector sends
# its frames: rows of first-channel then second-channel counts, a descriptor led by the frame
# count and ended by eight eye-catchers (0x11223344 in a broken one), the receives cut as a
# socket may deliver them; each behind the harness's geometry header.
import os, struct, sys
out = sys.argv[1]
EYE = 0xAABBCCDD
def header(binning, adjust, width, height, descriptor, capacity):
    d = 0 if descriptor == 0 else descriptor - 32 + 1
    return struct.pack('<BHBHH', binning | (4 if adjust else 0), width - 8, height - 8, d, capacity // 8)
def frame(width, lines, descriptor, count, broken=False, saturate=False):
    rows = b''
    for r in range(lines):
        a = [(x * 7 + r + count) & 0xFFFF for x in range(width)]
        b = [(x * 3 + r) & 0x0FFF for x in range(width)]
        if saturate and r == 0: a[1], b[1] = 0xFFFF, 0
        rows += struct.pack('<%dH' % width, *a) + struct.pack('<%dH' % width, *b)
    if descriptor:
        tail = struct.pack('<8I', *([0x11223344 if broken else EYE] * 8))
        rows += struct.pack('<I', count) + bytes(descriptor - 36) + tail
    return rows
def receives(stream, cut):
    out = b''
    for i in range(0, len(stream), cut):
        piece = stream[i:i + cut]
        out += struct.pack('<H', len(piece)) + piece
    return out
def put(name, data):
    open(os.path.join(out, name), 'wb').write(data)
# The simulated detector's default: 512 x 64, binning mode 2 (a quarter), 64-byte descriptors.
w, h, desc = 128, 16, 64
frames = b''.join(frame(w, h, desc, c) for c in range(3))
put('binned-descriptors', header(2, False, 512, 64, desc, 3 * h * (4 * w + 4)) + receives(frames, 8256))
broken = frame(w, h, desc, 0) + frame(w, h, desc, 1, broken=True) + frame(w, h, desc, 2) + frame(w, h, desc, 4)
put('broken-then-resync', header(2, False, 512, 64, desc, 4 * h * (4 * w + 4)) + receives(broken, 3000))
put('saturated-full', header(0, False, 16, 8, 0, 65536) + receives(frame(16, 8, 0, 0, saturate=True) * 2, 700))
put('binning8-one-line', header(3, False, 64, 8, 0, 512) + receives(frame(8, 1, 0, 0) * 5, 50))
put('adjustment', header(0, True, 20, 8, 0, 4096) + receives(bytes(range(256)) * 4, 100))
put('short-descriptor', header(2, False, 32, 8, 32, 4096) + receives(frame(8, 2, 36, 0) * 2, 64))
