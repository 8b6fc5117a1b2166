#!/usr/bin/env python3
"""Independent reader of an uncompressed 8- or 16-bit BMP file for the tests.

Checks both headers, the palette and the row padding with struct only, and writes the pixels
top-down (one byte, or two little-endian bytes, per pixel) to OUT.
Usage: bmp_check.py FILE OUT. Exit 0 and a summary on stdout, else 1 with the reason.
"""
import struct
import sys


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def main():
    data = open(sys.argv[1], "rb").read()
    magic, size, r1, r2, offbits = struct.unpack_from("<2sIHHI", data, 0)
    if magic != b"BM" or size != len(data) or r1 or r2:
        fail("file header")
    (hsize, width, height, planes, bits, compression, image_size, xres, yres, used,
     important) = struct.unpack_from("<IiiHHIIiiII", data, 14)
    if hsize != 40 or planes != 1 or compression != 0 or width <= 0 or height <= 0:
        fail("info header")
    if bits not in (8, 16):
        fail("bit depth %d" % bits)
    summary = ["%d x %d, %d bits" % (width, height, bits)]
    table = 256 if bits == 8 else 0
    if offbits != 14 + 40 + 4 * table:
        fail("pixel offset %d" % offbits)
    if table:
        for i in range(256):
            if data[54 + 4 * i:58 + 4 * i] != bytes((i, i, i, 0)):
                fail("palette entry %d" % i)
        summary.append("grey palette of 256")
    row = ((width * bits + 31) // 32) * 4
    if offbits + row * height != len(data):
        fail("pixel data size")
    used_bytes = width * bits // 8
    out = bytearray()
    for y in range(height - 1, -1, -1):   # bottom-up: the last row in the file is the top
        start = offbits + y * row
        if any(data[start + used_bytes:start + row]):
            fail("row padding is not zero")
        out += data[start:start + used_bytes]
    open(sys.argv[2], "wb").write(out)
    print("\n".join(summary))


main()
