#!/usr/bin/env python3
"""Independent check of the simulated USB detector board, written from the board's
description: vendor requests 0xB0 (configuration, index 0: id, module count, diode code,
minor, major; index 1: max line rate little-endian and the feature byte), 0xB1 mode, 0xB2 and
0xB3 scan rate and exposure (out, and in as 2 bytes), and line packets of 512 bytes on bulk
pipe 0x86: magic AA AA 55 55, packet index at 4, format at 21, the 16-bit line number at 23,
192 little-endian values from byte 128.

Usage: usbboard_wire_check.py FOLDER DIODES LINES
Reads LINES lines of DIODES diodes and expects value d of the line numbered h to be
(5 h + d) & 0x3FFF, the numbers consecutive. Prints "config ..." and "line N" for each line and any
breach as "BAD ..."; exit status 1 on a breach.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import served_usb  # noqa: E402


def main():
    folder, diodes, lines = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    bad = []
    ep0 = served_usb.Endpoint(served_usb.find(folder, 0x0547, 0x1002))
    result, config = ep0.control_in(0xB0, 0, 0, 5)
    if result != 5:
        bad.append("configuration of %d bytes" % result)
    print("config " + " ".join("%d" % b for b in config))
    result, info = ep0.control_in(0xB0, 0, 1, 5)
    if result != 5:
        bad.append("information of %d bytes" % result)
    print("maxrate %d feature %d" % (info[0] | info[1] << 8, info[2]))
    for request, value in ((0xB1, 0x0802), (0xB2, 500), (0xB3, 1000)):
        result, _ = ep0.control_out(request, value)
        if result < 0:
            bad.append("request 0x%X refused: %d" % (request, result))
    result, rate = ep0.control_in(0xB2, 0, 0, 2)
    if result != 2 or struct.unpack("<H", rate)[0] != 500:
        bad.append("scan rate read back as %r" % rate)

    packets = (diodes + 191) // 192
    bulk = served_usb.Endpoint(ep0.path)
    stream = b""
    while len(stream) < lines * packets * 512:
        result, data = bulk.bulk_in(0x86, lines * packets * 512 - len(stream))
        if result < 0:
            bad.append("bulk read failed: %d" % result)
            break
        stream += data
    first = None
    for n in range(len(stream) // (512 * packets)):
        values = []
        number = None
        for k in range(packets):
            p = stream[(n * packets + k) * 512:(n * packets + k + 1) * 512]
            if p[0:4] != b"\xaa\xaa\x55\x55":
                bad.append("line %d packet %d magic %s" % (n, k, p[0:4].hex()))
            if p[4] != k:
                bad.append("line %d packet %d index %d" % (n, k, p[4]))
            fmt, num = struct.unpack("<HH", p[21:25])
            if fmt < 2:
                bad.append("format %d" % fmt)
            if number is None:
                number = num
            elif num != number:
                bad.append("line %d packet %d number %d, not %d" % (n, k, num, number))
            values += struct.unpack("<192H", p[128:512])
        if first is None:
            first = number
        elif number != (first + n) & 0xFFFF:
            bad.append("line %d numbered %d" % (n, number))
        for d in range(diodes):
            if values[d] != (5 * number + d) & 0x3FFF:
                bad.append("line %d diode %d is %d" % (n, d, values[d]))
                break
        print("line %d" % number)
    for b in bad:
        print("BAD " + b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
