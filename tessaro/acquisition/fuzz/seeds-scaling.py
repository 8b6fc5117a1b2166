# Seeds of the scaling file: the pixel count (top bit dual energy) in two bytes, then the file
# as the service engineer's table has it, with the reader's corners: the header, blank lines,
# a byte order mark, a comma for the point, an index out of the line, a long line.
import os, struct, sys
out = sys.argv[1]
table = 'Index;Factor\r\n' + ''.join('%d;%.4f\r\n' % (i, 1.0 + i / 1000) for i in range(1, 65))
cases = {
    'single': (64, table),
    'dual': (0x8000 | 64, table + '\r\n\r\n65;2.0\r\n'),
    'corners': (16, '\ufeff1;0,5\n+2;+1e3;x\n0;1\n17;1\n3;nan\n4;-1\n5;1e999\n' + 'x' * 1100 + '\n'),
}
for name, (pixels, text) in cases.items():
    open(os.path.join(out, name), 'wb').write(struct.pack('>H', pixels) + text.encode())
