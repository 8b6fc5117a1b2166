# Seeds of the chooser's readers: byte 0 picks the file (0 ini, 1 "sets.xml", 2 "barcodes.xml").
# The ini seeds are files of the sample configuration (the sample generator's); the XML seeds are
# written as the chooser writes them (UTF-16LE without a byte-order mark).
import glob, os, sys
out = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
for i, path in enumerate(sorted(glob.glob(os.path.join(here, '../../samples/config/*.ini')))[:3]):
    open(os.path.join(out, 'ini%d' % i), 'wb').write(b'\0' + open(path, 'rb').read())
def xml(text):
    return text.encode('utf-16-le')
cases = {
    'sets': b'\1' + xml('<SETS selectedSet="1">\n\t<SET name="All &amp; more">\n\t\t<PRODUCT fileName="Product1.ini" />\n'
                        '\t\t<PRODUCT fileName="product2.INI" />\n\t</SET>\n\t<SET name="&lt;one&gt;">\n'
                        '\t\t<PRODUCT fileName="Product2.ini" />\n\t</SET>\n</SETS>'),
    'barcodes': b'\2' + xml('<BARCODES>\n\t<BARCODE fileName="Product1.ini" value="4012345678901" />\n'
                            '\t<BARCODE fileName="Product2.ini" value="&quot;x&apos;" />\n</BARCODES>'),
    'ini': b'\0\xff\xfe' + '[Product]\r\nName=A=B\r\n;c\r\n[Product]\r\nx=\r\n'.encode('utf-16-le'),
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
