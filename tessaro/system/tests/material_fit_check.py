#!/usr/bin/env python3
"""Checks the material calibration's coefficient files against numpy's polyfit.

  material_fit_check.py ROWS FILE VALUES_PER_PIXEL
ROWS holds one line per expected triple: "pixel slot x1,x2,... y1,y2,..." or "pixel slot -"
for the identity. Prints "ok" or the first mismatch. Values agree within 1e-6 relative, plus the rounding of
the file's eight decimals.
"""
import sys

import numpy as np


def main():
    rows_path, file_path, per_pixel = sys.argv[1], sys.argv[2], int(sys.argv[3])
    lines = open(file_path).read().split("\n")
    values = {}
    for pixel, line in enumerate(l for l in lines if l):
        fields = line.split(";")
        if fields[-1] != "" or len(fields) - 1 != per_pixel:
            print("pixel %d: %r" % (pixel, line))
            return
        for slot in range(per_pixel // 3):
            values[(pixel, slot)] = [float(v) for v in fields[3 * slot:3 * slot + 3]]
    for row in open(rows_path):
        parts = row.split()
        pixel, slot = int(parts[0]), int(parts[1])
        got = values.get((pixel, slot))
        if parts[2] == "-":
            want = [0.0, 1.0, 0.0]
        else:
            x = [float(v) for v in parts[2].split(",")]
            y = [float(v) for v in parts[3].split(",")]
            q, l, c = np.polyfit(x, y, 2)
            want = [c, l, q]
        if got is None or not all(abs(g - w) <= 1e-6 * abs(w) + 5e-9 for g, w in zip(got, want)):
            print("pixel %d slot %d: got %s want %s" % (pixel, slot, got, want))
            return
    print("ok")


main()
