"""The main window's menu bar as the screen shows it: its height and its titles' places, read
from a grab (width, height, RGB bytes) at the window's client origin."""


def bar_height(shot, x, y, column=380):
    """The bar's face runs down from its top at the column (right of its titles) to its bottom
    line; the window's content starts below that line."""
    width, height, pixels = shot
    at = lambda r: pixels[3 * ((y + r) * width + x + column)]
    face = at(0)
    r = 1
    while r < 60 and y + r < height and at(r) == face:
        r += 1
    return r + 1 if 8 <= r < 60 else None


def titles(shot, x, y, bar, count, span=400):
    """The titles' (left, right) in the window, or None unless there are count of them: runs of
    the columns that hold dark letters in the bar's middle rows, letters less than 8 pixels
    apart belonging to one title."""
    width, _, pixels = shot
    dark = []
    for c in range(span):
        rows = range(y + bar // 2 - 4, y + bar // 2 + 5)
        dark.append(any(pixels[3 * (r * width + x + c)] < 96 and pixels[3 * (r * width + x + c) + 1] < 96
                        for r in rows))
    runs = []
    for c, d in enumerate(dark):
        if d:
            if runs and c - runs[-1][1] < 8:
                runs[-1][1] = c + 1
            else:
                runs.append([c, c + 1])
    return [tuple(r) for r in runs] if len(runs) == count else None
