# Seeds of the text viewer: the cut in one byte, then log lines as the program writes them
# (CR LF ends), and the corners: UTF-8 of two to four bytes cut by the cut, a byte that is
# no UTF-8, a lone CR.
import os, sys
out = sys.argv[1]
log = ''.join('2024-05-0%d 10:00:0%d NOTE: Lane 1: setup %d loaded\r\n' % (i, i, i) for i in range(1, 6))
cases = {
    'log': (255, log.encode()),
    'cut': (40, log.encode()),
    'utf8': (7, 'a\u00e9\u20ac\U0001f600z\r\n'.encode()),
    'bad': (200, b'\xff\xfe\xc3\x28\xed\xa0\x80\r\r\n\x00end'),
}
for name, (most, data) in cases.items():
    open(os.path.join(out, name), 'wb').write(bytes([most]) + data)
