# Seeds of the editor's imports: byte 0 even for a clipboard record (776 bytes: the ini path
# in 260 UTF-16 units, the class in 128 at byte 520), odd for a setup repository (the .kzr as
# an export writes it and the setup file of its entry, each behind a 16-bit length, then the
# setup's product file).
import os, struct, sys
out, build = sys.argv[1], sys.argv[2]
def field(text, units):
    b = text.encode('utf-16-le')[:2 * (units - 1)]
    return b + b'\0' * (2 * units - len(b))
def record(path, cls):
    return field(path, 260) + field(cls, 128) + b'\0' * (776 - 520 - 256)
def ini(text):
    return b'\xff\xfe' + text.replace('\n', '\r\n').encode('utf-16-le')
config = os.path.join(os.path.abspath(build), 'work-editor', 'config')
kzr = ini('[Name]\nSetup1=A\n[Description]\nSetup1=first\n[Setup]\nSetup1=Setup1\\Setup1.ini\n'
          '[SubModuleIDs]\nNextSetupID=2\n')
setup = ini('[Setup]\nName=Imported\n[Product]\nProduct0=Product0.ini\n')
product = ini('[Product]\nName=Pear\n')
def repo(kzr, setup, product=product):
    return b'\1' + struct.pack('>H', len(kzr)) + kzr + struct.pack('>H', len(setup)) + setup + product
cases = {
    'clip-setup': b'\0' + record(os.path.join(config, 'Lane0', 'Setup0', 'Setup0.ini').replace('/', '\\'), 'Setup'),
    'clip-out': b'\0' + record('..\\outside.ini', 'Product'),
    'kzr': repo(kzr, setup),
    # An import's own product may name the mark: its copy in the lane is no finding.
    'kzr-product-carries-mark': repo(kzr, setup, ini('[Product]\nName=OUTSIDE-MARK\n')),
    'kzr-out': repo(kzr.replace('Setup1\\Setup1.ini'.encode('utf-16-le'), '..\\Outside\\Setup9.ini'.encode('utf-16-le')),
                    setup.replace('Product0.ini'.encode('utf-16-le'), '..\\..\\outside.ini'.encode('utf-16-le'))),
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
