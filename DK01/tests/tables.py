#!/usr/bin/env python3
"""Independent writer and reader of the material library's table files.

Written from the file layouts alone (little-endian, IEEE doubles, UTF-16LE names), with
nothing shared with the library's code.

  tables.py fixtures DIR
      DIR/mat1: Acryl.lut with entry i = 100 + 16 i, Fe.lut with 20000 + 16 i;
      DIR/mat2: Acryl.lut with 300 + 16 i, Fe.lut with 30000 + 15 i.
"""
import struct
import sys
from pathlib import Path

ENTRIES = 4096


def write_mat(folder, a0, a1, f0, f1):
    folder = Path(folder)
    for name, c0, c1 in (("Acryl.lut", a0, a1), ("Fe.lut", f0, f1)):
        data = struct.pack("<%dd" % ENTRIES, *[c0 + c1 * i for i in range(ENTRIES)])
        assert len(data) == 32768
        (folder / name).write_bytes(data)


def main(argv):
    cmd = argv[1]
    if cmd == "fixtures":
        root = Path(argv[2])
        for sub, coeffs in (("mat1", (100, 16, 20000, 16)), ("mat2", (300, 16, 30000, 15))):
            (root / sub).mkdir(exist_ok=True)
            write_mat(root / sub, *[float(c) for c in coeffs])
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
