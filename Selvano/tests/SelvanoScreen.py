#!/usr/bin/env python3
"""The product chooser as the operator meets it on the touch screen: the real program under an
X server (start it under gui/testsupport/run-under-xvfb) with a window manager, tapped with
xdotool on its window, its edit dialog and its on-screen keyboard, and checked by the pixels of
binary screen grabs.

    SelvanoScreen.py SELVANO SAMPLE WORKDIR GALLERY

Every wait is on what the screen shows or on the process, with a generous time-out."""
import os
import struct
import subprocess
import sys
import time
import zlib

SELVANO, SAMPLE, WORK, GALLERY = sys.argv[1:5]
TIMEOUT = 30.0
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def fatal(what):
    check(False, what)
    finish()


class Picture:
    """A binary PPM (P6) grab of the screen."""

    def __init__(self, data):
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        if fields[0] != b"P6" or int(fields[3]) != 255:
            raise ValueError("not an 8-bit binary PPM")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[pos + 1:]

    def px(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])

    def region(self, x, y, w, h):
        return b"".join(self.pixels[3 * ((y + r) * self.width + x):3 * ((y + r) * self.width + x + w)]
                        for r in range(h))

    def count(self, x, y, w, h, colour):
        return sum(1 for r in range(h) for c in range(w) if self.px(x + c, y + r) == colour)

    def save_png(self, name):
        raw = b"".join(b"\0" + self.pixels[3 * y * self.width:3 * (y + 1) * self.width]
                       for y in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body)))

        os.makedirs(GALLERY, exist_ok=True)
        with open(os.path.join(GALLERY, name + ".png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" +
                    chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)) +
                    chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def grab():
    try:
        out = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "ppm:-"],
                             capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    return Picture(out.stdout) if out.returncode == 0 and out.stdout else None


def until(condition, what, timeout=TIMEOUT):
    """Polls the condition (given a fresh grab) until it holds; the grab it held on."""
    begin, last = time.monotonic(), None
    while True:
        shot = grab()
        if shot and condition(shot):
            print("ok   %s (%.1f s)" % (what, time.monotonic() - begin), flush=True)
            return shot
        last = shot or last
        if time.monotonic() > begin + timeout:
            if last:  # what the screen showed instead, for the one who reads the failure
                last.save_png("timed-out")
                print("the last grab is timed-out.png in " + GALLERY, flush=True)
            fatal("timed out waiting until " + what)
        time.sleep(0.05)


def settled(condition, what):
    """The first grab on which the condition holds and which equals the grab before it (no
    animation or repaint under way)."""
    last = [None]

    def steady(shot):
        same = last[0] is not None and last[0].pixels == shot.pixels
        last[0] = shot
        return same and condition(shot)

    return until(steady, what)


def xdotool(*args):
    try:  # a search with --sync waits for its window without end
        out = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True,
                             timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    return out.stdout if out.returncode == 0 else None


pointer = [None]


def tap(x, y, count=1):
    """A finger's taps: several quick clicks at one spot."""
    # A synchronous move to where the pointer already is waits in vain for the motion.
    move = ["mousemove", "--sync", x, y] if pointer[0] != (x, y) else []
    pointer[0] = (x, y)
    xdotool(*(move + ["click", "--repeat", count, "--delay", 60, 1]))


def window(name):
    ids = xdotool("search", "--sync", "--name", "^%s$" % name)
    if not ids:
        fatal("no window " + name)
    return ids.split()[0]


def origin(wid):
    """The client area's top-left on the screen (a window manager's frame not counted)."""
    try:
        out = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True,
                             timeout=TIMEOUT).stdout
    except subprocess.TimeoutExpired:
        out = ""
    place = dict(line.strip().split(":  ") for line in out.splitlines() if "Absolute upper-left" in line)
    if len(place) != 2:
        return None, None
    return int(place["Absolute upper-left X"]), int(place["Absolute upper-left Y"])


def start(*args):
    """The chooser with its output in a log of its own (the sanitizers report there)."""
    log = open(os.path.join(WORK, "selvano-%d.log" % len(children)), "w+")
    p = subprocess.Popen([SELVANO] + list(args), stdout=log, stderr=subprocess.STDOUT)
    p.log = log
    children.append(p)
    return p


def ended(process, expected):
    try:
        code = process.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        code = None
    if code != expected:
        process.log.seek(0)
        print(process.log.read())
    return code


children = []
helpers = []


def finish():
    for p in children + helpers:
        if p.poll() is None:
            p.kill()
            p.wait()
    print("%d failures" % len(failures))
    sys.exit(1 if failures else 0)


BLUE = (0, 128, 255)
WHITE = (255, 255, 255)


def gray(c):
    return c[0] == c[1] == c[2]


def bluish(c):
    return c[2] > 200 and c[0] < 110


# --- A window manager draws the frames, as on the machine ----------------------------------
os.makedirs(WORK, exist_ok=True)
twmrc = os.path.join(WORK, "twmrc")
with open(twmrc, "w") as f:
    # Every font one the server has: twm ends when one of them cannot be opened.
    f.write('RandomPlacement\nDecorateTransients\nNoGrabServer\n' +
            ''.join('%sFont "fixed"\n' % k for k in ("Title", "Resize", "Menu", "Icon", "IconManager")))
helpers.append(subprocess.Popen(["twm", "-f", twmrc], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL))


def press_return(box):
    """Return to a box: the window manager gives the keys to the window under the pointer."""
    x, y = origin(box)
    pointer[0] = None
    xdotool("mousemove", "--sync", x + 10, y + 10)
    xdotool("windowfocus", "--sync", box)
    xdotool("key", "Return")


# --- Start-up errors: each its own process, the "Error" box, exit code -1 -------------------
standin = os.path.join(WORK, "Tessaro")
record = os.path.join(WORK, "record")
with open(standin, "w") as f:
    f.write('#!/bin/sh\necho "$#" > "%s"\npwd >> "%s"\n' % (record, record))
os.chmod(standin, 0o755)
config = os.path.join(WORK, "config")
subprocess.run(["rm", "-rf", config, record], check=True)
subprocess.run(["cp", "-r", SAMPLE, config], check=True)
empty = os.path.join(WORK, "empty")
os.makedirs(empty, exist_ok=True)

for case, args in (("no arguments", []), ("a folder as the main program", [config, config]),
                   ("no Tessaro.ini", [standin, empty])):
    p = start(*args)
    box = window("Error")
    shot = settled(lambda s: s.pixels.strip(b"\0") != b"", "the Error box shows")
    if case == "no arguments":
        shot.save_png("selvano-x-error")
    press_return(box)
    code = ended(p, 255)
    check(code == 255, "%s: the Error box, then exit code -1 (got %s)" % (case, code))

# --- The chooser on a copy of the barcode sample, no set selected ---------------------------
setup = os.path.join(config, "Lane0", "Setup0")
with open(os.path.join(setup, "sets.xml"), "wb") as f:
    f.write('<SETS selectedSet="-1">\n\t<SET name="Morning">\n\t</SET>\n</SETS>'.encode("utf-16-le"))
chooser = start(standin, config)
main = window("MainWindow")
# The window is named when it is made and placed just after it shows: wait for the place.
begin = time.monotonic()
ox, oy = origin(main)
while (ox, oy) != (0, 0) and time.monotonic() < begin + TIMEOUT:
    time.sleep(0.05)
    ox, oy = origin(main)


def at(x, y):
    """A point of the central widget on the screen (its client area lies at 0, 0)."""
    return ox + x, oy + y


def panel(x, y):
    return at(x - 11, y + 709)


TILE0, TILE1 = at(406, 69), at(571, 69)  # the middles of the first two tiles
shot = settled(lambda s: s.px(*TILE0) == (255, 200, 200), "the window shows its tiles")
check((ox, oy) == (0, 0), "the client area lies at the screen's origin, the frame off the screen (%d, %d)"
      % (ox, oy))
shot.save_png("selvano-x-no-set")
# The headings "Sets" and "Products" whole: dark ink from their first row to their last.
for name, x in (("Sets", 20), ("Products", 330)):
    rows = [r for r in range(3, 40) if any(min(shot.px(x + c, r)) < 80 for c in range(60))]
    check(len(rows) >= 10 and rows[0] >= 8, "the heading \"%s\" shows whole (rows %s to %s)"
          % (name, rows[0] if rows else None, rows[-1] if rows else None))
sx, sy = panel(820, 20)
check(not bluish(shot.px(sx + 20, sy + 8)) and gray(shot.px(sx + 20, sy + 8)),
      "no set selected: Start Tessaro is disabled (gray)")
cx, cy = panel(494, 20)
placeholder_shot = shot
# The window's look: gray button gradient, stepping at 0.4; the arrows drawn into the scroll bar.
bx, by = at(90, 650)  # "Copy", disabled
top, bottom = shot.px(bx + 3, by + 8), shot.px(bx + 3, by + 33)
check(gray(top) and gray(bottom) and 0x99 <= top[0] <= 0xAA and 0x66 <= bottom[0] <= 0x88,
      "buttons: gray gradient, light at the top and dark at the bottom (%s, %s)" % (top, bottom))
lx, ly = at(323 + 701 - 31, 40)
up = shot.count(lx, ly, 31, 40, BLUE)
down = shot.count(lx, at(0, 40 + 611 - 40)[1], 31, 40, BLUE)
check(up == 196 and down == 196, "scroll-bar arrows: a blue triangle of 14 rows each (%d, %d)" % (up, down))
check(shot.count(lx, ly, 31, 40, (192, 192, 192)) > 300, "the arrow image's light gray inside")


def first_black(shot, x, y, limit):
    for i in range(limit):
        if shot.px(x + i, y) == (0, 0, 0):
            return x + i
    return None


tile_left = first_black(shot, at(323, 0)[0] + 2, TILE0[1], 20) - 4  # the inner outline is 4 inside

# --- A new set, named on the on-screen keyboard ---------------------------------------------
tap(*at(30, 670))  # "+"
ROW1 = at(30, 40 + 1 + 50 + 25)  # left of the bar's text
until(lambda s: s.px(*ROW1) == (222, 222, 222), "the new set's bar shows")
tap(*ROW1)
until(lambda s: s.px(*ROW1) == BLUE, "the new set is selected")
tap(*at(165, 670))  # "Edit"
dialog = window("Edit Set")


def dialog_ok():
    # Looked up on each grab: a loaded machine maps the dialog before it has its place.
    x, y = origin(dialog)
    return (x + 200 + 20, y + 140 + 8)


settled(lambda s: bluish(s.px(*dialog_ok())), "the Edit Set dialog shows, 200 pixels high")
dx, dy = origin(dialog)
OK = (dx + 200 + 20, dy + 140 + 8)
tap(dx + 470, dy + 61)  # the name field, right of its text
UNIT, ROW = 1024 / 15, 341 / 5
WIDTHS = [[1] * 13 + [2], [1.5] + [1] * 12 + [1.5], [1.75] + [1] * 11 + [2.25],
          [2.25] + [1] * 10 + [2.75], [1.5, 1.25, 1.25, 5.75, 1.25, 1, 1, 1, 1]]
ROWS = ["`1234567890-=", "\tqwertyuiop[]\\", "\0asdfghjkl;'", "\0zxcvbnm,./"]


def key(row, column):
    """The middle of a key of the shown keyboard on the screen."""
    x = sum(WIDTHS[row][:column]) * UNIT + WIDTHS[row][column] * UNIT / 2
    return int(x), int(427 + row * ROW + ROW / 2)


def face(k):
    """A point of a key's face beside its label."""
    return k[0] - 20, int(k[1] - ROW / 2 + 12)


def char_key(c):
    for r, keys in enumerate(ROWS):
        if c in keys:
            return key(r, keys.index(c))
    raise KeyError(c)


SHIFT_L, SHIFT_R, CAPS, RETURN, BACKSPACE = key(3, 0), key(3, 11), key(2, 0), key(2, 12), key(0, 13)


BLACK = (0, 0, 0)


def keyboard_up(s):
    # Its black top row on y 427: all the way in (x 30: inside the window's black border).
    return s.px(30, 427) == BLACK and s.px(30, 426) != BLACK and gray(s.px(*face(key(0, 1))))


def keyboard_down(s):
    return s.px(30, 430) != BLACK and s.px(30, 758) != BLACK


settled(keyboard_up, "the keyboard has slid in")
tap(*BACKSPACE, count=len("New Set"))
shot = settled(lambda s: not bluish(s.px(*OK)), "the emptied name disables OK")
check(gray(shot.px(*OK)), "an empty set name: OK disabled (gray)")
tap(*SHIFT_L)
for c in "night":
    tap(*char_key(c))
tap(*SHIFT_R)  # the right Shift latches both
LATCHED = (0x55, 0x55, 0x55)
shot = settled(lambda s: s.px(*face(SHIFT_L)) == LATCHED, "Shift is latched")
check(shot.px(*face(SHIFT_R)) == LATCHED, "Shift latched on both sides (#555)")
shot.save_png("selvano-x-keyboard-shift")
tap(*char_key("7"))
tap(*char_key("1"))
shot = settled(lambda s: s.px(*face(SHIFT_L)) != LATCHED and bluish(s.px(*OK)), "Shift is off")
check(gray(shot.px(*face(SHIFT_R))) and shot.px(*face(SHIFT_R)) != LATCHED,
      "Shift acted for one key on both sides")
shot.save_png("selvano-x-edit-set")
tap(*RETURN)
settled(keyboard_down, "the keyboard has slid out")
tap(*OK)
until(lambda s: xdotool("search", "--name", "^Edit Set$") is None and s.px(*ROW1) == BLUE,
      "the dialog has closed")

# --- A product put into the set --------------------------------------------------------------
tap(*TILE0)
shot = settled(lambda s: s.px(*TILE0) == (255, 0, 0), "the tile is selected")
frame = [shot.px(tile_left + d, TILE0[1]) for d in range(5)]
check(frame[1:4] == [BLUE] * 3 and frame[0] != BLUE and frame[4] == (0, 0, 0),
      "the selected tile: a 3-pixel blue frame 2 pixels inside (%s)" % frame)
tap(*at(503, 670))  # "Enable"
shot = settled(lambda s: s.px(*TILE0) == (0, 255, 0) and bluish(s.px(sx + 20, sy + 8)),
               "the tile turns green and Start Tessaro is enabled")
frame = [shot.px(tile_left + d, TILE0[1]) for d in range(5)]
check(frame[1:4] == [BLUE] * 3 and frame[4] == (0, 0, 0), "the green tile keeps its blue frame")
check(shot.px(*TILE1) == (255, 200, 200), "the other tile stays light red")
shot.save_png("selvano-x-one-product")


def ink(shot, x, y, w, h):
    """Per column, how much darker than the panel's #DDD its pixels are."""
    return [sum(max(0, 0xDD - min(shot.px(x + c, y + r))) for r in range(h)) for c in range(w)]


def words(profile):
    """The text's ink split at blanks (gaps of more than 4 columns): (first column, profile)."""
    columns = [c for c, v in enumerate(profile) if v > 60]
    groups, start = [], 0
    for i in range(1, len(columns) + 1):
        if i == len(columns) or columns[i] - columns[i - 1] > 4:
            groups.append((columns[start], profile[columns[start]:columns[i - 1] + 1]))
            start = i
    return groups


# No set selected: the panel says so ("No set selected", three words) and names no set.
before = words(ink(placeholder_shot, *panel(220, 20), 560, 31))
check(len(before) == 3 and before[-1][0] + len(before[-1][1]) < 200,
      "no set selected: the panel says so, no count (%d words)" % len(before))
# " (1 Products)" right behind the set name.
after = words(ink(shot, *panel(220, 20), 560, 31))  # "Night&1", "(1", "Products)"
if check(len(after) == 3, "the panel shows the set name and its count (%d words)" % len(after)):
    gap = after[1][0] - (after[0][0] + len(after[0][1]))
    check(6 <= gap <= 16, "the count follows the name (a gap of %d columns)" % gap)

# --- The search field: the keyboard lifts the window, #F99 for no match, a tile by barcode ----
field = at(640 + 185, 662 + 10)
tap(*field)
lift = 426 - (oy + 662 + 20 - 1)
until(lambda s: origin(main) == (ox, oy + lift), "the window is lifted by %d" % lift)
settled(keyboard_up, "the keyboard has slid in under the search field")
FIELD = (field[0], field[1] + lift)
tap(*char_key("z"), count=3)
shot = settled(lambda s: s.px(*FIELD) == (0xFF, 0x99, 0x99), "no match turns the field #F99")
shot.save_png("selvano-x-search-none")
tap(*BACKSPACE, count=3)
settled(lambda s: s.px(*FIELD) == WHITE, "the emptied field is white again")


def in_sight(colour):
    """Pixels of a selected tile's colour on the screen above the keyboard."""
    return lambda s: s.px(*FIELD) == WHITE and s.count(at(323, 0)[0], 0, 701, 420, colour) > 2000


# A piece of a name: Large Pack, in the set, is found and shown above the keyboard.
for c in "lar":
    tap(*char_key(c))
shot = settled(in_sight((0, 255, 0)), "\"lar\" finds Large Pack, its tile in sight above the keyboard")
shot.save_png("selvano-x-search-name")
tap(*BACKSPACE, count=3)
settled(lambda s: s.px(*FIELD) == WHITE, "the emptied field is white again")
for c in "100":  # Small Pack's barcode 1001; its name holds no digits
    tap(*char_key(c))
settled(in_sight((255, 0, 0)), "a match by barcode keeps the field white and its tile in sight")
tap(*RETURN)
until(lambda s: origin(main) == (ox, oy), "the window drops back")
shot = settled(keyboard_down, "the keyboard has slid out")
check(shot.px(*TILE1) == (255, 0, 0), "the barcode selected Small Pack's tile (red, not in the set)")
check(shot.px(*TILE0) == (200, 255, 200), "Large Pack's tile: light green, in the set")
frame = [shot.px(tile_left + 165 + d, TILE1[1]) for d in range(5)]
check(frame[1:4] == [BLUE] * 3, "Small Pack's tile has the blue frame")
shot.save_png("selvano-x-search-found")

# --- Start: the setup written, the stand-in started, the chooser gone ------------------------
tap(sx + 100, sy + 15)
code = ended(chooser, 0)
check(code == 0, "Start Tessaro ends the chooser (exit code %s)" % code)
deadline = time.monotonic() + TIMEOUT
while not os.path.exists(record) and time.monotonic() < deadline:
    time.sleep(0.05)
try:
    with open(record) as f:
        lines = f.read().split("\n")
except OSError:
    lines = []
check(lines[:2] == ["0", os.path.realpath(config)],
      "the main program ran with no arguments in the configuration folder (%s)" % lines[:2])
xml = subprocess.run(["iconv", "-f", "UTF-16LE", "-t", "UTF-8", os.path.join(setup, "sets.xml")],
                     capture_output=True).stdout


def xpath(expression):
    out = subprocess.run(["xmllint", "--xpath", expression, "-"], input=xml, capture_output=True)
    return out.stdout.decode().strip() if out.returncode == 0 else None


check(xpath("string(/SETS/SET[2]/@name)") == "Night&1", "the typed name \"Night&1\" is the new set's")
check(xpath("string(/SETS/@selectedSet)") == "1", "the new set is the selected one")
check(xpath("count(/SETS/SET[2]/PRODUCT)") == "1" and
      xpath("string(/SETS/SET[2]/PRODUCT/@fileName)").lower() == "product1.ini",
      "the new set holds Large Pack alone")

# --- A damaged sets.xml: told, nothing named that is not there; a start ended without
# "Start Tessaro" leaves the setup as it was ------------------------------------------------
config = os.path.join(WORK, "damaged")
subprocess.run(["rm", "-rf", config], check=True)
subprocess.run(["cp", "-r", SAMPLE, config], check=True)
setup = os.path.join(config, "Lane0", "Setup0")
with open(os.path.join(setup, "sets.xml"), "wb") as f:
    f.write('<SETS selectedSet="2">\n\t<SET name="Morning">\n\t</SET>\n\t<SET na'.encode("utf-16-le"))
files = sorted(os.listdir(setup))
chooser = start(standin, config)
box = window("Error")
shot = settled(lambda s: s.pixels.strip(b"\0") != b"", "the box about the damaged sets.xml shows")
shot.save_png("selvano-x-damaged-sets")
chooser.log.flush()
with open(chooser.log.name) as f:
    said = f.read()
check("sets.xml is damaged (line 4" in said, "the box and the console name the damaged sets.xml and its line")
press_return(box)
main = window("MainWindow")
shot = settled(lambda s: s.px(*at(406, 69)) == (255, 200, 200), "the window shows after the box")
named = words(ink(shot, *panel(220, 20), 560, 31))
check(len(named) == 3 and not bluish(shot.px(sx + 20, sy + 8)),
      "no set of the damaged file is selected: \"No set selected\", no start (%d words)" % len(named))
shot.save_png("selvano-x-damaged-sets-window")
chooser.terminate()
ended(chooser, -15)
check(sorted(os.listdir(setup)) == files, "the chooser ended without a start leaves no files behind (%s)"
      % sorted(set(os.listdir(setup)) - set(files)))
finish()
