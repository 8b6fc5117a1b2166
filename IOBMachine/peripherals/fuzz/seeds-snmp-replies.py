# Seeds of the SNMP replies: byte 0 the length of a datagram sent as it is (here a whole
# response of another request), then the variable bindings of the response as an agent such
# as the tests' snmpd encodes them: an integer, a text, time ticks, a 64-bit counter, an OID,
# an address, NULL and the exception values.
import os, sys
out = sys.argv[1]
def tlv(tag, content):
    n = len(content)
    head = bytes([n]) if n < 128 else bytes([0x82, n >> 8, n & 255])
    return bytes([tag]) + head + content
OID = tlv(0x06, bytes([0x2b, 6, 1, 2, 1, 33, 1, 2, 4, 0]))
def bind(value):
    return tlv(0x30, OID + value)
values = {
    'integer': tlv(0x02, b'\x00\xc8'),
    'text': tlv(0x04, b'Smart-UPS 1500'),
    'binary': tlv(0x04, b'\x00\x01\xff'),
    'ticks': tlv(0x43, b'\x01\x02\x03\x04'),
    'counter64': tlv(0x46, b'\x01\x00\x00\x00\x00\x00\x00\x00\x01'),
    'oid': tlv(0x06, bytes([0x2b, 6, 1, 4, 1, 0x82, 0x37, 1])),
    'address': tlv(0x40, b'\x7f\x00\x00\x01'),
    'null': tlv(0x05, b''),
    'nosuch': tlv(0x80, b''),
    'bits': tlv(0x03, b'\x00\xf0'),
}
stray = tlv(0x30, tlv(0x02, b'\x00') + tlv(0x04, b'public') + tlv(0xa2, tlv(0x02, b'\x7f\x7f') + tlv(0x02, b'\x00') + tlv(0x02, b'\x00') + tlv(0x30, bind(values['integer']))))
for name, value in values.items():
    open(os.path.join(out, name), 'wb').write(b'\x00' + bind(value))
open(os.path.join(out, 'two'), 'wb').write(b'\x00' + bind(values['text']) + bind(values['ticks']))
open(os.path.join(out, 'stray'), 'wb').write(bytes([len(stray)]) + stray + bind(values['counter64']))
open(os.path.join(out, 'long-text'), 'wb').write(b'\x00' + bind(tlv(0x04, b'A' * 300)))
