#!/usr/bin/env python3
"""Draws the scroll-bar arrow images arrow_up.png and arrow_down.png (31 x 30): a 1-pixel
black frame, light gray inside and a blue triangle 27 pixels wide at its base and 14 rows
high, centred. Run from this folder after changing the drawing."""
import struct
import zlib

W, H = 31, 30
BLACK, GRAY, BLUE = (0, 0, 0), (192, 192, 192), (0, 128, 255)


def arrow(up):
    rows = []
    top = 1 + (H - 2 - 14) // 2
    for y in range(H):
        row = []
        for x in range(W):
            if x in (0, W - 1) or y in (0, H - 1):
                row.append(BLACK)
                continue
            k = y - top if up else top + 13 - y  # half-width of the triangle's row
            row.append(BLUE if 0 <= k <= 13 and abs(x - W // 2) <= k else GRAY)
        rows.append(row)
    return rows


def png(rows):
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


for name, up in (("arrow_up.png", True), ("arrow_down.png", False)):
    with open(name, "wb") as f:
        f.write(png(arrow(up)))
