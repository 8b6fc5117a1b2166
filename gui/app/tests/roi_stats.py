#!/usr/bin/env python3
"""The grey-value statistics of a rectangle of two raw 16-bit layers, computed apart from the
program: layer values without zeros, the composition ratio of every point.
Usage: roi_stats.py LO.raw HI.raw WIDTH X0 Y0 X1 Y1 (HI.raw "-" for one layer).
Prints one line per statistic: min max mean sd (the ratio's min and max as percent)."""
import array
import statistics
import sys


def layer(path):
    a = array.array("H")
    with open(path, "rb") as f:
        a.frombytes(f.read())
    if sys.byteorder != "little":
        a.byteswap()
    return a


def line(values, scale=1):
    if not values:
        return "0 0 0.00 0.00"
    sd = statistics.stdev(values) if len(values) > 1 else 0.0
    return "%d %d %.2f %.2f" % (round(min(values) * scale), round(max(values) * scale),
                                statistics.fmean(values), sd)


lo = layer(sys.argv[1])
hi = layer(sys.argv[2]) if sys.argv[2] != "-" else None
width, x0, y0, x1, y1 = (int(v) for v in sys.argv[3:8])
points = [(x, y) for x in range(x0, x1) for y in range(y0, y1)]
print(line([lo[y * width + x] for x, y in points if lo[y * width + x]]))
if hi is not None:
    print(line([hi[y * width + x] for x, y in points if hi[y * width + x]]))
    print(line([(65536 - lo[y * width + x]) / (65536 - hi[y * width + x]) for x, y in points], 100))
