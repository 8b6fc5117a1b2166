#!/usr/bin/env python3
"""Checks a screen picture (binary PPM) of the viewer showing kqftool's ramp (60000 at the
left falling to 58500 at the right, 400 x 120): a run of grey pixels at least 380 wide whose
grey never falls from left to right and ends brighter than it starts (inverted transfer: lower
values are brighter). A second argument asks for the run's width as the zoom makes it (within
4 pixels). With --colour R G B MIN instead it checks that at least MIN pixels have that colour;
with --copy W H that a picture (the clipboard's, as PPM) is W x H and its middle row is the ramp;
with --ruler that the image view's horizontal ruler stands above the ramp at zoom 1; with
--find R G B the first pixel of that colour; with --none-below R G B ROWS that none of the bottom
ROWS rows has it; with --buttons ROW the middles of the tool bar's buttons, each as wide as its
text, from their frames' upright edges along that row right of the gripper."""
import sys


def read_ppm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    assert fields[0] == b"P6", fields[0]
    w, h, top = int(fields[1]), int(fields[2]), int(fields[3])
    assert top == 255
    return w, h, data[pos:pos + w * h * 3]


def count_colour(px, rgb):
    target = bytes(rgb)
    return sum(1 for i in range(0, len(px), 3) if px[i:i + 3] == target)


def check_copy(path, want_w, want_h):
    w, h, px = read_ppm(path)
    if (w, h) != (want_w, want_h):
        print(f"the copied picture is {w} x {h}, not {want_w} x {want_h}")
        return 1
    y = h // 2
    row = [tuple(px[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x in range(w)]
    greys = [p[0] for p in row]
    if any(p[0] != p[1] or p[1] != p[2] for p in row) or \
            any(greys[i] < greys[i - 1] for i in range(1, w)) or greys[-1] <= greys[0]:
        print(f"the copied row is not the ramp: {row[:4]} .. {row[-4:]}")
        return 1
    print(f"copied picture {w} x {h}: grey {greys[0]} -> {greys[-1]}")
    return 0


def check_ruler(w, px, top, left):
    """The horizontal ruler's 16 rows end 3 above the image's top row: the hundreds run across
    it (from its top), the tens only its lower part, and "100" stands left of its tick."""
    def dark(x, y):
        i = (y * w + x) * 3
        return max(px[i:i + 3]) < 100
    r0 = top - 19
    faults = []
    for x in (100, 200):
        if not (dark(left + x, r0 + 1) and dark(left + x, r0 + 14)):
            faults.append(f"no hundred tick at {x}")
    if dark(left + 50, r0 + 1) or not dark(left + 50, r0 + 13):
        faults.append("the tick at 50 is not a ten")
    if not any(dark(x, y) for x in range(left + 82, left + 99) for y in range(r0, r0 + 10)):
        faults.append("no label left of the tick at 100")
    if faults:
        print("ruler: " + "; ".join(faults))
        return 1
    print(f"ruler above row {top}: hundreds at {left + 100} and {left + 200}, labelled")
    return 0


def main():
    if len(sys.argv) > 2 and sys.argv[2] == "--copy":
        return check_copy(sys.argv[1], int(sys.argv[3]), int(sys.argv[4]))
    w, h, px = read_ppm(sys.argv[1])
    if len(sys.argv) > 2 and sys.argv[2] == "--find":
        # The first pixel of the colour, row by row: "x y".
        target = bytes(int(v) for v in sys.argv[3:6])
        for i in range(0, len(px), 3):
            if px[i:i + 3] == target:
                print(f"{(i // 3) % w} {(i // 3) // w}")
                return 0
        print("none")
        return 1
    if len(sys.argv) > 2 and sys.argv[2] == "--buttons":
        # A button's frame is darker than the bar's face at its left and right edge; the edges
        # come in pairs, the gripper's two lines before them.
        row = int(sys.argv[3])
        edges = [x for x in range(10, w) if px[3 * (row * w + x)] < 200]
        middles = [(a + b) // 2 for a, b in zip(edges[0::2], edges[1::2])]
        print(" ".join(str(m) for m in middles))
        return 0 if middles else 1
    if len(sys.argv) > 2 and sys.argv[2] == "--none-below":
        # No pixel of the colour in the bottom ROWS rows.
        rgb, rows = [int(v) for v in sys.argv[3:6]], int(sys.argv[6])
        n = count_colour(px[(h - rows) * w * 3:], rgb)
        print(f"{n} pixels of colour {rgb} in the bottom {rows} rows")
        return 0 if n == 0 else 1
    if len(sys.argv) > 2 and sys.argv[2] == "--colour":
        rgb = [int(v) for v in sys.argv[3:6]]
        n, least = count_colour(px, rgb), int(sys.argv[6])
        print(f"{n} pixels of colour {rgb}")
        return 0 if n >= least else 1
    ruler = len(sys.argv) > 2 and sys.argv[2] == "--ruler"
    want = int(sys.argv[2]) if len(sys.argv) > 2 and not ruler else None
    best = None
    for y in range(h):
        row = px[y * w * 3:(y + 1) * w * 3]
        x = 0
        while x < w:
            r, g, b = row[x * 3:x * 3 + 3]
            if r == g == b and r < 64:
                start = x
                greys = []
                while x < w and row[x * 3] == row[x * 3 + 1] == row[x * 3 + 2] and row[x * 3] < 64:
                    greys.append(row[x * 3])
                    x += 1
                if len(greys) >= 380 and (best is None or len(greys) > len(best[2])):
                    best = (y, start, greys)
            else:
                x += 1
    if best is None:
        print("no dark grey run of the ramp's width on the screen")
        return 1
    y, start, greys = best
    falls = [i for i in range(1, len(greys)) if greys[i] < greys[i - 1]]
    if falls or greys[-1] <= greys[0]:
        print(f"row {y} from {start}: the grey does not rise along the ramp: {greys[:8]} .. {greys[-8:]}")
        return 1
    print(f"ramp at row {y}, x {start}..{start + len(greys) - 1}: grey {greys[0]} -> {greys[-1]}")
    if ruler:
        return check_ruler(w, px, y, start)
    if want is not None and abs(len(greys) - want) > 4:
        print(f"the ramp is {len(greys)} wide, not {want}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
