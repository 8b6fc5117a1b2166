# Seeds of the ini reader: the sample configuration's files (made by the sample generator) and a
# few files with the reader's corners: a bracket inside a key, a repeated header, a comment before
# the first header, a long line, a line above 0x7F.
import glob, os, shutil, sys
out = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
for path in sorted(glob.glob(os.path.join(here, '../../samples/config/*.ini')))[:4]:
    shutil.copy(path, os.path.join(out, os.path.basename(path)))
def ini(text):
    return b'\xff\xfe' + text.encode('utf-16-le')
cases = {
    'corners': ini(';file\r\n[A]\r\nPolling Interval [s]=4 \r\nk=v;c\r\n[B]\r\n#c\r\n[A]\r\nx=1\r\n'),
    'long': ini('[L]\r\nk=' + 'x' * 2100 + '\r\ny=2\n'),
    'high': ini('[H]\r\nv=\u00e9\u20ac\r\n\u00e9=1\r\n'),
}
for name, data in cases.items():
    open(os.path.join(out, name + '.ini'), 'wb').write(data)
