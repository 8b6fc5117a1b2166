# Seeds of the generator board's reports: byte 0 the command count (bit 4 verbose), a byte
# per command, then one report per request (a length byte and the report) as the simulated
# board answers (simulators/genboard): echo of code and parameter, the data behind them.
import os, sys
out = sys.argv[1]
def report(code, param, *data):
    r = bytearray(65)
    r[1], r[2] = code, param
    for i, b in enumerate(data):
        r[3 + i] = b
    return bytes([len(r)]) + bytes(r)
def version(text=b'2.2'):
    r = bytearray(65)
    r[1] = 3
    r[2:5] = text
    return bytes([65]) + bytes(r)
eeprom = [0] * 256
eeprom[0], eeprom[9] = 0x05, 6
for at, word in ((226, 2100), (228, 2110), (230, 1500), (232, 1510), (234, 2700), (236, 2710)):
    eeprom[at], eeprom[at + 1] = word & 0xFF, word >> 8
cases = {
    'status': bytes([3, 0, 2, 3]) + version() + report(5, 0x06) + report(6, 0x08),
    'eeprom': bytes([2, 1, 9]) + b''.join(report(12, a, eeprom[a]) for a in range(256)) + report(5, 0x16),
    'analog': bytes([4, 0x05, 0x15, 0x84, 0x5D]) + report(2, 0, 0x34, 0x02) + report(2, 1, 0xFF, 0x03)
              + report(2, 8, 0x10, 0x08) + report(2, 9, 0x00, 0x09),
    'limits': bytes([3, 6, 7, 8]) + report(6, 0) + report(2, 6, 0x00, 0x02) + report(2, 7, 0x80, 0x01)
              + report(1, 0),
    'board': bytes([4 | 16, 10, 11, 12 | 16, 15]) + report(14, 0xFF, 0) + report(0xA0, 15, 3)
             + report(9, 1),
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
