# Seeds of the correction files: the count asked for in two bytes, then the numbers as the
# material calibration writes them (one diode's coefficients a line, ';' after each), and the
# corners: blanks instead of ';', a short file, numbers past the count, no number at all.
import os, struct, sys
out = sys.argv[1]
linear = ''.join('%.6f;%.6f;%.6f;\r\n' % (0.1 * d, 1.0 + d / 640, -0.5) for d in range(8))
cases = {
    'linear': (24, linear),
    'blanks': (6, '1 2\t3\n4e-3 -5 6.5e+2 7 8'),
    'short': (16, '1;2;3;'),
    'words': (4, '1;x;2'),
    'special': (5, 'nan;inf;-0;1e999;0x10;'),
}
for name, (count, text) in cases.items():
    open(os.path.join(out, name), 'wb').write(struct.pack('>H', count) + text.encode())
