#!/usr/bin/python3
"""Independent peers of the material and mask node tests.

  material_peers.py bmp PATH WIDTH HEIGHT MODE PIXELS
      writes a bitmap with Pillow: MODE "1" (monochrome) or "RGB"; PIXELS lists the
      coordinates x,y;x,y;... of the white pixels ("-" for none).
  material_peers.py fsolve A0 .. A7 B0 .. B7
      prints the root (f, g) of the two cubic polynomials that SciPy's fsolve finds from
      f = 1, g = 2.
"""
import sys


def bitmap(path, width, height, mode, pixels):
    from PIL import Image
    image = Image.new(mode, (int(width), int(height)), 0)
    white = 1 if mode == "1" else (255, 255, 255)
    if pixels != "-":
        for pair in pixels.split(";"):
            x, y = pair.split(",")
            image.putpixel((int(x), int(y)), white)
    image.save(path, format="BMP")


def solve(values):
    from scipy.optimize import fsolve
    a, b = values[:8], values[8:]

    def p(k, f, g):
        return (k[0] + k[1] * f + k[2] * g + k[3] * f * f + k[4] * g * g + k[5] * f * g
                + k[6] * f ** 3 + k[7] * g ** 3)

    f, g = fsolve(lambda v: [p(a, v[0], v[1]), p(b, v[0], v[1])], [1.0, 2.0], xtol=1e-12)
    print("%.12f %.12f" % (f, g))


if __name__ == "__main__":
    if sys.argv[1] == "bmp":
        bitmap(*sys.argv[2:7])
    elif sys.argv[1] == "fsolve":
        solve([float(v) for v in sys.argv[2:18]])
