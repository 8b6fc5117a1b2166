# Seeds of the readers of recorded line files: byte 0 the reader and the section answers, then
# files in the forms the data logger writes: a "CSV Data Log" (the description, then a row per
# line: the line number and the values, sections between) and a "DET" file (magic, header
# length, the description, the words per record, records of line number and values).
import os, struct, sys
out = sys.argv[1]
desc = '<?xml version="1.0"?><Detector Name="X-Line" Diodes="32"/>'
row = lambda n: ','.join([str(n)] + [str((n * 7 + i) % 4096) for i in range(32)])
csv = desc + '\r\n' + '\r\n'.join(row(n) for n in range(3)) + '\r\nHigh\r\n' + '\r\n'.join(row(n) for n in range(3, 5)) + '\r\n'
def det(words, records):
    body = b''.join(struct.pack('<H', n) + struct.pack('<%dH' % (words - 1), *[(n + i) & 0xFFFF for i in range(words - 1)])
                    for n in range(records))
    return b'DET\0' + struct.pack('<I', len(desc)) + desc.encode() + struct.pack('<I', words) + body
cases = {
    'csv': b'\0' + csv.encode(),
    'csv-hex': b'\x06' + csv.replace('4095', '0xFFF').encode(),
    'det': b'\1' + det(33, 4),
    'det-odd': b'\1' + det(3, 5)[:-1],
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
