#!/usr/bin/env python3
"""Independent reader of an image file (.kqf) for the tests.

Walks the file in its documented block order with struct and zlib only, checks every size,
offset and count against what it finds, and writes the inflated pixels of layer l of view v
to OUTDIR/v<v>_l<l>.raw (l: 0 layer 1, 1 layer 2, 2 overlay, 3 8-bit).
Usage: kqf_check.py FILE OUTDIR. Exit 0 and a summary on stdout, else 1 with the reason.
"""
import os
import struct
import sys
import zlib


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def wide(raw):
    text = raw.decode("utf-16-le")
    return text.split("\0", 1)[0]


def main():
    path, outdir = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    if len(data) < 746:
        fail("shorter than the header")
    if data[0:6] != b"NORVO\0":
        fail("magic")
    size, version = struct.unpack_from("<iI", data, 6)
    if size != len(data):
        fail("size field %d, length %d" % (size, len(data)))
    (flags, off1, off2, offp, offt, offo, nobj, objpos, vtpos, pos8) = struct.unpack_from(
        "<I9i", data, 666)
    if any(data[706:746]) or any(data[258:266]):
        fail("reserved header bytes not zero")
    if (flags & 1) == (flags & 2) >> 1:
        fail("exactly one of the layer flags must be set: 0x%x" % flags)
    compressed = bool(flags & 4)
    pos = 746
    summary = ["version %d flags 0x%02x" % (version, flags)]

    def layer_block(view, layer, at):
        nonlocal pos
        if at != pos:
            fail("view %d layer %d at %d, expected %d" % (view, layer, at, pos))
        hsize, dsize, xdim, ydim, bits, xo, yo, lo, speed = struct.unpack_from("<iiHHHHHHi", data, at)
        if hsize != 78 or any(data[at + 24:at + 78]):
            fail("block header of view %d layer %d" % (view, layer))
        bpp = 1 if layer == 3 else 2
        if bits != 8 * bpp or dsize != xdim * ydim * bpp:
            fail("data size %d for %dx%d, %d bits" % (dsize, xdim, ydim, bits))
        pos = at + 78
        if compressed:
            (n,) = struct.unpack_from("<i", data, pos)
            stream = data[pos + 4:pos + 4 + n]
            if len(stream) != n or n >= dsize:
                fail("compressed block of %d bytes for %d" % (n, dsize))
            pixels = zlib.decompress(stream)
            pos += 4 + n
        else:
            pixels = data[pos:pos + dsize]
            pos += dsize
        if len(pixels) != dsize:
            fail("view %d layer %d inflates to %d bytes, not %d" % (view, layer, len(pixels), dsize))
        with open(os.path.join(outdir, "v%d_l%d.raw" % (view, layer)), "wb") as f:
            f.write(pixels)
        return (xdim, ydim, xo, yo, lo, speed)

    def records(view, count, at):
        nonlocal pos
        if count and at != pos:
            fail("records of view %d at %d, expected %d" % (view, at, pos))
        names = []
        for i in range(count):
            r = at + 112 * i
            zero, = struct.unpack_from("<i", data, r)
            if zero != 0 or any(data[r + 96:r + 112]):
                fail("object record %d of view %d" % (i, view))
            names.append(wide(data[r + 4:r + 68]))
        if count:
            pos = at + 112 * count
        summary.append("objects %d: %d %s" % (view, count, " ".join(names)))

    # View 0: layer 1, layer 2, preview, text, overlay, records, 8-bit layer.
    if off1 != 0:
        fail("layer-1 offset %d" % off1)
    layer_block(0, 0, 746 + off1)
    if flags & 2:
        layer_block(0, 1, 746 + off2)
    elif off2 != 0:
        fail("layer-2 offset without a second layer")
    if 746 + offp != pos:
        fail("preview at %d, expected %d" % (746 + offp, pos))
    if struct.unpack_from("<iiHHH", data, pos) != (14, 37632, 112, 112, 3):
        fail("preview header")
    preview = data[pos + 14:pos + 14 + 37632]
    for i in range(0, 37632, 3):
        if not preview[i] == preview[i + 1] == preview[i + 2]:
            fail("preview pixel %d is not grey" % (i // 3))
    pos += 14 + 37632
    if 746 + offt != pos:
        fail("text block at %d, expected %d" % (746 + offt, pos))
    summary.append("barcode " + data[pos:pos + 64].split(b"\0", 1)[0].decode("utf-8"))
    summary.append("rejcode " + data[pos + 64:pos + 128].split(b"\0", 1)[0].decode("utf-8"))
    pos += 128
    if flags & 0x10:
        layer_block(0, 2, 746 + offo)
    elif offo != 0:
        fail("overlay offset without an overlay")
    if objpos != pos:
        fail("record position %d, expected %d" % (objpos, pos))
    records(0, nobj, objpos)
    if flags & 0x40:
        layer_block(0, 3, pos8)
    elif pos8 != 0:
        fail("8-bit position without an 8-bit layer")

    views = 1
    if flags & 0x20:
        if vtpos != pos:
            fail("view table at %d, expected %d" % (vtpos, pos))
        marker, views = struct.unpack_from("<Ii", data, pos)
        if marker != 0xFEAFFECA or not 2 <= views <= 4:
            fail("view table marker or count")
        table = [struct.unpack_from("<15i", data, pos + 8 + 60 * k) for k in range(6)]
        pos += 372
        for v in range(1, 16):
            if v >= views and any(t[v - 1] for t in table):
                fail("view table entries of absent view %d" % v)
        for v in range(1, views):
            layer_block(v, 0, table[0][v - 1])
            for layer, key, flag in ((1, 1, 2), (2, 2, 0x10)):
                if flags & flag:
                    layer_block(v, layer, table[key][v - 1])
                elif table[key][v - 1]:
                    fail("view table entry of an absent layer")
            records(v, table[3][v - 1], table[4][v - 1])
            if flags & 0x40:
                layer_block(v, 3, table[5][v - 1])
    elif vtpos != 0:
        fail("view table position in a single-view file")
    if pos != len(data):
        fail("blocks end at %d, file at %d" % (pos, len(data)))
    summary.insert(1, "views %d" % views)
    print("\n".join(summary))


main()
