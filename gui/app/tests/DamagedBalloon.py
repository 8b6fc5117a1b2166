#!/usr/bin/env python3
"""Whether a screen picture (binary PPM) shows the balloon of a damaged gui.ini over the status
bar: a body of the balloons' pale yellow (255, 255, 225) across the middle of the screen's lower
half, wider than a third of the screen, holding the hand icon's red and lines of dark text.
Usage: DamagedBalloon.py PICTURE; prints what it found, exit 1 without a balloon."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from TessaroScreen import read_ppm  # noqa: E402


def main():
    w, h, px = read_ppm(sys.argv[1])
    def at(x, y):
        i = (y * w + x) * 3
        return px[i], px[i + 1], px[i + 2]
    # The balloon's rows: at least a third of the screen's width pale yellow.
    rows = []
    for y in range(h // 2, h):
        n = sum(1 for x in range(0, w, 2) if at(x, y) == (255, 255, 225))
        if n * 2 > w // 3:
            rows.append(y)
    if not rows:
        print("no balloon rows")
        return 1
    xs = [x for x in range(w) if at(x, rows[len(rows) // 2]) == (255, 255, 225)]
    x0, x1, y0, y1 = xs[0], xs[-1], rows[0], rows[-1]
    red = dark = 0
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            r, g, b = at(x, y)
            red += r > 180 and g < 80 and b < 80
            dark += r < 90 and g < 90 and b < 90
    centre = (x0 + x1) / 2
    print(f"balloon {x1 - x0 + 1} x {y1 - y0 + 1} at ({x0}, {y0}); red {red}, dark {dark}")
    ok = y1 - y0 >= 40 and red > 30 and dark > 300 and abs(centre - w / 2) < w / 4
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
