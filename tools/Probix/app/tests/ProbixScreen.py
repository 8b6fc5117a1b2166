#!/usr/bin/python3
"""Probix as bench staff meet it: the real program under an X server (start it under
gui/testsupport/run-under-xvfb) on a fresh settings folder, with the simulated network
detector (simulators/detmodule) found by discovery on loopback. Keys and clicks go through
xdotool, the screen is read from PPM grabs, the settings file through crudini.

    ProbixScreen.py PROBIX DETMODULE_SIM WORKDIR GALLERY USBBOARD_SERVE

Late in the run a detector's USB gadget serial port (a socat pair named COM5 in a serial port
map of the run's own) and a USB detector board (usbboard-serve) are plugged in and pulled.

Every wait is on a window, a file or the screen, with a generous time-out."""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zlib
import struct

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import menubar  # noqa: E402

PROBIX, SIM, WORK, GALLERY, BOARD = sys.argv[1:6]
TIMEOUT = 60.0
passed, failures, children = [], [], []


def check(good, what):
    print(("ok   " if good else "FAIL ") + what, flush=True)
    (passed if good else failures).append(what)
    return good


run = None


def finish():
    for p in children:
        if p.poll() is None:
            p.kill()
            p.wait()
    if run:
        shutil.rmtree(run, ignore_errors=True)
    print("%d passed, %d failed" % (len(passed), len(failures)))
    sys.exit(1 if failures else 0)


def fatal(what):
    check(False, what)
    try:
        save_png(grab(), "failure")
    except Exception:
        pass
    finish()


def until(condition, what, timeout=TIMEOUT, final=True):
    begin = time.monotonic()
    while time.monotonic() < begin + timeout:
        value = condition()
        if value:
            check(True, "%s (%.1f s)" % (what, time.monotonic() - begin))
            return value
        time.sleep(0.1)
    if not final:
        return None
    fatal("timed out waiting until " + what)


def xdotool(*args):
    out = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True, timeout=TIMEOUT)
    return out.stdout if out.returncode == 0 else None


def window(pattern):
    ids = xdotool("search", "--onlyvisible", "--name", pattern)
    return ids.split()[0] if ids else None


def geometry(wid):
    out = xdotool("getwindowgeometry", "--shell", wid) or ""
    values = dict(line.split("=") for line in out.split() if "=" in line)
    return int(values.get("X", 0)), int(values.get("Y", 0)), int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))


def grab():
    out = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "ppm:-"], capture_output=True,
                         timeout=TIMEOUT).stdout
    magic, width, height, maximum, pixels = out.split(maxsplit=4)
    return int(width), int(height), pixels


def save_png(shot, name):
    width, height, pixels = shot
    raw = b"".join(b"\0" + pixels[y * width * 3:(y + 1) * width * 3] for y in range(height))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    os.makedirs(GALLERY, exist_ok=True)
    with open(os.path.join(GALLERY, "probix_" + name + ".png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def count(shot, box, colour, tolerance=30):
    """Pixels in the box near the colour, or for which the colour (a function) holds."""
    width, height, pixels = shot
    x0, y0, w, h = box
    near = colour if callable(colour) else (lambda r, g, b: abs(r - colour[0]) <= tolerance and
                                            abs(g - colour[1]) <= tolerance and abs(b - colour[2]) <= tolerance)
    n = 0
    for y in range(max(0, y0), min(height, y0 + h)):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        for x in range(max(0, x0), min(width, x0 + w)):
            if near(row[3 * x], row[3 * x + 1], row[3 * x + 2]):
                n += 1
    return n


# The state dots, also under the selection's tint.
GREEN = lambda r, g, b: g > 130 and r < 70 and b < 100
RED = lambda r, g, b: r > 150 and g < 70 and b < 110


def press(wid, key, what):
    """Sends the key to the window until the window is gone (a key sent before the window
    takes input is lost)."""
    def gone():
        if window_exists(wid):
            # The key goes through the server to the focused window, as a person's does (a
            # synthetic event sent to the window left later menus undrawn).
            xdotool("windowfocus", "--sync", wid)
            xdotool("key", key)
            time.sleep(0.5)
            return not window_exists(wid)
        return True
    until(gone, what)


def stacked_above(upper, lower):
    """Whether window `upper` lies above `lower` (xwininfo lists the root's children top first)."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    order = [int(line.split()[0], 16) for line in out.splitlines() if line.strip().startswith("0x")]
    return int(upper) in order and int(lower) in order and order.index(int(upper)) < order.index(int(lower))


def mapped_windows():
    """The mapped windows' ids. xdotool ends on X's BadWindow when a window goes during its
    search: such a search is repeated, not read as no windows (every window would look new
    to a wait for a menu, the root first)."""
    for _ in range(int(TIMEOUT / 0.05)):
        found = xdotool("search", "--onlyvisible", "--name", ".*")
        if found:
            return set(found.split())
        time.sleep(0.05)
    fatal("the search for the mapped windows fails")


def window_exists(wid):
    return wid in mapped_windows()


def painted(wid):
    """A grab once the window shows more than black."""
    s = grab()
    x, y, w, h = geometry(wid)
    return s if w and count(s, (x, y, w, h), (0, 0, 0), 8) < w * h * 0.5 else None


def ini_get(section, key):
    out = subprocess.run(["crudini", "--get", INI, section, key], capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else None


shutil.rmtree(WORK, ignore_errors=True)
home, cfg, desktop, sim = (os.path.join(WORK, d) for d in ("home", "cfg", "desktop", "sim"))
for d in (home, cfg, desktop, sim):
    os.makedirs(d)
# The USB kit's sockets live in the runtime folder: a short path, as a socket's name is short.
run = tempfile.mkdtemp(prefix="probix-")
# COM5 is the gadget's host end, present while its link exists.
gadget, tty = os.path.join(WORK, "gadget"), os.path.join(WORK, "tty")
for d in (gadget, tty):
    os.makedirs(d)
with open(os.path.join(WORK, "serialports"), "w") as f:
    f.write("COM5=%s\nCOM5.name=Gadget Serial\n" % os.path.join(tty, "A"))
env = dict(os.environ, HOME=home, TESSARO_PROFILE_DIR=cfg, TESSARO_RUNTIME_DIR=run, XDG_DESKTOP_DIR=desktop,
           USERDNSDOMAIN="PLANT.WORKS.TEST", TESSARO_SERIAL_PORTS=os.path.join(WORK, "serialports"))
# The update share: a local folder with two installers, the newer listed second.
share = os.path.join(WORK, "share")
os.makedirs(share)
for name in ("Probix2.05 9.msi", "Probix2.05 10.msi"):
    open(os.path.join(share, name), "w").close()
INI = os.path.join(cfg, "QDCVNQ", "Probix", "Probix.ini")

# The detector: slow lines (little CPU), discoverable on loopback, two energy bands.
with open(os.path.join(sim, "control.json"), "w") as f:
    json.dump({"config": "1,4,64,1,4", "rate": 20, "lines": 1000000, "energy_bands": 2}, f)
HOST = "127.0.0.77"
children.append(subprocess.Popen([sys.executable, SIM, sim, HOST, "0", "0", "--discovery", "0"]))
ports = until(lambda: open(os.path.join(sim, "ports")).read().split() if os.path.exists(os.path.join(sim, "ports")) else None,
              "the simulated detector listens")
# Its description lets the tool configure it.
DESCRIPTION = os.path.join(sim, "description.xml")
with open(DESCRIPTION + ".tmp", "w") as f:
    f.write(open(DESCRIPTION).read().replace("  </device>", "    <ConfigurationLocked>false</ConfigurationLocked>\n  </device>"))
os.rename(DESCRIPTION + ".tmp", DESCRIPTION)
# A port already taken: the command server cannot bind it and logs that at level 2 (red).
busy = socket.socket()
busy.bind(("127.0.0.1", 0))
busy.listen(1)
os.makedirs(os.path.dirname(INI))
adapters = [name for _, name in socket.if_nameindex() if name != "lo"]
with open(INI, "w") as f:
    f.write("[Probix]\r\nSaveCount=0\r\nViewLogs=1\r\nCVNNetServerPort=%d\r\n" % busy.getsockname()[1])
    f.write("[Custom]\r\nDiscoveryGroup=%s\r\nDiscoverySearchPort=%s\r\nDiscoveryLocalPort=0\r\n" % (HOST, ports[2]))
    f.write("MakerNetworkDomain=WORKS.TEST\r\nUpdateFolder=%s\r\n" % share)
    f.write("ManualTCPDetectors=127.0.0.1;127.0.0.78:56789\r\n")
    f.write("[Interfaces]\r\n" + "".join("TCP (%s)=1\r\n" % a for a in adapters) + "USB=1\r\nMX6-USB=1\r\nCSV=1\r\n")
# The module test: short stages, the USB board question, results saved on completion.
with open(os.path.join(os.path.dirname(INI), "YarleModuleTest.ini"), "w") as f:
    f.write("[Settings]\r\nLinesPerStage=40\r\nIncludeUSBBoardSerialNumber=1\r\nAutoSaveResults=1\r\n"
            "[Stages]\r\nStage1=DARK\r\nStage2=30%\r\nStage3=60%\r\n[DARK]\r\nFloor=300\r\nCeiling=1500\r\n"
            "Height=70\r\n[30%]\r\nFloor=3000\r\nCeiling=4000\r\nHeight=70\r\n[60%]\r\nFloor=5000\r\n"
            "Ceiling=7000\r\nHeight=70\r\n[LinearityCheck]\r\nFloor=120\r\nCeiling=130\r\nHeight=5\r\n")

# First start: the Settings dialog opens by itself; OK with nothing changed keeps the settings
# and asks for no restart.
probix = subprocess.Popen([PROBIX], env=env)
children.append(probix)
settings = until(lambda: window("^Settings$"), "the first start opens the Settings dialog")
save_png(until(lambda: painted(settings), "the Settings dialog is drawn"), "first_start_settings")
press(settings, "Return", "OK closes the Settings dialog")
until(lambda: ini_get("Probix", "SaveCount") == "1", "OK saved SaveCount=1 (crudini reads the file)")
check(ini_get("Mode", "Diodes") == "1" and ini_get("Probix", "WinSCPEXE") == "", "the saved file is whole")

# The detector is found and selected automatically; nothing asked for a restart.
main = until(lambda: window(r"^X-Line \[127\.0\.0\.77\] - Probix Diags$"),
             "the detector is selected: the title names it and its address")
check(window("^Settings Changed$") is None and probix.poll() is None,
      "OK with nothing changed asks for no restart: the same program runs on")
check(window("^Settings$") is None, "OK keeps the Settings dialog closed")
x, y, w, h = geometry(main)
logview = until(lambda: window("^Probix::LogView$"), "the log view is shown")
lx, ly, lw, lh = geometry(logview)
check(stacked_above(logview, main), "the log view opens in front of the main window, not under it")
save_png(grab(), "log_view_in_front")
# The main window in front again, as a click on it brings it, for its tree.
xdotool("windowraise", main)
# The menu bar over the client area's top: the tree starts below it.
BAR = until(lambda: menubar.bar_height(grab(), x, y), "the main window's menu bar is drawn")
TITLES = until(lambda: menubar.titles(grab(), x, y, BAR, 5), "the menu bar shows its five titles")
save_png(grab(), "menu_bar")
tree_box = (x, y + BAR, 400, 200)
# The tree's rows, 17 pixels each: USB, TCP (its detector below it), MX6-USB, CSV.
row_y = lambda i: y + BAR + 9 + 17 * i
until(lambda: count(grab(), tree_box, GREEN) > 10, "the detector's tree dot turns green while lines arrive")
xdotool("windowraise", logview)
shot = until(lambda: (lambda s: s if count(s, (lx, ly, lw, lh), (200, 0, 0), 20) > 20 and
                      count(s, (lx, ly, lw, lh), (0, 0, 0), 10) > 200 else None)(grab()),
             "the log lists black lines and the bind failure in red")
save_png(shot, "log_view")
xdotool("windowraise", main)
save_png(grab(), "detector_selected")

# Right clicks on the tree: the empty area has no menu, the detector's row has menu 131.
visible_windows = mapped_windows
before = visible_windows()
xdotool("mousemove", x + 200, y + BAR + 180)
xdotool("click", "3")
time.sleep(0.5)  # a menu would have opened by now; nothing to wait for when none comes
check(visible_windows() <= before, "a right click on the empty tree shows no menu")
xdotool("mousemove", x + 120, row_y(2))
xdotool("click", "3")
menu = until(lambda: visible_windows() - before, "a right click on the detector shows its menu").pop()
until(lambda: painted(menu), "the detector's menu is drawn")  # keys before that are lost
save_png(grab(), "detector_menu")
press(menu, "Escape", "Escape closes the menu")

# A second start ends at once with 0.
second = subprocess.run([PROBIX], env=env, timeout=TIMEOUT)
check(second.returncode == 0, "a second Probix exits 0 at once")

# "Data Logger..." from the Detector menu: 1000 lines into a CSV file, which the csv module
# reads back; the dialog goes idle by itself at the limit.
def control(**values):
    text = json.dumps(dict({"config": "1,4,64,1,4", "rate": 20, "lines": 1000000, "energy_bands": 2}, **values))
    with open(os.path.join(sim, "control.json.tmp"), "w") as f:
        f.write(text)
    os.rename(os.path.join(sim, "control.json.tmp"), os.path.join(sim, "control.json"))
    return text


def read_by_simulator(text):
    """True once the simulator has read the control text (it keeps the last in sim/read)."""
    try:
        with open(os.path.join(sim, "read")) as f:
            return f.read() == text
    except OSError:
        return False


def open_menu(index, what):
    """Opens the menu bar's menu `index` by a click on its title; its window once drawn."""
    before = visible_windows()
    left, right = TITLES[index]
    xdotool("mousemove", x + (left + right) // 2, y + BAR // 2)
    xdotool("click", "1")
    menu = until(lambda: visible_windows() - before, what).pop()
    until(lambda: painted(menu), "the menu is drawn")  # keys before that are lost
    return menu


def bar_menu(index, downs, what):
    """Opens the menu bar's menu `index` and takes the entry `downs` steps down."""
    menu = open_menu(index, what)
    for _ in range(downs):
        xdotool("key", "Down")
    press(menu, "Return", "Return takes the menu entry")


def save_as(title, path):
    """Types the path into the file dialog's name field (bottom left, above the file type)
    and clicks the button beside it (a first click may only take the completer's proposal)."""
    dialog = until(lambda: window(title), "the %s dialog opens" % title)
    _, _, dw, dh = geometry(dialog)
    type_into(dialog, 300, dh - 54, path)

    def clicked():
        if not window_exists(dialog):
            return True
        xdotool("mousemove", "--window", dialog, dw - 52, dh - 54)  # Save / Open
        xdotool("click", "1")
        time.sleep(0.5)
        return not window_exists(dialog)
    until(clicked, "the path is taken in the %s dialog" % title)


def type_into(wid, fx, fy, text):
    """Clicks the field at fx, fy in the window, empties it and types the text."""
    xdotool("mousemove", "--window", wid, fx, fy)
    xdotool("click", "1")
    xdotool("windowfocus", "--sync", wid)
    xdotool("key", "ctrl+a", "BackSpace")
    xdotool("type", "--delay", "5", text)


def marked_rows(menu):
    """The tops of the check marks the open menu shows in its left column."""
    mx, my, mw, mh = geometry(menu)
    shot = grab()
    rows = [r for r in range(my, my + mh) if count(shot, (mx + 2, r, 22, 1), lambda r, g, b: r + g + b < 250) > 0]
    return [r for i, r in enumerate(rows) if i == 0 or r - rows[i - 1] > 2]


# View > &Log from the menu bar: its check mark follows the log window, which the command hides
# and shows again.
xdotool("windowraise", main)
view = open_menu(1, "the View menu opens")
save_png(grab(), "view_menu_log_checked")
check(len(marked_rows(view)) == 1, "the View menu checks Log while the log window is shown")
xdotool("key", "Down")
press(view, "Return", "Return takes Log")
until(lambda: window("^Probix::LogView$") is None and ini_get("Probix", "ViewLogs") == "0",
      "View > Log hides the log window and saves ViewLogs=0")
view = open_menu(1, "the View menu opens again")
save_png(grab(), "view_menu_log_unchecked")
check(len(marked_rows(view)) == 0, "the View menu has no check mark at Log with the log window hidden")
xdotool("key", "Down")
press(view, "Return", "Return takes Log again")
until(lambda: window("^Probix::LogView$") and ini_get("Probix", "ViewLogs") == "1",
      "View > Log shows the log window again and saves ViewLogs=1")
xdotool("windowraise", main)


# --- The Diodes page: the trace at its heights, the bands, the cursor, the pages, a stopped detector.
xdotool("windowsize", "--sync", main, 984, 728)
x, y, w, h = geometry(main)
LINE = [16383 if i == 200 else 2000 + (i * 53) % 9000 for i in range(256)]


def line_control(**values):
    control(line=LINE, **values)


LIGHTGRAY = lambda r, g, b: abs(r - 211) <= 12 and abs(g - 211) <= 12 and abs(b - 211) <= 12
LIME = lambda r, g, b: abs(r - 50) <= 40 and abs(g - 205) <= 40 and abs(b - 50) <= 40


def pixel(shot, px, py):
    width, height, pixels = shot
    at = 3 * (py * width + px)
    return pixels[at], pixels[at + 1], pixels[at + 2]


def runs(shot, horizontal, fixed, start, end, colour):
    """The longest run of the colour along a row (horizontal) or a column: (first, last)."""
    best, first = (0, -1), None
    for i in range(start, end):
        on = colour(*(pixel(shot, i, fixed) if horizontal else pixel(shot, fixed, i)))
        if on and first is None:
            first = i
        if (not on or i == end - 1) and first is not None:
            last = i if on else i - 1
            if last - first > best[1] - best[0]:
                best = (first, last)
            first = None
    return best


def plot_of(shot, divisions=32):
    """The plot frame found on the screen: the left axis is the long light-gray column with the
    17 ticks of its divisions left of it, which give the top and the bottom; the x grid's ticks
    under the bottom (`divisions` of them) give the width (the trace's filled figure covers the
    bottom axis line itself)."""
    width, height, _ = shot
    x1, y1 = min(width, x + w), min(height, y + h)
    for left in range(x + w // 3, x1):
        a, b = runs(shot, False, left, y, y1, LIGHTGRAY)
        if b - a < 150:
            continue
        # from the axis' top down (the tab strip above is light gray too)
        ticks = [r for r in range(a, y1) if LIGHTGRAY(*pixel(shot, left - 2, r))]
        if len(ticks) < 17 or len(ticks) > 40:
            continue
        top, bottom = ticks[0], ticks[-1]
        marks = [c for c in range(left, x1) if LIGHTGRAY(*pixel(shot, c, bottom + 2))]
        if len(marks) >= 2:
            return left, top, left + round((marks[-1] - left) * divisions / (divisions - 1.0)), bottom
    return None


def trace_rows(shot, plot, indices):
    left, top, right, bottom = plot
    rows = []
    for i in indices:
        column = int(left + i * (right - left) / (len(LINE) - 1) + 0.5)
        rows.append([r for r in range(top, bottom + 1) if LIME(*pixel(shot, column, r))])
    return rows


line_control()
SAMPLES = [3, 40, 97, 150, 199, 230]


def trace_good(line=LINE):
    s = grab()
    plot = plot_of(s)
    if not plot:
        return None
    left, top, right, bottom = plot
    height = bottom - top
    for i, rows in zip(SAMPLES, trace_rows(s, plot, SAMPLES)):
        expected = bottom - line[i] * height / 16383.0
        if not rows or min(abs(r - expected) for r in rows) > 1.5:
            return None
    return s, plot


shot, plot = until(trace_good, "the Diodes page plots the simulated line: each sampled diode within one pixel "
                   "of bottom - v x height / max")
save_png(shot, "diodes_page")
left, top, right, bottom = plot
# Between grid lines (32 divisions): module 1 spans divisions 0 to 8, module 2 8 to 16.
module1 = pixel(shot, int(left + (right - left) * 4.5 / 32), top + 3)
module2 = pixel(shot, int(left + (right - left) * 12.5 / 32), top + 3)
check(all(20 <= c <= 45 for c in module1) and max(module2) < 12,
      "module bands: the odd modules grey %s, the even ones black %s" % (module1, module2))
check(count(shot, (left - 45, top, 40, bottom - top), LIGHTGRAY) > 40 and
      count(shot, (left, bottom + 2, right - left, 16), LIGHTGRAY) > 40, "the axis labels are drawn")


# The cursor: a first click takes the focus, a second one places it; Right moves it one diode.
def cursor_x(s):
    best, at = 0, None
    for column in range(left + 1, right):
        n = sum(1 for r in range(top, bottom, 3) if pixel(s, column, r) == (255, 255, 255))
        if n > best:
            best, at = n, column
    return at if best > 20 else None


click_x = left + (right - left) * 100 // 256 + 1
for _ in range(2):
    xdotool("mousemove", click_x, (top + bottom) // 2)
    xdotool("click", "1")
first = until(lambda: cursor_x(grab()), "a click on the plot puts the cursor there")
step = (right - left) / 256.0
xdotool("key", "Right")
until(lambda: (lambda c: c if c and abs(c - first - step) <= 1.5 else None)(cursor_x(grab())),
      "Right moves the cursor by one diode")
xdotool("key", "--delay", "2", *(["Right"] * 160))
last_x = left + 255 * step
at_end = until(lambda: (lambda c: c if c and abs(c - last_x) <= 1.5 else None)(cursor_x(grab())),
               "many Rights stop the cursor at the last diode")
xdotool("key", "Right", "Left")  # one past the end would come back to the last diode
until(lambda: (lambda c: c if c and abs(c - (last_x - step)) <= 1.5 else None)(cursor_x(grab())),
      "Right at the last diode keeps it (a Left then shows the one before)")
save_png(grab(), "diodes_cursor")

# The graph's menu: "Save Data..." writes the table, "Save Graph..." the picture at its size.
def graph_menu(downs, title, path):
    before = visible_windows()
    xdotool("mousemove", (left + right) // 2, (top + bottom) // 2)
    xdotool("click", "3")
    menu = until(lambda: visible_windows() - before, "a right click on the plot opens its menu").pop()
    until(lambda: painted(menu), "the plot's menu is drawn")
    xdotool("key", *(["Down"] * downs))
    press(menu, "Return", "Return takes " + title)
    save_as("^%s$" % title, path)


TABLE, PICTURE = os.path.join(WORK, "diodes.csv"), os.path.join(WORK, "diodes.png")
graph_menu(13, "Save Data", TABLE)
import csv
with open(until(lambda: os.path.exists(TABLE) and os.path.getsize(TABLE) > 0 and TABLE, "Save Data... writes the file"),
          newline="") as f:
    table = list(csv.reader(f))
check(table[0] == ["Index", "Diode", "Min", "Max", "Noise %"] and len(table) == 257 and
      all(int(r[0]) == i and int(r[1]) == LINE[i] for i, r in enumerate(table[1:])),
      "the table: its header and one row per diode with the simulated values (Python csv)")
graph_menu(12, "Save Graph", PICTURE)
size = until(lambda: os.path.exists(PICTURE) and subprocess.run(["identify", "-format", "%w %h", PICTURE],
             capture_output=True, text=True).stdout.split(), "Save Graph... writes a PNG that identify reads")
check([int(v) for v in size] == [right + 20 - (left - 50), bottom + 40 - (top - 8)],
      "the picture has the graph's size (%s)" % " x ".join(size))

# The detector stops: the banner over the frozen trace within a second; back, it moves again.
RED_TEXT = lambda r, g, b: r > 200 and g < 60 and b < 60
middle = (left, (top + bottom) // 2 - 25, right - left, 50)


def settled_trace():
    """The sampled trace once the plot is whole (the closed dialog's area painted again) and
    two grabs in a row agree."""
    good = trace_good()
    if not good:
        return None
    rows = trace_rows(good[0], plot, SAMPLES)
    return rows if trace_rows(grab(), plot, SAMPLES) == rows else None


before = until(settled_trace, "the trace is drawn whole again after the dialogs")
open(os.path.join(sim, "vanished"), "w").close()
stopped = until(lambda: (lambda s: s if count(s, middle, RED_TEXT) > 300 else None)(grab()),
                "a stopped detector shows DETECTOR NOT CONNECTED in red", timeout=20)
save_png(stopped, "diodes_not_connected")
control()  # the numbered pattern again once it is back
time.sleep(0.3)  # a few line periods in which nothing may arrive
away = trace_rows(grab(), plot, SAMPLES)
check(away == before, "the trace stays as it was while the detector is away" +
      ("" if away == before else " (sampled rows %s, before %s)" % (away, before)))
os.remove(os.path.join(sim, "vanished"))
until(lambda: count(grab(), middle, RED_TEXT) < 50, "the detector back: the banner goes")
moving = until(lambda: trace_rows(grab(), plot, SAMPLES) != before, "and the trace moves again")


before_menus = visible_windows()
# View > Pages > Dual Energy: a page of its own, the menu's check mark and the Mode key.
def pages_menu():
    before = visible_windows()
    menu = open_menu(1, "the View menu opens")
    xdotool("key", "Down", "Down", "Down", "Right")
    sub = until(lambda: visible_windows() - before - {menu}, "Pages opens its list").pop()
    return until(lambda: painted(sub) and sub, "the Pages list is drawn")


line_control()  # the dual-energy page starts on the known line
sub = pages_menu()
xdotool("key", *(["Down"] * 5))
press(sub, "Return", "Return takes Dual Energy")
until(lambda: ini_get("Mode", "Dual Energy") == "1", "Pages > Dual Energy switches the page on (its Mode key)")
sub = pages_menu()
sx, sy, sw, sh = geometry(sub)
marks = grab()
save_png(marks, "pages_menu")
DARK = lambda r, g, b: r + g + b < 250
rows = [r for r in range(sy, sy + sh) if count(marks, (sx + 2, r, 22, 1), DARK) > 0]
bands = [r for i, r in enumerate(rows) if i == 0 or r - rows[i - 1] > 2]
check(len(bands) == 2, "the Pages list checks two pages, Diodes and Dual Energy (marks at rows %s)" % bands)
xdotool("key", "Escape", "Escape")
until(lambda: not (visible_windows() - {main} - before_menus), "Escape closes the menus")
# The two tabs share the strip above the page.
graph_left, graph_right, tab_y = left - 50, right + 20, top - 8 - 13
xdotool("mousemove", (graph_left + 3 * graph_right) // 4, tab_y)
xdotool("click", "1")
# Low energy: the first half of the line (128 values, no reference diodes) on the left axis,
# whose maximum is the line's; 16 divisions (4 per module). The page has no scroll bar.
LOW = [3, 40, 97, 120]


def low_energy_good():
    s = grab()
    plot = plot_of(s, 16)
    if not plot:
        return None
    left, top, dual_right, bottom = plot
    good = 0
    for i in LOW:
        column = int(left + i * (dual_right - left) / 127.0 + 0.5)
        expected = bottom - LINE[i] * (bottom - top) / 16383.0
        rows = [r for r in range(top, bottom + 1) if LIME(*pixel(s, column, r))]
        good += bool(rows) and min(abs(r - expected) for r in rows) <= 1.5
    # a ratio line drawn over the trace may hide it in one column
    return (s, plot) if good >= len(LOW) - 1 and count(s, middle, RED_TEXT) < 300 else None


dual, dual_plot = until(low_energy_good, "the Dual Energy page plots the low-energy half at its heights "
             "(bottom - v x height / max in the sampled columns)")
CYAN = lambda r, g, b: r < 40 and g > 215 and b > 215
check(count(dual, (dual_plot[0], dual_plot[1], dual_plot[2] - dual_plot[0], dual_plot[3] - dual_plot[1]), CYAN) > 200,
      "and the high-energy half in cyan")
save_png(dual, "dual_energy")
xdotool("mousemove", (3 * graph_left + graph_right) // 4, tab_y)
xdotool("click", "1")
until(lambda: count(grab(), middle, RED_TEXT) < 50, "the Diodes tab shows the trace again")

# The Spectrum page: a 50 Hz sine on every diode at 200 lines a second holds bin 128 of 512,
# entry 127 of the 256 drawn (the bin at half the line rate at the right edge); a click and
# Right move its cursor; "Save Data..." writes the magnitudes with their frequencies.
control(rate=200, pattern={"level": 3000, "diode": "all", "hz": 50, "amplitude": 1500})
sub = pages_menu()
xdotool("key", *(["Down"] * 8))
press(sub, "Return", "Return takes Spectrum")
until(lambda: ini_get("Mode", "Spectrum") == "1", "Pages > Spectrum switches the page on (its Mode key)")
xdotool("mousemove", graph_left + (graph_right - graph_left) * 5 // 6, tab_y)
xdotool("click", "1")
ORANGE = lambda r, g, b: r > 180 and 100 < g < 200 and b < 70


def spectrum_peak():
    s = grab()
    tops = {}
    for column in range(left + 2, right - 2):
        rows = [r for r in range(top, bottom) if ORANGE(*pixel(s, column, r))]
        if rows:
            tops[column] = rows[0]
    if not tops:
        return None
    column = min(tops, key=tops.get)
    expected = left + 127 * (right - left) / 255.0
    return (s, column) if abs(column - expected) <= 3 and bottom - tops[column] > (bottom - top) // 2 else None


shot, peak = until(spectrum_peak, "the Spectrum page peaks in the column of entry 127 (50 Hz at 200 lines/s)")
save_png(shot, "spectrum")
click_x = left + (right - left) * 64 // 256 + 1
for _ in range(2):
    xdotool("mousemove", click_x, (top + bottom) // 2)
    xdotool("click", "1")
first = until(lambda: cursor_x(grab()), "a click on the spectrum puts its cursor there")
xdotool("key", "Right", "Right")
until(lambda: (lambda c: c if c and abs(c - first - 2 * (right - left) / 256.0) <= 1.5 else None)(cursor_x(grab())),
      "two Rights move the spectrum's cursor by two bins")
SPECTRUM = os.path.join(WORK, "spectrum.csv")
graph_menu(1, "Save Spectrum Data", SPECTRUM)
with open(until(lambda: os.path.exists(SPECTRUM) and os.path.getsize(SPECTRUM) > 0 and SPECTRUM,
                "Save Data... writes the spectrum"), newline="") as f:
    table = list(csv.reader(f))
values = [float(r[1]) for r in table[1:]]
# Entry k is labelled (k + 1) / 256 of half the measured line rate, the last row's label: the
# peak's label is half of it (one bin low would be 0.4 Hz less). The measured rate is the
# simulator's 200 lines/s, or less where a loaded machine held it up.
peak_hz, top_hz = (float(table[128][0]), float(table[256][0])) if len(table) == 257 else (0, 0)
check(table[0] == ["Freq (Hz)", "Value"] and len(table) == 257 and values.index(max(values)) == 127 and
      abs(peak_hz - top_hz / 2) <= 0.15 and 60 <= top_hz <= 101,
      "the spectrum's file: 256 rows, the peak in row 127 at %s Hz of %s (Python csv)" % (peak_hz, top_hz))


def show_page(downs, name, tab, tabs):
    """Switches the page on through Pages and clicks its tab (the strip's tabs share its width)."""
    sub = pages_menu()
    xdotool("key", *(["Down"] * downs))
    press(sub, "Return", "Return takes " + name)
    until(lambda: ini_get("Mode", name) == "1", "Pages > %s switches the page on" % name)
    xdotool("mousemove", graph_left + (graph_right - graph_left) * (2 * tab + 1) // (2 * tabs), tab_y)
    xdotool("click", "1")


# The Scrolling Image page: grey rows (noisy lines around 3000 / 43) that keep scrolling; the
# Surface page: its green traces.
control(rate=200, pattern={"level": 3000, "noise": 600, "diode": "all", "hz": 50, "amplitude": 1500})
page_box = (graph_left + 2, top, graph_right - graph_left - 4, bottom - top)
GREY = lambda r, g, b: r == g == b and 15 <= r <= 150
show_page(7, "Scrolling Image", 2, 4)
image = until(lambda: (lambda s: s if count(s, page_box, GREY) > page_box[2] * page_box[3] // 2 else None)(grab()),
              "the Scrolling Image page fills with grey rows")
save_png(image, "scrolling_image")
strip = lambda s: [pixel(s, graph_left + 40, r) for r in range(top, bottom, 7)]
until(lambda: strip(grab()) != strip(image), "and its rows move on")
show_page(1, "Surface", 1, 5)
SURFACE_GREEN = lambda r, g, b: g >= 90 and r < 40 and b < 40
save_png(until(lambda: (lambda s: s if count(s, page_box, SURFACE_GREEN) > 3000 else None)(grab()),
               "the Surface page draws its green traces"), "surface")
line_control()
xdotool("mousemove", graph_left + (graph_right - graph_left) // 20, tab_y)
xdotool("click", "1")
until(trace_good, "the Diodes tab shows the trace again")

# --- The trend, image and distribution pages, one at a time (the tab strip holds six): each
# switched on through Pages, its tab clicked, checked, then switched off again. The Offsets
# page (the factory's view 4) has no name, so neither Pages nor the settings file turns it on.
VIEWS = {0: "Diodes", 1: "Surface", 2: "RMS Tracker", 3: "Line Rate Tracker", 5: "Reference Diodes",
         6: "Dual Energy", 7: "Auto Image", 8: "Scrolling Image", 9: "Spectrum", 10: "Distribution",
         11: "Yarle Module Test"}


def tab_centres():
    """The tabs' middles: the strip's tabs are framed by grey columns."""
    s = grab()
    found = []
    for r in (tab_y - 8, tab_y + 8):
        edges = []
        for c in range(max(0, graph_left - 4), min(s[0], graph_right + 6)):
            p = pixel(s, c, r)
            if p[0] == p[1] == p[2] and 150 <= p[0] <= 196 and (not edges or c - edges[-1] > 8):
                edges.append(c)
        centres = [(a + b) // 2 for a, b in zip(edges, edges[1:])]
        if len(centres) > len(found):
            found = centres
    return found


def pages_on():
    """The views whose page is on, from the settings file's Mode section (read in one go)."""
    with open(INI, newline="") as f:
        lines = f.read().splitlines()
    at = lines.index("[Mode]")
    end = next((i for i in range(at + 1, len(lines)) if lines[i].startswith("[")), len(lines))
    mode = dict(l.split("=", 1) for l in lines[at + 1:end] if "=" in l)
    return [v for v in VIEWS if mode.get(VIEWS[v]) == "1"]


def toggle_view(view, on):
    name = VIEWS[view]
    sub = pages_menu()
    xdotool("key", *(["Down"] * list(VIEWS).index(view)))

    def taken():
        if window_exists(sub):
            xdotool("windowfocus", "--sync", sub)
            xdotool("key", "Return")
            end = time.monotonic() + 0.5
            while window_exists(sub) and time.monotonic() < end:
                time.sleep(0.05)
        return (view in pages_on()) == on
    until(taken, "Pages > %s switches the page %s" % (name, "on" if on else "off"))


def open_view(view):
    """Switches the page on and clicks its tab until it is the one shown (its DisplayMode)."""
    toggle_view(view, True)
    shown = pages_on()

    def selected():
        centres = tab_centres()
        if len(centres) > shown.index(view):
            xdotool("mousemove", centres[shown.index(view)], tab_y)
            xdotool("click", "1")
            end = time.monotonic() + 0.5
            while time.monotonic() < end:
                if ini_get("Probix", "DisplayMode") == str(view):
                    return True
                time.sleep(0.05)
        return False
    until(selected, "a click on its tab shows the %s page" % VIEWS[view])


def plot_frame(s):
    """A graph page's plot (left, top, right, bottom), found by its left axis' ticks: 4-pixel
    light-gray runs that end at the axis (their last pixel, the axis and the bottom axis may
    lie under a trace, so 3 pixels are looked for); the top tick's row carries the grid line
    to the right edge."""
    width, height, pixels = s
    starts = {}
    for r in range(tab_y + 10, min(height, y + h - 10)):
        row = pixels[r * width * 3:(r + 1) * width * 3]
        i = row.find(b"\xd3" * 9, graph_left * 3)
        while i >= 0 and i % 3:
            i = row.find(b"\xd3" * 9, i + 1)
        if 0 <= i < (graph_left + 150) * 3:
            starts.setdefault(i // 3, []).append(r)
    if not starts:
        return None
    a, rows = max(starts.items(), key=lambda kv: len(kv[1]))
    if len(rows) < 12:
        return None
    right = a + 4
    while right + 1 < width and pixel(s, right + 1, rows[0]) != (0, 0, 0):
        right += 1
    return a + 4, rows[0], right, rows[-1]


def dashed_column(s, frame, colour=(255, 255, 255)):
    """The column of a dashed cursor line: the most pixels of the colour, sampled every third row."""
    fl, ft, fr, fb = frame
    best, at = 0, None
    for column in range(fl + 1, fr):
        n = sum(1 for r in range(ft, fb, 3) if pixel(s, column, r) == colour)
        if n > best:
            best, at = n, column
    return at if best > (fb - ft) // 9 else None


def cursor_at(frame, column):
    return lambda: (lambda c: c if c is not None and abs(c - column) <= 1.5 else None)(dashed_column(grab(), frame))


def place_cursor(frame, column, what):
    # a first click takes the focus, a second one places the cursor
    for _ in range(2):
        xdotool("mousemove", column, (frame[1] + frame[3]) // 2)
        xdotool("click", "1")
    return until(cursor_at(frame, column), what)


def page_shot(good, what):
    """A grab of the page once its frame is found and `good` (shot, frame) holds."""
    def shown():
        s = grab()
        frame = plot_frame(s)
        return (s, frame) if frame and good(s, frame) else None
    return until(shown, what)


# Line Rate Tracker: a record each ten seconds, the newest at the left, one a pixel: the mean's
# trace rises there over the zeros of the empty slots. A click puts the cursor on a record,
# Right moves it one record on, and the scroll bar's right arrow moves the records 5 pixels left.
open_view(3)
shot, frame = page_shot(lambda s, f: count(s, (f[0], f[1], 12, (f[3] - f[1]) * 4 // 5), LIME) > 20,
                        "the Line Rate Tracker page draws the newest records' trace at its left edge")
save_png(shot, "line_rate_tracker")
column = frame[0] + 100
place_cursor(frame, column, "a click puts the line-rate cursor on record 100")
xdotool("key", "Right")
until(cursor_at(frame, column + 1), "Right moves it to record 101")
xdotool("mousemove", x + w - 7, y + h - 8)  # the scroll bar's right arrow
xdotool("click", "1")
until(cursor_at(frame, column + 1 - 5), "the scroll bar's arrow scrolls the records 5 pixels to the left")
toggle_view(3, False)

# Auto Image: lines rising 64 a line in a period of 128, each in the row of its number modulo
# 512: every column scaled from its lowest value over its rise shows four black-to-white teeth,
# the same in every column (the line's level cancels out).
control(rate=400, pattern={"level": 2000, "rise": 64, "period": 128, "ramp": 20})
open_view(7)


def teeth(s, column):
    """Where the greys down the column drop from white to black, and whether they rise between."""
    greys = [pixel(s, column, r)[0] for r in range(tab_y + 14, y + h - 16)]
    drops = [i for i in range(1, len(greys)) if greys[i - 1] - greys[i] > 150]
    rising = all(greys[a + 2] < greys[(a + b) // 2] < greys[b - 3] for a, b in zip(drops, drops[1:]))
    return drops, rising


def image_good():
    s = grab()
    marks = [teeth(s, graph_left + (graph_right - graph_left) * k // 8) for k in (1, 4, 7)]
    drops, rising = marks[0]
    quarter = [b - a for a, b in zip(drops, drops[1:])]
    return s if len(drops) == 3 and rising and max(quarter) - min(quarter) <= 2 and \
        all(m == marks[0] for m in marks) else None


save_png(until(image_good, "the Image page shows the rising lines as four teeth of grey, alike in every column"),
         "image")
toggle_view(7, False)

# Distribution: a 50 Hz sine of amplitude 20 at 200 lines a second gives the selected diode
# three values, 2981, 3001 (twice as often) and 3021: three bars in bins 1490, 1500 and 1510
# of the shown 1486 to 1514, and nothing between them. A click puts the cursor on a bin, Right
# moves it one bin (1/28 of the plot) on.
control(rate=200, pattern={"level": 3001, "diode": "all", "hz": 50, "amplitude": 20})
TEAL = lambda r, g, b: r < 60 and g > 60 and b > 60 and abs(g - b) < 30


def bars_good(s, f):
    fl, ft, fr, fb = f
    at = lambda bin: round(fl + (bin - 1486) * (fr - fl) / 28.0)
    strip = lambda c: count(s, (c - 1, ft, 3, fb - ft - 2), TEAL)
    return all(strip(at(b)) > (fb - ft) for b in (1490, 1500, 1510)) and \
        all(strip(at(b)) < 10 for b in (1486, 1495, 1505, 1514))


def distribution_shown():
    s = grab()
    f = plot_frame(s)
    if f and bars_good(s, f):
        return s, f
    if f:
        # A new page starts with the lines its detector's ring already held (the image's
        # teeth): R on the plot empties the histogram, as its user would do.
        xdotool("mousemove", (f[0] + f[2]) // 2, (f[1] + f[3]) // 2)
        xdotool("click", "1")
        xdotool("key", "r")
        time.sleep(0.5)
    return None


open_view(10)
shot, frame = until(distribution_shown, "the Distribution page shows three bars at 2981, 3001 and 3021, none between")
save_png(shot, "distribution")
bin_width = (frame[2] - frame[0]) / 28.0
for _ in range(2):
    xdotool("mousemove", round(frame[0] + 9.3 * bin_width), (frame[1] + frame[3]) // 2)
    xdotool("click", "1")
until(cursor_at(frame, frame[0] + 9 * bin_width), "a click puts the distribution's cursor on the bin under it, 1495")
xdotool("key", "Right")
until(cursor_at(frame, frame[0] + 10 * bin_width), "Right moves it one bin on")
toggle_view(10, False)

line_control()
until(trace_good, "the Diodes page shows the trace again")


# Detector > Configure...: dialog 2000 of the network detector, titled with its address; Cancel
# sends the detector nothing.
described = open(DESCRIPTION).read()
bar_menu(3, 1, "the Detector menu opens")
config = until(lambda: window(r"^TCP Detector Config \[127\.0\.0\.77\]$"), "Detector > Configure... opens dialog 2000")
save_png(until(lambda: painted(config), "the network configuration dialog is drawn"), "network_configuration")
def cancel_config():
    if window_exists(config):
        xdotool("mousemove", "--window", config, 396, 354)  # Cancel
        xdotool("click", "1")
        time.sleep(0.5)
    return not window_exists(config)


until(cancel_config, "Cancel closes the network configuration dialog")
check(open(DESCRIPTION).read() == described, "Cancel sends no description")

# Add Detector from the network interface's menu: the input dialog offers the addresses typed
# before in its list; Cancel adds nothing.
xdotool("windowactivate", "--sync", main)
shown = visible_windows()


def interface_menu():
    # Clicked again while no menu comes: a loaded X server may take the first click for the window.
    xdotool("mousemove", x + 120, row_y(1))
    xdotool("click", "3")
    end = time.time() + 1.5
    while time.time() < end:
        drawn = [w for w in visible_windows() - shown if painted(w)]
        if drawn:
            return drawn[0]
        time.sleep(0.1)
    return None


menu = until(interface_menu, "a right click on the network interface shows its drawn menu")
xdotool("key", "Down", "Down")
press(menu, "Return", "Return takes Add Detector")
add = until(lambda: window(r"^Add Detector - IP Address \(:Port\)$"), "Add Detector asks for the address")
until(lambda: painted(add), "the address dialog is drawn")
shown = visible_windows()
xdotool("mousemove", "--window", add, 237, 34)  # the field's arrow
xdotool("click", "1")
suggestions = until(lambda: [w for w in visible_windows() - shown if painted(w)],
                    "the field's arrow opens the drawn list of suggestions")[0]
save_png(grab(), "add_detector_choices")
xdotool("mousemove", "--window", add, 100, 65)  # the second suggestion
xdotool("click", "1")
until(lambda: not window_exists(suggestions), "a click takes the suggestion and closes the list")


def cancel_add():
    if window_exists(add):
        xdotool("mousemove", "--window", add, 204, 79)  # Cancel
        xdotool("click", "1")
        time.sleep(0.5)
    return not window_exists(add)


until(cancel_add, "Cancel closes the address dialog")
xdotool("mousemove", x + 120, row_y(2))
xdotool("click", "1")

bar_menu(3, 4, "the Detector menu opens")
logger = until(lambda: window("^Data Logging$"), "Detector > Data Logger... opens the Data Logging dialog")
# 250 lines a second: the lines wait in a ring of 256 for the dialog's timer, which a loaded
# machine may hold up for most of a second (a lapped ring is reported as logging errors).
control(rate=250)
dx, dy, dw, dh = geometry(logger)
type_into(logger, 135, 22, "1000")  # Count (Lines) at 65, 7 (dialog units)
button = lambda left: (dx + int(left * 1.5) + 4, dy + 208, 66, 18)  # Start at 7, Stop at 62 (dialog units)
dark = lambda r, g, b: r + g + b < 200
xdotool("mousemove", dx + 48, dy + 217)
xdotool("click", "1")
CAPTURE = os.path.join(WORK, "capture.csv")
# As a person often does: Return in the name field, then a click on Save if it is still open.
dialog = until(lambda: window("^Select log file$"), "the Select log file dialog opens")
_, _, sw_, sh_ = geometry(dialog)
type_into(dialog, 300, sh_ - 54, CAPTURE)
xdotool("key", "Return")


def take_save():
    if not window_exists(dialog):
        return True
    xdotool("mousemove", "--window", dialog, sw_ - 52, sh_ - 54)  # Save
    xdotool("click", "1")
    time.sleep(0.5)
    return not window_exists(dialog)


until(take_save, "Return, or then Save, takes the path in the Select log file dialog")


def idle_again():
    s = grab()
    return s if count(s, button(7), dark) > count(s, button(62), dark) + 20 else None


def rows():
    import csv
    with open(CAPTURE, newline="") as f:
        return list(csv.reader(f))


until(lambda: os.path.getsize(CAPTURE) > 0 and not idle_again(), "Start runs the capture (Stop enabled)")
until(lambda: len(rows()) == 1001 and idle_again(), "1000 rows and the header, and the dialog is idle again")
check(window_exists(logger), "Return in the file name field keeps the Data Logging dialog and its capture")
save_png(grab(), "data_logger_idle")
control()
table = rows()
header, body = table[0], table[1:]
values = len(header) - 2
check(header[0].startswith("<") and header[1:] == ["D%d" % i for i in range(values)] + [""],
      "the header: the description, then D0 ... D%d and the closing comma" % (values - 1))
numbers = [int(r[0]) for r in body]
check(all(len(r) == values + 2 and r[-1] == "" for r in body) and
      all((b - a) % 65536 == 1 for a, b in zip(numbers, numbers[1:])),
      "every row holds a line number and %d values, the numbers one after the other" % values)
check(all(int(r[1 + k]) == (3 * int(r[0]) + k) & 0x3FFF for r in body for k in range(1, values)),
      "the values are the simulated detector's")
with open(CAPTURE, "rb") as f:
    check(f.read().count(b"\r\n") == 1001, "rows end with CR LF")
press(logger, "Escape", "the Data Logging dialog closes")

# The capture replayed: Interface > Add Detector on the CSV item (the tree's last) opens it,
# and it runs as a detector of its own.
def select_last_item():
    xdotool("mousemove", x + 120, row_y(2))
    xdotool("click", "1")
    xdotool("key", "End")


dots = count(grab(), tree_box, GREEN)
select_last_item()
bar_menu(2, 2, "the Interface menu opens")
opened = until(lambda: window("^Open$"), "the Open dialog opens")
ox_, oy_, ow_, oh_ = geometry(opened)
mx_, my_, mw_, mh_ = geometry(main)
# Placed once it is shown: its place is read when it stands still.
until(lambda: (lambda g: g if g == geometry(opened) else None)(geometry(opened)), "the Open dialog stands still")
ox_, oy_, ow_, oh_ = geometry(opened)
in_front = stacked_above(opened, main)
check(in_front and abs((ox_ + ow_ // 2) - (mx_ + mw_ // 2)) <= 40 and abs((oy_ + oh_ // 2) - (my_ + mh_ // 2)) <= 60,
      "the Open dialog opens over the middle of the main window and in front of it (%d, %d, %d x %d over "
      "%d, %d, %d x %d; in front: %s)" % (ox_, oy_, ow_, oh_, mx_, my_, mw_, mh_, in_front))
save_png(grab(), "open_dialog_in_front")
save_as("^Open$", CAPTURE)
until(lambda: count(grab(), tree_box, GREEN) > dots * 3 // 2, "the replayed capture's dot turns green")
until(lambda: select_last_item() or window(r"^X-Line \[capture\] - Probix Diags$"),
      "the replayed capture is selected: the title names its file")
save_png(grab(), "capture_replayed")


# The replay's Diodes trace is a captured line: diode k of line n holds (3 n + k) & 0x3FFF, a
# ramp one count a diode, so the sampled diodes lie on one straight line that rises to the right
# (the axis scales itself, so the heights themselves are not known here).
def replay_trace_good():
    s = grab()
    plot = plot_of(s)
    if not plot:
        return None
    tops = []
    for rows in trace_rows(s, plot, SAMPLES):
        if not rows:
            return None
        tops.append(min(rows))  # the filled figure's upper edge
    (i0, r0), (i1, r1) = (SAMPLES[0], tops[0]), (SAMPLES[-1], tops[-1])
    if r1 >= r0:  # a ramp rises to the right
        return None
    straight = all(abs(r - (r0 + (r1 - r0) * (i - i0) / (i1 - i0))) <= 1.5 for i, r in zip(SAMPLES, tops))
    return (s, plot) if straight else None


save_png(until(replay_trace_good, "the replay's Diodes trace is a captured line: the sampled diodes "
               "on one straight line rising to the right, as (3 n + k) & 0x3FFF")[0],
         "capture_replayed_diodes")

# Help > Check for Updates... on the maker's network offers the share's installer; No keeps
# Probix running.
bar_menu(4, 2, "the Help menu opens")
offer = until(lambda: window("^Update Probix$"), "Check for Updates... offers the update")
save_png(until(lambda: painted(offer), "the update question is drawn"), "update_offered")
press(offer, "alt+n", "No declines the update")
check(probix.poll() is None and window(r"\] - Probix Diags$"), "Probix runs on after the update is declined")

# --- The property list: rows under three categories, a LineRate typed in, the slider's Cancel.
def category_tops(shot):
    """Tops of the rows whose category box (a 9-pixel black frame 4 pixels in) the list shows."""
    tops, run = [], 0
    for r in range(y + BAR + 150, y + h):
        if max(pixel(shot, x + 4, r)) < 60 and max(pixel(shot, x + 12, r)) < 60:
            run += 1
        else:
            if run >= 7:
                tops.append(r - run - 4)
            run = 0
    return tops


def row_centre(index):
    return y_rows + 20 * index + 10


def double_click_row(index, title):
    xdotool("mousemove", x + 60, row_centre(index))
    xdotool("click", "--repeat", "2", "--delay", "80", "1")
    return until(lambda: window(title), "a double click on row %d opens %s" % (index, title))


def commands():
    path = os.path.join(sim, "commands.log")
    return open(path).read().split() if os.path.exists(path) else []


xdotool("mousemove", x + 120, row_y(2))  # the network detector again
xdotool("click", "1")
until(lambda: window(r"^X-Line \[127\.0\.0\.77\] - Probix Diags$"), "the network detector is selected again")
tops = until(lambda: (lambda t: t if len(t) == 3 else None)(category_tops(grab())),
             "the property list shows three category rows with their boxes")
y_rows = tops[0]
check(tops[1] - tops[0] == 20 * 9 and tops[2] - tops[1] == 20 * 6,
      "Configuration holds 8 rows, Settings 5 (Exposure hidden while line sync is Internal)")
save_png(grab(), "property_list")
sent = len(commands())
box = double_click_row(11, "^LineRate$")
until(lambda: painted(box), "the LineRate input dialog is drawn")
type_into(box, 130, 34, "1000")
save_png(grab(), "line_rate_typed")


def click_until_gone(wid, fx, fy, what):
    def gone():
        if window_exists(wid):
            xdotool("mousemove", "--window", wid, fx, fy)
            xdotool("click", "1")
            time.sleep(0.5)
            return not window_exists(wid)
        return True
    until(gone, what)


click_until_gone(box, 130, 79, "OK takes 1000")
until(lambda: "DetectorScanRate=1000" in commands()[sent:], "the simulated detector gets DetectorScanRate=1000")
save_png(grab(), "line_rate_1000")
# Line sync External (the list dialog's second entry) shows Exposure under Settings.
choice = double_click_row(10, "^LineSyncMode$")
until(lambda: painted(choice), "the LineSyncMode list is drawn")
xdotool("mousemove", "--window", choice, 100, 20)  # the first entry, which takes the keys
xdotool("click", "1")
xdotool("windowfocus", "--sync", choice)
xdotool("key", "Down")
save_png(grab(), "line_sync_list")
click_until_gone(choice, 335, 274, "OK takes External")
until(lambda: (lambda t: t if len(t) == 3 and t[2] - t[1] == 20 * 7 else None)(category_tops(grab())),
      "line sync External shows Exposure among the settings")
sent = len(commands())
slider = double_click_row(13, "^Exposure$")
sx, sy, sw, sh = geometry(slider)
until(lambda: painted(slider), "the slider dialog is drawn")
save_png(grab(), "exposure_slider")


def slid():
    if not [c for c in commands()[sent:] if c.startswith("DetectorExposureTime=") and c != "DetectorExposureTime=960"]:
        xdotool("mousemove", sx + 40, sy + 91)  # the track bar's left part: a page down
        xdotool("click", "1")
        time.sleep(0.3)
        return False
    return True


until(slid, "moving the slider sets a shorter exposure at once")
press(slider, "Escape", "Cancel closes the slider dialog")
until(lambda: [c for c in commands()[sent:] if c.startswith("DetectorExposureTime=")][-1] == "DetectorExposureTime=960",
      "Cancel restores Exposure: 100 percent of 1000 us less 40")

# RMS Tracker, late in the network detector's part of the run (its CPU temperature is asked for
# every ten seconds): a record each second, the RMS trace at the left and the CPU temperature's
# orange line at 47.0 C on the 0 to 100 C right axis; Left moves the cursor one second back.
TEMPERATURE_ORANGE = lambda r, g, b: r > 200 and 120 < g < 200 and b < 60


def rms_good(s, f):
    at47 = round(f[3] - 0.47 * (f[3] - f[1]))
    return count(s, (f[0], f[1], 40, f[3] - f[1] - 3), LIME) > 20 and \
        count(s, (f[0], at47 - 2, 40, 5), TEMPERATURE_ORANGE) > 3


open_view(2)
shot, frame = page_shot(rms_good, "the RMS Tracker page draws the RMS trace and the CPU temperature at 47 C")
save_png(shot, "rms_tracker")
column = frame[0] + 200
place_cursor(frame, column, "a click puts the RMS cursor on second 200")
xdotool("key", "Left")
until(cursor_at(frame, column - 1), "Left moves it to second 199")
toggle_view(2, False)

# Pages > Yarle Module Test: the next button runs the stages, the USB board question is typed
# in; module 2 of the simulated detector is dead and fails its floor, the others pass.
BLUE = lambda r, g, b: r < 30 and g < 30 and b > 220
page_box = (graph_left, tab_y + 15, graph_right - graph_left, y + h - tab_y - 20)


def blue_boxes():
    """The buttons of the bottom row: the blue runs along a row through them, (first, last)."""
    s = grab()
    for r in range(y + h - 10, tab_y, -4):
        spans, first = [], None
        for c in range(graph_left, graph_right):
            on = BLUE(*pixel(s, c, r))
            if on and first is None:
                first = c
            if not on and first is not None:
                spans.append((first, c - 1, r))
                first = None
        if spans:
            return [sp for sp in spans if sp[1] - sp[0] > 40]
    return []


def next_button():
    boxes = blue_boxes()
    return boxes[-1] if boxes and boxes[-1][0] > (graph_left + graph_right) // 2 else None


def title_band():
    """The page's rows under its tabs that show the stage's title."""
    width, height, pixels = grab()
    return b"".join(pixels[(r * width + graph_left) * 3:(r * width + graph_right) * 3]
                    for r in range(tab_y + 60, min(height, tab_y + 200)))


def stage_done(before):
    """The stage has recorded its lines: the next button is back (it hides while recording)
    under the next stage's title. The hide alone may fall between two grabs on a loaded
    machine, so the title taken before the click tells."""
    return lambda: next_button() if title_band() != before else None


def rms_look():
    """How the waiting page draws its RMS value, green or red: the colour, the text's width and
    its first digit's pixels (the lines' noise moves only the last digits). None without one."""
    width, height, pixels = grab()
    x0, y0, w0, h0 = page_box
    marks = {}
    for r in range(y0, min(height, y0 + h0)):
        row = pixels[r * width * 3:(r + 1) * width * 3]
        for c in range((2 * x0 + w0) // 2, min(width, x0 + w0)):
            red, green, blue = row[3 * c], row[3 * c + 1], row[3 * c + 2]
            if RED_TEXT(red, green, blue):
                marks[(c, r)] = "red"
            elif red < 40 and blue < 40 and 100 < green < 160:
                marks[(c, r)] = "green"
    if not marks:
        return None
    xs, ys = [c for c, _ in marks], [r for _, r in marks]
    left, top, bottom = min(xs), min(ys), max(ys)
    digit = left + (bottom - top) * 4 // 5  # just inside the first digit
    return (sorted(set(marks.values())), max(xs) - left,
            sorted((c - left, r - top) for c, r in marks if c < digit))


control(level=1000, spread=3, dead=[1])
sub = pages_menu()
xdotool("key", *(["Down"] * 10))
press(sub, "Return", "Return takes Yarle Module Test")
until(lambda: ini_get("Mode", "Yarle Module Test") == "1", "Pages > Yarle Module Test switches the page on")
xdotool("mousemove", graph_left + (graph_right - graph_left) * 5 // 6, tab_y)
xdotool("click", "1")
button = until(next_button, "the module test page shows its next button")
save_png(grab(), "module_test_waiting")
xdotool("mousemove", (button[0] + button[1]) // 2, button[2])
xdotool("click", "1")
question = until(lambda: window("^Enter USB board serial number$"), "next asks for the USB board serial number")
type_into(question, 130, 34, "USB-9")
before = title_band()
press(question, "Return", "OK takes the serial number")
until(stage_done(before), "the DARK stage records its lines")
for level in (3500, 6000):
    shown = until(rms_look, "the page shows the RMS of the level before %d" % level)
    sent = control(level=level, spread=3, dead=[1])
    # the simulator reads its control file before each line: the next lines have the level
    until(lambda: read_by_simulator(sent), "the simulator reads the level %d" % level)
    # Each paint takes the lines waiting (the next stage records the ones after the click): once
    # the page shows the new level's RMS, the lines of the level before are taken, as an
    # operator who waits for the value sees.
    until(lambda: (lambda now: now and now != shown)(rms_look()), "the page shows the RMS of level %d" % level)
    xdotool("mousemove", (button[0] + button[1]) // 2, button[2])
    before = title_band()
    xdotool("click", "1")
    until(stage_done(before), "the %d stage records its lines" % level)
results_dir = os.path.join(home, "Documents", "QDCVNQ", "Probix", "X-Line")
done = until(lambda: [n for n in os.listdir(results_dir) if n.startswith("MODULE TEST RESULTS ")]
             if os.path.isdir(results_dir) else None, "the completed test saves its results file")
with open(os.path.join(results_dir, done[0]), newline="") as f:
    table = list(csv.reader(f))
check(table[0][:2] == ["RESULT", "FAILED"] and table[1] == ["USB BOARD", "USB-9"] and
      ["Pos 2", "0", "0", "0", "0", "FAIL: FLOOR"] in table and ["Pos 1", "127", "0", "PASS"] in table,
      "the results file: FAILED, the typed USB board, module 2 FAIL: FLOOR, module 1 linear (Python csv)") or \
    print("     the results file's rows: %r" % table[:12], flush=True)
shot = until(lambda: (lambda s: s if count(s, page_box, (255, 0, 0), 10) > 3000 and
                      count(s, page_box, (0, 128, 0), 10) > 9000 else None)(grab()),
             "the results show three green PASSED cells and module 2's red cell")
save_png(shot, "module_test_results")

# The detector falls silent: its dot turns red.
with open(os.path.join(sim, "control.json.tmp"), "w") as f:
    json.dump({"config": "1,4,64,1,4", "rate": 20, "lines": 1}, f)
os.rename(os.path.join(sim, "control.json.tmp"), os.path.join(sim, "control.json"))
until(lambda: count(grab(), tree_box, RED) > 10, "a silent detector's dot turns red")
alarm = lambda: (lambda s: s if count(s, (x + 210, row_centre(20) - 8, 150, 16), (255, 0, 0), 10) > 500 else None)(grab())
save_png(until(alarm, "MeasuredLineRate on red once no lines come"), "line_rate_alarm")
until(lambda: select_last_item() or window(r"^X-Line \[capture\] - Probix Diags$"), "the replayed capture is selected again")

# --- USB: a gadget serial port and a USB board plugged in while Probix runs.
probix_pid = int(subprocess.run(["xdotool", "getwindowpid", main], capture_output=True, text=True).stdout)


def threads():
    """The program's threads by name."""
    names = []
    for t in os.listdir("/proc/%d/task" % probix_pid):
        try:
            names.append(open("/proc/%d/task/%s/comm" % (probix_pid, t)).read().strip())
        except OSError:
            pass
    return sorted(names)


# Any state dot: orange (not connected), green or red.
STATE = lambda r, g, b: GREEN(r, g, b) or RED(r, g, b) or (r > 200 and 100 < g < 180 and b < 60)


def dots_in_row(i, colour=GREEN):
    return count(grab(), (x, row_y(i) - 8, 200, 17), colour)


def select_row(i, title):
    return until(lambda: (xdotool("mousemove", x + 120, row_y(i)) is not None and xdotool("click", "1") is not None
                          and time.sleep(0.3)) or window(title), "a click on row %d selects %s" % (i, title))


def dotted_rows():
    shot = grab()
    return [i for i in range(12) if count(shot, (x, row_y(i) - 8, 200, 17), STATE)]


def taken_up(before, title, what):
    """A detector's row appears: the first row whose dot came or went since `before` (the rows
    below it move down) holds a dot now. Selected (it titles the window), its lines arrive."""
    def new_row():
        now = dotted_rows()
        changed = [i for i in range(12) if (i in now) != (i in before)]
        return changed[0] + 1 if changed and changed[0] in now else None  # + 1: row 0 is not None
    row = until(new_row, what) - 1
    select_row(row, title)
    until(lambda: dots_in_row(row) > 10, "its dot turns green while its lines arrive")
    return row


def unplug(board, row, what):
    board.send_signal(signal.SIGTERM)
    board.wait(timeout=TIMEOUT)
    until(lambda: dots_in_row(row) == 0, what)


def run_box(title, key, what, wid=None, fx=0, fy=0):
    """Waits for the box (clicking the window at fx, fy until it comes, when given) and answers it."""
    def shown():
        if not window(title) and wid:
            xdotool("mousemove", "--window", wid, fx, fy)
            xdotool("click", "1")
            time.sleep(0.5)
        return window(title)
    box = until(shown, what)
    until(lambda: painted(box), "the %s box is drawn" % title)
    press(box, key, "%s answers the %s box" % (key, title))


def drop_down(wid, fx, fy, downs, what):
    """Opens the combo box at fx, fy in the window and takes the entry `downs` below the current one."""
    shown = visible_windows()
    xdotool("mousemove", "--window", wid, fx, fy)
    xdotool("click", "1")
    popup = until(lambda: [p for p in visible_windows() - shown if painted(p)], what)[0]
    xdotool("key", *(["Down"] * downs))
    press(popup, "Return", "Return takes the entry")


# The gadget: "MX6-USB" gets its detector when the pair's link appears; selected, it streams
# its own line onto the Diodes page. Rows are found by their dots (one per detector).
before_threads = threads()
GADGET_LINE = [16383 if i == 200 else 1500 + (i * 71) % 12000 for i in range(256)]  # low at the left axis
with open(os.path.join(gadget, "control.json"), "w") as f:
    json.dump({"config": "1,4,64,1,4", "rate": 20, "lines": 1000000, "line": GADGET_LINE, "description":
               "<root><device><friendlyName>Gadget</friendlyName><NumberOfModules>4</NumberOfModules>"
               "<DiodesPerModule>64</DiodesPerModule></device></root>"}, f)
pair = subprocess.Popen(["socat", "pty,raw,echo=0,link=%s/B" % tty, "pty,raw,echo=0,link=%s/A.new" % tty])
children.append(pair)
until(lambda: os.path.exists(os.path.join(tty, "B")) and os.path.exists(os.path.join(tty, "A.new")), "socat makes the pair")
children.append(subprocess.Popen([sys.executable, SIM, gadget, "--serial", os.path.join(tty, "B")]))
until(lambda: os.path.exists(os.path.join(gadget, "ports")), "the gadget listens on its end")
target = os.readlink(os.path.join(tty, "A.new"))
before = dotted_rows()
os.rename(os.path.join(tty, "A.new"), os.path.join(tty, "A"))  # the port appears
row = taken_up(before, r"^Gadget \[COM5\] - Probix Diags$", "the gadget's detector appears under MX6-USB")
xdotool("mousemove", graph_left + (graph_right - graph_left) // 20, tab_y)  # the Diodes tab
xdotool("click", "1")
save_png(until(lambda: trace_good(GADGET_LINE), "the Diodes page plots the gadget's line")[0], "gadget_diodes")
# Pulled out mid-measurement: the detector leaves the tree, its threads end.
os.remove(os.path.join(tty, "A"))
until(lambda: dots_in_row(row, STATE) == 0, "the pulled gadget's detector leaves the tree")
left_over = lambda: [n for n in set(threads()) if threads().count(n) > before_threads.count(n)]
if not until(lambda: not left_over(), "no thread of the pulled gadget is left", timeout=20, final=False):
    fatal("threads left: %s (before: %s)" % (threads(), before_threads))
check(probix.poll() is None, "Probix runs on after the port was pulled")
# Back again: a new detector for the port, which streams; now with 4 reference diodes a module
# (the first 16 values of its lines, around 1200), which the Reference Diodes page shows as
# yellow bars between its guides at 500 (lime) and 1900 (red).
with open(os.path.join(gadget, "control.json.tmp"), "w") as f:
    json.dump({"config": "1,4,68,1,4", "rate": 20, "lines": 1000000, "description":
               "<root><device><friendlyName>Gadget</friendlyName><NumberOfModules>4</NumberOfModules>"
               "<DiodesPerModule>68</DiodesPerModule></device></root>",
               "pattern": {"level": 3000, "references": 16, "reference": 1200, "noise": 150}}, f)
os.rename(os.path.join(gadget, "control.json.tmp"), os.path.join(gadget, "control.json"))
before = dotted_rows()
os.symlink(target, os.path.join(tty, "A"))
row = taken_up(before, r"^Gadget \[COM5\] - Probix Diags$", "the gadget back: its detector appears again")
YELLOW = lambda r, g, b: r > 200 and g > 200 and b < 80


def references_good(s, f):
    """Each of the 16 slots holds yellow between 1000 and 1400; the guides run across at their heights."""
    fl, ft, fr, fb = f
    at = lambda v: round(fb - v * (fb - ft) / 1900.0)  # the axis reaches the upper guide
    slots = [round(fl + (i + 0.5) * (fr - fl) / 16.0) for i in range(16)]
    return all(any(YELLOW(*pixel(s, c, r)) for r in range(at(1400), at(1000))) for c in slots) and \
        count(s, (fl, at(1900) - 1, fr - fl, 3), RED_TEXT) > (fr - fl) // 2 and \
        count(s, (fl, at(500) - 2, fr - fl, 5), LIME) > (fr - fl) // 2


open_view(5)
shot, frame = page_shot(references_good, "the Reference Diodes page shows the gadget's 16 reference diodes "
                        "around 1200 between its guides at 500 and 1900")
save_png(shot, "reference_diodes")  # the page stays on: no later step needs the tabs' places

# Detector > Configure...: dialog 2000 on the gadget; its description goes over the port and the
# detector leaves the tree (it restarts with it).
bar_menu(3, 1, "the Detector menu opens")
form = until(lambda: window("^TCP Detector Configuration$"), "Detector > Configure... opens dialog 2000 for the gadget")
until(lambda: painted(form), "the gadget's configuration dialog is drawn")
type_into(form, 210, 58, "Bench7")  # Name at 80, 29 (dialog units: 1.5 x 1.625 pixels)
save_png(grab(), "gadget_configuration")
run_box("^Configuration Update$", "Return", "OK asks before sending", form, 307, 354)  # OK at 180, 211
until(lambda: not window_exists(form), "the gadget's configuration dialog closes")


def uploaded():
    path = os.path.join(gadget, "commands.log")
    return [l for l in open(path).read().splitlines() if l.startswith("DetectorDescription=") and "Bench7" in l]


until(uploaded, "the gadget receives its description with the new name")
until(lambda: dots_in_row(row, STATE) == 0, "the configured gadget leaves the tree")

# The USB board: "USB" shows it (row 1) and its lines; dialog 2036 writes 0.2mm TDI into its
# EEPROM; unplugged it leaves, plugged again it is taken up.
EEPROM = os.path.join(WORK, "eeprom.bin")


def plug_board():
    board = subprocess.Popen([BOARD, "--config", "1,4,64,0,3", "--rate", "20", "--serial", "B7", "--eeprom", EEPROM],
                             env=env, stdout=subprocess.DEVNULL)
    children.append(board)
    return board


before = dotted_rows()
board = plug_board()
row = taken_up(before, r"\[USB\] - Probix Diags$", "the served board appears under USB")
bar_menu(3, 1, "the Detector menu opens")
form = until(lambda: window("^USB Detector Configuration$"), "Detector > Configure... opens dialog 2036")
until(lambda: painted(form), "the USB configuration dialog is drawn")
drop_down(form, 142, 47, 5, "the Diodes box opens its list")  # from 0.8mm to 0.2mm TDI
save_png(grab(), "usb_configuration")
run_box("^Configuration Update$", "Return", "OK asks before writing", form, 232, 221)  # OK at 130, 129
run_box("^Change Detector Options$", "Return", "the written records ask for a power cycle")
until(lambda: not window_exists(form), "the USB configuration dialog closes")
unplug(board, row, "the unplugged board leaves the tree")
with open(EEPROM, "rb") as f:
    kept = f.read()
check(len(kept) == 256 and list(kept[16:24]) == [0xAA, 8, 0x55, 4, 0xAA, 4, 0x55, 0],
      "the board's EEPROM holds 0.2mm TDI: pitch code 8, byte 4, 4 modules, no options (%s)" % kept[16:24].hex())
before = dotted_rows()
board = plug_board()
row = taken_up(before, r"\[USB\] - Probix Diags$", "the board plugged in again is taken up")
save_png(grab(), "usb_board")
unplug(board, row, "the board unplugged again leaves the tree")
until(lambda: select_last_item() or window(r"^X-Line \[capture\] - Probix Diags$"), "the replayed capture is selected again")

# A crash: the report is written to the desktop and a new Probix shows the box.
pid = subprocess.run(["xdotool", "getwindowpid", main], capture_output=True, text=True).stdout.strip()
os.kill(int(pid), signal.SIGSEGV)
until(lambda: [n for n in os.listdir(desktop) if n.startswith("PROBIX_") and n.endswith(".DMP")],
      "SIGSEGV writes PROBIX_ddmmyyyy_hhmmss.DMP on the desktop")


def report_box():
    wid = window("^Probix$")
    owner = wid and (xdotool("getwindowpid", wid) or "").strip()
    return (wid, int(owner)) if owner and int(owner) != int(pid) else None


box, box_pid = until(report_box, "the report box comes from a new Probix")
save_png(until(lambda: painted(box), "the report box is drawn"), "crash_report")
status = dict(l.split(":", 1) for l in open("/proc/%d/status" % box_pid).read().splitlines() if ":" in l)
check(int(status["SigBlk"], 16) == 0, "the report box's process blocks no signal (the crash handler's mask "
      "ends with the crash)")
press(box, "Return", "OK closes the report box")


def ended(p):
    try:
        return open("/proc/%d/stat" % p).read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


until(lambda: ended(box_pid), "the report box's process ends with OK")
finish()
