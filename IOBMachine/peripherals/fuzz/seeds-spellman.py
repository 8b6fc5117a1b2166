# Seeds of the high-voltage generator's replies: byte 0 the command count, a byte per command,
# then one reply per query (a length byte and its bytes), as the simulated generator answers
# (simulators/generator): the connect's model, firmware, serial number and seasoning first.
import os, sys
out = sys.argv[1]
def framed(text):
    b = b'\x02' + text.encode() + b';\r\n'
    return bytes([len(b)]) + b
def raw(b):
    return bytes([len(b)]) + b
connect = framed('XRB160') + framed('2.10') + raw(b'SN-4711') + framed('99')
cases = {
    'connect': bytes([0]) + connect,
    'values': bytes([6, 0, 1, 2, 3, 4, 5]) + connect + framed('600') + framed('500') + framed('0')
              + framed('0') + framed('345') + framed('1'),
    'hours': bytes([5, 11, 12, 13, 14, 15]) + connect + framed('1234,56') * 4 + framed('0'),
    'faults': bytes([3, 18, 17, 7]) + connect + framed('1') + framed('3') + framed('3')
              + framed('450') + framed('120') + framed('1'),
    'seasoning': bytes([2, 16, 8]) + framed('XRB160') + framed('2.10') + raw(b'SN-4711') + framed('2')
                 + framed('1') + raw(b'\x02garbage'),
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
