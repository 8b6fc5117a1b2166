#!/usr/bin/python3
"""Harnel as service staff meet it: the real program under an X server (start it under
gui/testsupport/run-under-xvfb), first with no detector (the moving test pattern), then a
network detector (simulators/detmodule) connected by "TCP Connect..." and dropped in the
middle of a calibration, then with a served USB board streaming a ramp shown in the scope,
spectrum, surface, line-id and captured-image views, then with the board unplugged; last
framed by a window manager, a dark bench board calibrated through the diode LUT with a damaged
delay in the settings file.

    HarnelScreen.py HARNEL USBBOARD_SERVE WORKDIR GALLERY

Every wait is on the screen, with a generous time-out."""
import os
import csv
import shutil
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "gui", "testsupport"))
import xscreen  # noqa: E402
from xscreen import (check, children, ended_cleanly, fatal, finish, grab, region, save_png,  # noqa: E402
                     until, window, xdotool)

HARNEL, SERVE, WORK, xscreen.GALLERY = sys.argv[1:5]
DETMODULE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "simulators",
                         "detmodule", "detmodule_sim.py")

shutil.rmtree(WORK, ignore_errors=True)
runtime, config = os.path.join(WORK, "runtime"), os.path.join(WORK, "config")
module_folder = os.path.join(WORK, "module")
data = os.path.join(config, "QDCVNQ", "Harnel")
for folder in (runtime, data, module_folder):
    os.makedirs(folder)
# No session bus: the toolkit would otherwise start one from its bus thread, a fork that can
# stall in the sanitizer's allocator before the window is shown.
env = dict(os.environ, TESSARO_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=config,
           DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(WORK, "no-session-bus"))

# The network detector listens first, so that its command port is the one Harnel offers.
module = subprocess.Popen([sys.executable, DETMODULE, module_folder, "127.0.0.1", "--adjacent"],
                          stdout=subprocess.DEVNULL)
children.append(module)
ports_file = os.path.join(module_folder, "ports")
until(lambda: os.path.exists(ports_file), "the network detector listens")
command_port = int(open(ports_file).read().split()[0])
with open(os.path.join(data, "USBHarnel.ini"), "w") as f:
    f.write("[USBHarnel]\nIPAddress=127.0.0.9\nPort=%d\n" % command_port)

# The program's output (sanitizer reports among it) and its trace lines, which say what it did.
log_path = os.path.join(WORK, "harnel.log")
trace_path = os.path.join(WORK, "harnel-trace.log")
env["HARNEL_TRACE_FILE"] = trace_path
log = open(log_path, "w")
harnel = subprocess.Popen([HARNEL], cwd=WORK, env=env, stdout=log, stderr=subprocess.STDOUT)
children.append(harnel)
wid = until(lambda: window("USB Harnel"), 'the window "USB Harnel" is shown')
BAR_MENUS = {"File": 0, "Detector": 1, "Control": 2, "View": 3, "Calibration": 4, "Help": 5}
MENUS = {
    "Detector": ["TCP Connect...", "Scan Rate", "A Master"],
    "View": ["Diodes", "Pixels", "Profile", "Scrolling Image", "Captured Image", "Spectrum", "Scope", "Blended",
             "Line Id", "Surface", "Line", "Point", "Bar", "Module Averages", "Noise Peaks", "Min/Max Points",
             "PEC Inputs", "RMS", "H/W Monitor", "Debug Messages", "Info Panel", "Zoom"],
    "Control": ["Configure", "Test Mode", "High Gain", "Low Gain", "Sync Mode", "Async Mode", "Shutter Mode",
                "Enable DMA Diode Read", "14bit Diode Data", "16bit Diode Data", "0.4mm Diode Mode",
                "0.8mm Diode Mode", "Write EEPROM", "Read EEPROM"],
    "File": ["Grabber Settings", "Grab Now", "Save Grabbed Image", "Save Sequence", "Save RAW Image",
             "Save Diode Trace...", "Exit"],
    "Calibration": ["Offsets", "Add Cal Point...", "25% Gain", "50% Gain", "75% Gain", "100% Gain",
                    "Use Diode LUT", "LUT..."],
}


def settle(box, what):
    """Waits until two grabs of the box are alike; returns the last."""
    last = [None]

    def settled():
        now = region(grab(), *box)
        same, last[0] = now == last[0], now
        return same
    until(settled, what)
    return last[0]


# The screen position of the window's client area: 0, 0 until a window manager frames it. The
# menu bar lies over its top, BAR pixels high; the info panel and the views below it.
AT = [0, 0]
BAR = 0
WHITE = b"\xff\xff\xff"


def menu_bar_height():
    """The bar's height: where the white info panel starts below it, right of its titles."""
    column = region(grab(), AT[0] + 900, AT[1], 1, 60)
    for y in range(1, 40):
        if column[3 * y:3 * y + 3] == WHITE and column[3 * y - 3:3 * y] != WHITE and \
                column[3 * y:3 * y + 60] == WHITE * 20:
            return y
    return None


def under(box):
    """A box given in the area below the bar, on the screen."""
    x, y, w, h = box
    return AT[0] + x, AT[1] + BAR + y, w, h


def menu_titles():
    """The bar's six titles (left, right in the window): the runs of the columns that hold
    dark letters in the bar's middle rows, letters less than 8 pixels apart belonging to one
    title."""
    rows = region(grab(), AT[0], AT[1] + BAR // 2 - 4, 700, 9)
    dark = [any(rows[3 * (r * 700 + x)] < 96 and rows[3 * (r * 700 + x) + 1] < 96 for r in range(9))
            for x in range(700)]
    runs = []
    for x in range(700):
        if dark[x]:
            if runs and x - runs[-1][1] < 8:
                runs[-1][1] = x + 1
            else:
                runs.append([x, x + 1])
    return [tuple(r) for r in runs] if len(runs) == 6 else None


BAR = until(menu_bar_height, "the menu bar is drawn over the info panel")
TITLES = until(menu_titles, "the menu bar's six titles are drawn")
save_png(grab(), "harnel-0-menu-bar")


visible_windows = xscreen.mapped_windows


def under_title(window, left):
    """True where the window lies at the bottom left of the bar's title that starts at left:
    where the title's menu opens."""
    try:
        x, y = xscreen.origin(window)
    except (KeyError, ValueError):  # gone meanwhile
        return False
    return abs(x - (AT[0] + left)) <= 40 and abs(y - (AT[1] + BAR)) <= 40


def command(menu, item, picture=None):
    """Opens a menu of the bar by a click on its title, walks down to the item and takes it;
    with a picture name the open menu goes to the gallery first."""
    left, right = TITLES[BAR_MENUS[menu]]
    before = visible_windows()
    popup = None
    for attempt in range(3):  # a click lost on a loaded machine is given again
        xdotool("mousemove", "--window", wid, (left + right) // 2, BAR // 2, "click", 1)
        begin = time.monotonic()
        # The menu is the new window under its title, not another that shows meanwhile.
        while time.monotonic() < begin + xscreen.TIMEOUT / 3 and not popup:
            popup = next((w for w in visible_windows() - before if under_title(w, left)), None)
            time.sleep(0.05)
        if popup:
            break
    else:
        fatal("the %s menu does not open" % menu)
    # Keys reach it once it is drawn.
    shot = until(lambda: (lambda s: s if xscreen.dark_pixels(s, *xscreen.origin(popup), 100, 40) > 20 else None)(grab()),
                 "the %s menu is drawn" % menu)
    if picture:
        save_png(shot, picture)
    xdotool("key", *(["Down"] * (MENUS[menu].index(item) + 1) + ["Return"]))
    until(lambda: popup not in visible_windows(), "the %s menu closes" % menu)


def trace_text():
    try:
        with open(trace_path) as f:
            return f.read()
    except FileNotFoundError:  # no line yet
        return ""


def log_count(text):
    return trace_text().count(text)


def shown(title):
    """The id of the mapped window of that title (a closed box may linger unmapped)."""
    ids = xdotool("search", "--onlyvisible", "--name", "^%s$" % title)
    return ids.split()[0] if ids else None


def answer(title, text=None, fields=((130, 42),), closes=True):
    """Types into the fields (at x, y) of the dialog or message box of that title, then
    Return; text is one text or one per field."""
    box = until(lambda: shown(title), 'the box "%s" is shown' % title)
    texts = [] if text is None else [text] if isinstance(text, str) else text
    geometry = xdotool("getwindowgeometry", box) or ""
    left, top = [int(v) for v in geometry.split("Position: ")[1].split()[0].split(",")]
    for (x, y), value in zip(fields, texts):
        field = (left + x - 30, top + y - 8, 60, 16)
        before = region(grab(), *field)
        xdotool("mousemove", "--window", box, x, y, "click", 1)
        xdotool("windowfocus", "--sync", box)
        xdotool("key", "ctrl+a", "BackSpace")
        xdotool("type", "--delay", "5", value)
        until(lambda: region(grab(), *field) != before, '"%s" is typed' % value)
    if not texts:
        xdotool("windowfocus", "--sync", box)
    save_png(grab(), "harnel-" + title.lower().replace(" ", "-"))
    xdotool("key", "Return")
    if closes:
        until(lambda: not shown(title), 'the box "%s" is closed' % title)

VIEW = (0, 110, 1000, 460)  # below the 100-pixel info panel


def green_rows(shot, x):
    """The rows of the view where column x holds the trace's green."""
    width, _, pixels = shot
    rows = []
    for y in range(AT[1] + BAR + VIEW[1], AT[1] + BAR + VIEW[1] + VIEW[3]):
        at = 3 * (y * width + AT[0] + x)
        r, g, b = pixels[at], pixels[at + 1], pixels[at + 2]
        if g > 200 and r < 80 and b < 80:
            rows.append(y)
    return rows


def name_line(shot):
    """Dark pixels of the detector's line in the info panel (shown only with a detector)."""
    return xscreen.dark_pixels(shot, AT[0], AT[1] + BAR + 28, 400, 20)


first = until(lambda: (lambda s: s if green_rows(s, 500) else None)(grab()), "a trace is drawn")
check(name_line(first) == 0, "no detector: no detector line in the info panel")
until(lambda: region(grab(), *under(VIEW)) != region(first, *under(VIEW)), "the test pattern moves")
save_png(first, "harnel-1-test-pattern")

# "TCP Connect..." to the network detector: the slot is taken, the settings written at once.
ini, table = os.path.join(data, "USBHarnel.ini"), os.path.join(data, "calibration.csv")
os.remove(ini)
# No board yet: every slot choice greyed, "A Master" checked.
command("Detector", "TCP Connect...", "harnel-0-detector-menu")
answer("Connect to Quelixar", "127.0.0.1")
until(lambda: name_line(grab()) > 0, "the network detector's slot is added")
until(lambda: os.path.exists(ini) and os.path.exists(table), '"USBHarnel.ini" and "calibration.csv" are written')
check("IPAddress=127.0.0.1" in open(ini).read(), "the typed address is kept")
check(len(open(table).read().splitlines()) == 1025, "calibration.csv: the header and a row per pixel")
save_png(grab(), "harnel-4-network-detector")

# A port nobody listens on.
command("Detector", "TCP Connect...")
answer("Connect to Quelixar", "127.0.0.2")
answer("Detector not connected")

# The network detector goes away in the middle of the offset calibration.
started = log_count("calibration step started")
command("Calibration", "Offsets")
# The detector goes once the step has been taken (a loaded machine may take the click late).
until(lambda: log_count("calibration step started") > started, "the offset step starts")
with open(os.path.join(module_folder, "vanished"), "w"):
    pass
answer("Calibration")
check(harnel.poll() is None, "the program runs on after the step was stopped")
until(lambda: name_line(grab()) == 0, "the vanished detector is dropped")
check("Detector removed: calibration stopped, tables as before" in trace_text(), "the stopped step is named")

board = subprocess.Popen([SERVE, "--rate", "600"], env=env, stdout=subprocess.DEVNULL)
children.append(board)
shot = until(lambda: (lambda s: s if name_line(s) > 0 else None)(grab()), "the served board is taken")


def ramp(shot):
    left, middle, right = green_rows(shot, 40), green_rows(shot, 500), green_rows(shot, 960)
    return left and middle and right and min(left) > max(middle) and min(middle) > max(right)


shot = until(lambda: (lambda s: s if ramp(s) else None)(grab()), "the board's ramp rises along the diodes")
save_png(shot, "harnel-2-board-ramp")
ramp_shot = shot

# "Sync Mode" names the scan mode in the title, then asks for the line rate.
command("Control", "Sync Mode")
answer("Detector Line Rate")
title = until(lambda: (lambda t: t if t.startswith("USB Detector [") else None)(xdotool("getwindowname", wid) or ""),
              'the title turns to "USB Detector ["')
check("SYNC ]" in title, 'the title names the sync mode: "%s"' % title.strip())

# The board's EEPROM written and read back through the Control menu.
command("Control", "Write EEPROM")
answer("EEPROM Write")
check(log_count("EEPROM write done") == 1, '"Write EEPROM": "Write done"')
command("Control", "Read EEPROM")
answer("EEPROM Read")
check(log_count("EEPROM read") == 1, '"Read EEPROM" shows the first 16 bytes')

# The board's debug texts in their monitor window, which the same command closes.
command("View", "Debug Messages")
monitor = until(lambda: shown("Detector Debug Monitor"), 'the "Detector Debug Monitor" opens')
until(lambda: xscreen.dark_pixels(grab(), 0, 0, 380, 280) > 20, "the board's debug texts are shown")
save_png(grab(), "harnel-12-debug-monitor")
# The monitor opens at the screen's corner, over the bar's titles: moved aside, as a person drags it.
xdotool("windowmove", "--sync", monitor, 520, 300)
command("View", "Debug Messages")
until(lambda: not shown("Detector Debug Monitor"), "the monitor is closed")


def view(item, name, good, what):
    command("View", item)
    shot = until(lambda: (lambda s: s if good(s) else None)(grab()), what)
    save_png(shot, name)
    return shot


def coloured(shot, rgb, box=VIEW, step=4):
    """Pixels near the colour in the box (below the bar), every step-th in both directions."""
    width, _, pixels = shot
    x0, y0, w, h = under(box)
    n = 0
    for y in range(y0, y0 + h, step):
        for x in range(x0, x0 + w, step):
            at = 3 * (y * width + x)
            if all(abs(pixels[at + i] - rgb[i]) < 60 for i in range(3)):
                n += 1
    return n


# 8 modules of 128 diodes over the 1024 columns: a grey line every 128 and the numbers 1 to 8.
check(all(coloured(ramp_shot, (128, 128, 128), (m * 128, 110, 1, 460), 1) > 300 for m in range(1, 8)),
      "the module lines stand every 128 columns")
check(all(coloured(ramp_shot, (128, 128, 128), (m * 128 + 54, 345, 20, 16), 1) > 5 for m in range(8)),
      "the module numbers stand between them")

# The scrolling image of the ramp, then blended at half opacity over the profile's green.
view("Scrolling Image", "harnel-5-scrolling", lambda s: coloured(s, (200, 200, 200)) > 500,
     "the scrolling image fills with the lines")
view("Blended", "harnel-5-blended", lambda s: coloured(s, (128, 128, 128), VIEW, 4) > 200 and
     coloured(s, (100, 230, 100), VIEW, 1) > 0, "the image is blended over the profile")
view("Scope", "harnel-5-scope", lambda s: coloured(s, (0, 255, 0)) > 25, "the scope draws pixel 30 over time")
view("Spectrum", "harnel-6-spectrum", lambda s: coloured(s, (0, 255, 0)) > 5, "the spectrum of pixel 100 has bars")
view("Line Id", "harnel-8-line-id", lambda s: xscreen.dark_pixels(s, *under((0, 110, 300, 60))) < 300 * 60,
     "the line ids are written")

# The captured image by its key: "C" is no key of it, "c" is.
xdotool("mousemove", "--window", wid, 500, BAR + 300, "click", 3)
scale_label = (0, 100, 60, 8)
before = region(grab(), *under(scale_label))
# "R" sets the scale back to 500: its label tells the keys were taken. Keys that came while
# the closing menu still held the focus are lost, so they go again (both may come twice).
for attempt in range(4):
    xdotool("key", "C", "R")
    end = time.monotonic() + 5
    while time.monotonic() < end and region(grab(), *under(scale_label)) == before:
        time.sleep(0.1)
    if region(grab(), *under(scale_label)) != before:
        break
check(region(grab(), *under(scale_label)) != before, '"R" after "C" resets the profile scale')
# The label may show before the whole view is repainted: the profile is waited for (the
# captured image, which "C" would wrongly show, has none).
until(lambda: coloured(grab(), (0, 255, 0), VIEW, 2) > 40, '"C" keeps the profile')
xdotool("key", "c")
until(lambda: coloured(grab(), (0, 255, 0), VIEW, 2) == 0, '"c" shows the captured image (none grabbed yet)')
# A grab, then a selection dragged up and left once the grab has ended (a loaded machine may
# still be grabbing when the first lines show, and the ended grab's image replaces the view).
grabbed = log_count("grabbed")
command("File", "Grab Now")
until(lambda: log_count("grabbed") > grabbed, "the grab ends")
shot = until(lambda: (lambda s: s if coloured(s, (200, 200, 200), (0, 110, 600, 290)) > 2000 else None)(grab()),
             "a grab is shown")
xdotool("mousemove", "--window", wid, 300, BAR + 300, "mousedown", 1)
xdotool("mousemove", "--window", wid, 200, BAR + 200)
xdotool("mousemove", "--window", wid, 100, BAR + 150, "mouseup", 1)
shot = until(lambda: (lambda s: s if coloured(s, (255, 0, 0), (90, 140, 220, 170), 1) > 400 else None)(grab()),
             "the selection is drawn in red")
save_png(shot, "harnel-9-captured-selection")
# "z" doubles the zoom: the 300 lines grabbed reach below row 400; three times "z" give zoom 1.
below = (0, 420, 600, 140)  # above the horizontal scroll bar
settle(under(below), "the grab is still")
check(coloured(grab(), (200, 200, 200), below) == 0, "zoom 1: the 300 lines grabbed end at row 400")
xdotool("key", "z")
until(lambda: coloured(grab(), (200, 200, 200), below) > 1000, '"z" doubles the grab')
xdotool("key", "z", "z")
until(lambda: coloured(grab(), (200, 200, 200), below) == 0, 'three times "z" give zoom 1')
view("Surface", "harnel-7-surface", lambda s: coloured(s, (0, 200, 0)) > 120, "the surface stacks the lines")
# The grabber settings refuse a threshold of 300; then a grab of 20000 lines, which the board
# being pulled out stops.
THRESHOLD, LENGTH = (105, 34), (244, 83)
command("File", "Grabber Settings")
answer("Grabber", ["300"], [THRESHOLD], closes=False)
box = until(lambda: shown("Harnel"), "the threshold is refused")
save_png(grab(), "harnel-11-threshold-refused")
xdotool("windowfocus", "--sync", box)
xdotool("key", "Return")
until(lambda: not shown("Harnel"), "the refusal is closed")
answer("Grabber", ["230", "20000"], [THRESHOLD, LENGTH])
command("View", "Captured Image")
asked = log_count("grab now")
command("File", "Grab Now")
# The command is taken before the board goes (a grab the pack started may be under way).
until(lambda: log_count("grab now") > asked and log_count("grab started") > log_count("grabbed"),
      "the grab starts")
board.terminate()
board.wait(xscreen.TIMEOUT)
answer("Harnel")
check("Detector removed: the grab was stopped" in trace_text(), "the stopped grab is named")
command("View", "Profile")
shot = until(lambda: (lambda s: s if name_line(s) == 0 else None)(grab()), "the unplugged board is dropped")
check(harnel.poll() is None, "the program runs on after the board is gone")
until(lambda: region(grab(), *under(VIEW)) != region(shot, *under(VIEW)), "the test pattern moves again")
save_png(shot, "harnel-3-unplugged")
# The space bar holds the moving pattern and lets it go again (after a menu, keys reach the
# window, not the menu bar).
xdotool("key", "space")
held = settle(under(VIEW), "the space bar holds the view")
check(all(region(grab(), *under(VIEW)) == held for _ in range(3)), "the held view stays")
xdotool("key", "space")
until(lambda: region(grab(), *under(VIEW)) != held, "the space bar lets the pattern move again")
# The soft DIP switch of the slot the board left: the warning, then the empty dialog OK closes.
command("Control", "Configure")
answer("Change Detector Id")
answer("Set Detector Soft DIP Switch")


# The bench board: offsets in the dark, then "100% Gain" under X-ray; dark packs to grab.
bench = subprocess.Popen([SERVE, "--rate", "600", "--serial", "B2", "--bench", "300,40,30,400"], env=env,
                         stdout=subprocess.DEVNULL)
children.append(bench)
until(lambda: name_line(grab()) > 0, "the bench board is taken")
ended = log_count("calibration step ended")
command("Calibration", "Offsets")
until(lambda: log_count("calibration step ended") > ended, "the offsets are measured")
dark = green_rows(grab(), 500)
bench.send_signal(signal.SIGUSR1)
def raised():
    shot = grab()
    rows = green_rows(shot, 500)
    return rows and (not dark or max(rows) < min(dark) - 50)  # the dark trace lies below the view


until(raised, "the X-ray raises the profile")
command("Calibration", "100% Gain")
until(lambda: log_count("calibration step ended") > ended + 1, "the full-scale gains are measured")
command("File", "Grabber Settings")
answer("Grabber", ["300"], [LENGTH])
grabs = log_count("grabbed")
command("View", "Captured Image")
until(lambda: log_count("grabbed") > grabs, "a dark pack is grabbed")
shot = grab()
save_png(shot, "harnel-10-bench-pack")
command("File", "Save Sequence")
bitmap = os.path.join(WORK, "0.bmp")
until(lambda: os.path.exists(bitmap) and os.path.getsize(bitmap) == 54 + 1024 * 4 * 300,
      '"Save Sequence" writes 0.bmp of 300 rows')
# "Save RAW Image" through the file dialog: the grab with the tables, as the board sent it.
raw = os.path.join(WORK, "pack.raw")
command("File", "Save RAW Image")
dialog = until(lambda: shown("Save As"), 'the "Save As" dialog opens')
height = int(dict(l.split("=") for l in (xdotool("getwindowgeometry", "--shell", dialog) or "").split()
                  if "=" in l).get("HEIGHT", 420))
xdotool("mousemove", "--window", dialog, 300, height - 54, "click", 1)
xdotool("windowfocus", "--sync", dialog)
xdotool("key", "ctrl+a", "BackSpace")
xdotool("type", "--delay", "5", raw)
xdotool("key", "Return")
until(lambda: not shown("Save As"), "the path is taken")


def raw_whole():
    """The RAW file once it holds as many bytes as its header says (the rows grabbed so far:
    the board's packs keep the grabber going), read while it is still written otherwise."""
    if not os.path.exists(raw) or os.path.getsize(raw) < 8:
        return None
    data = open(raw, "rb").read()
    w, n = struct.unpack_from("<ii", data)
    return data if 0 < w <= 4096 and 0 < n and len(data) == 8 + 4 * w + 2 * w * n else None


body = until(raw_whole, "the RAW file holds 8 + 4 x width + 2 x width x lines bytes")
width, lines = struct.unpack_from("<ii", body)
tables = struct.unpack_from("<2048H", body, 8)
values = struct.unpack_from("<%dH" % (width * lines), body, 8 + 4 * width)
check(width == 1024 and 8 <= lines <= 300, "the RAW header: 1024 pixels, %d lines" % lines)
check(list(tables[:1024]) == [200 + (d * 37) % 50 for d in range(1024)], "the RAW offsets are the board's")
lit = [min(16383, 200 + (d * 37) % 50 + round((2.0 + (d % 8) * 0.375) * 1000)) for d in range(1024)]
check(all(values[r * 1024 + d] == lit[d] for r in range(lines) for d in range(0, 1024, 7) if not 300 <= d < 340),
      "the RAW diodes outside the pack are the board's lit values")
check(any(values[r * 1024 + 310] == 200 + (310 * 37) % 50 for r in range(lines)), "the pack's diodes read dark")

# The line rate of the board in sync mode: the exposure shows "N/A"; OK sets the rate.
command("Detector", "Scan Rate")
answer("Detector Line Rate")

# The bench board goes; "Exit" writes calibration.csv.
command("View", "Profile")
bench.terminate()
bench.wait(xscreen.TIMEOUT)
until(lambda: name_line(grab()) == 0, "the bench board is dropped")
# A grab it was in the middle of is stopped with a message (the board streams packs).
begin = time.monotonic()
while time.monotonic() < begin + 2 and not shown("Harnel"):
    time.sleep(0.05)
if shown("Harnel"):
    answer("Harnel")
# A board of letter B only: nothing of letter A to save.
count_text = (0, 0, 200, 26)
alone = region(grab(), *under(count_text))
board_b = subprocess.Popen([SERVE, "--rate", "100", "--serial", "B3", "--config", "17,8,128,0,4"], env=env,
                           stdout=subprocess.DEVNULL)
children.append(board_b)
until(lambda: region(grab(), *under(count_text)) != alone, 'the letter B board is counted ("detectors = 1")')
command("File", "Save RAW Image")
answer("Harnel")
board_b.terminate()
board_b.wait(xscreen.TIMEOUT)
until(lambda: region(grab(), *under(count_text)) == alone, "the letter B board is dropped")
# The gamma table's dialog with its curve: gamma 2.00 is kept for the next start.
command("Calibration", "LUT...")
answer("Diode LUT", ["2.00"], [(120, 338)])
command("File", "Exit")
try:
    code = harnel.wait(xscreen.TIMEOUT)
except subprocess.TimeoutExpired:
    save_png(grab(), "harnel-exit-failed")
    fatal('"Exit" does not end the program')
check(code == 0, "Exit ends the program with 0")
rows = list(csv.reader(open(os.path.join(data, "calibration.csv"))))
check([c.strip() for c in rows[0]] == ["offset", "gain", "limit25", "gain25", "limit50", "gain50",
                                        "limit75", "gain75", "full on"], "calibration.csv has its header")
check(len(rows) == 1025, "a row per pixel of the 1024-diode line")
check("Gamma=2.00" in open(os.path.join(data, "USBHarnel.ini")).read(), 'the gamma typed is written: "Gamma=2.00"')
offsets = [int(r[0]) for r in rows[1:]]
check(offsets == [200 + (d * 37) % 50 for d in range(1024)], "the offsets are the board's")
full = [int(r[8]) for r in rows[1:]]
gains = [float(r[1]) for r in rows[1:]]
# Diodes 300..339 lie under the passing packs, which the average takes in.
check(all(full[d] == round((2.0 + (d % 8) * 0.375) * 1000) for d in range(1024) if not 300 <= d < 340),
      "the full-scale counts are the board's gains at 1000 us")
check(all(abs(gains[d] * full[d] - 255) < 1 for d in range(1024)), "each gain maps full scale to 255")
log.close()
with open(log_path) as f:
    check("ERROR: " not in f.read(), "no sanitizer report")

# Under a window manager, as a desktop frames the window: a fresh setup whose USBHarnel.ini
# asks for the diode LUT and holds a damaged delay, the bench board in the dark, then
# "Offsets" (F2) and "100% Gain" (F3) by their keys. The dark gain step left full-on counts of
# 0 (an infinite LUT scale, indexed by not a number) and its end set a delay of -1 lines: each
# ended Harnel. Clicks go to the window, grabs are taken where the frame put its client area.
xscreen.on_fatal.append(lambda: save_png(grab(), "harnel-wm-timed-out"))
xscreen.window_manager(WORK)
wm_data = os.path.join(WORK, "config-wm", "QDCVNQ", "Harnel")
os.makedirs(wm_data)
wm_ini = os.path.join(wm_data, "USBHarnel.ini")
with open(wm_ini, "w") as f:
    f.write("[USBHarnel]\nIPAddress=127.0.0.9\nUseDiodeLUT=1\nnDetectorDelay=-1\n")
env["XDG_CONFIG_HOME"] = os.path.join(WORK, "config-wm")
xdotool("mousemove", 500, 700)  # off the bar: a title under the pointer is drawn lit
log_path = os.path.join(WORK, "harnel-wm.log")
trace_path = os.path.join(WORK, "harnel-wm-trace.log")
env["HARNEL_TRACE_FILE"] = trace_path
log = open(log_path, "w")
harnel = subprocess.Popen([HARNEL], cwd=WORK, env=env, stdout=log, stderr=subprocess.STDOUT)
children.append(harnel)
wid = until(lambda: window("USB Harnel"), 'the window "USB Harnel" is shown again')
until(lambda: xscreen.framed(wid), "the window manager frames the window")
AT[:] = xscreen.origin(wid)
BAR = until(menu_bar_height, "the framed window's menu bar is drawn at %d, %d" % tuple(AT))
TITLES = until(menu_titles, "the framed window's menu bar shows its six titles")
bench = subprocess.Popen([SERVE, "--rate", "600", "--serial", "B4", "--bench", "300,40,30,400"], env=env,
                         stdout=subprocess.DEVNULL)
children.append(bench)
until(lambda: name_line(grab()) > 0, "the bench board in the dark is taken")
check(log_count("nDetectorDelay=-1 is outside 0..1000; 0 is used") == 1, "the damaged delay is held, with a log line")
# The state the faults came from: the dark board, the LUT on, the held delay.
save_png(grab(), "harnel-wm-1-before-dark-bench")


def focus_view():
    """Under twm the window takes keys once clicked, as a person does (a left click in the
    profile or the scrolling image changes nothing)."""
    xdotool("mousemove", "--window", wid, 500, BAR + 300, "click", 1)


def by_key(key, what):
    """Gives a calibration key to the window until its step starts; a key lost on a loaded
    machine goes again."""
    started = log_count("calibration step started")
    for attempt in range(3):
        focus_view()
        xdotool("key", key)
        begin = time.monotonic()
        while time.monotonic() < begin + xscreen.TIMEOUT / 3:
            if log_count("calibration step started") > started:
                return xscreen.ok(what)
            time.sleep(0.05)
    fatal("timed out waiting until " + what)


by_key("F2", "F2 starts the offsets")
until(lambda: log_count("calibration step ended") == 1, "the offsets are measured in the dark")
by_key("F3", 'F3 starts "100% Gain" in the dark')
box = until(lambda: shown("Calibration"), 'the gain step ends with the box "Calibration"')
check(log_count("calibration step ended") == 2, "the dark gain step runs to its end")
check(log_count("no full-on count at pixel 0, 1, 2") == 1 and log_count("the diode LUT shows it black") == 1,
      "the box names the diodes without a full-on count, shown black")
box_at = xscreen.origin(box)
shot = until(lambda: (lambda s: s if xscreen.dark_pixels(s, box_at[0], box_at[1], 200, 40) > 20 else None)(grab()),
             "the box's text is drawn")
save_png(shot, "harnel-wm-2-after-dark-gain")
xdotool("windowfocus", "--sync", box)
xdotool("key", "Return")
until(lambda: not shown("Calibration"), 'the box "Calibration" is closed')
check(harnel.poll() is None, "the program runs on after the dark gain step and the held delay")

# The X-ray on: the profile rises, but through the LUT the diodes without a full-on count stay
# black in the scrolling image; without the LUT the same lines are lit.
dark = green_rows(grab(), 500)
bench.send_signal(signal.SIGUSR1)
until(lambda: (lambda rows: rows and (not dark or max(rows) < min(dark) - 50))(green_rows(grab(), 500)),
      "the X-ray raises the profile")
width_on_screen = min(VIEW[2], 1024 - AT[0])
wm_view = (AT[0], AT[1] + BAR + VIEW[1], width_on_screen, min(VIEW[3], 768 - AT[1] - BAR - VIEW[1]))


def lit(shot):
    """Pixels of the view that are not black (the red of every 7th)."""
    return sum(1 for p in region(shot, *wm_view)[::3 * 7] if p > 24)


focus_view()
xdotool("key", "s")
until(lambda: lit(grab()) == 0, 'the scrolling image ("s") under X-ray is black')
command("Calibration", "Use Diode LUT")
shot = until(lambda: (lambda s: s if lit(s) > 1000 else None)(grab()),
             "without the diode LUT the lines are lit")
save_png(shot, "harnel-wm-4-without-lut-lit")
# The LUT again: the lit lines scroll away, the new ones are black.
command("Calibration", "Use Diode LUT")
shot = until(lambda: (lambda s: s if lit(s) == 0 else None)(grab()),
             "with the diode LUT again the lit lines scroll away and the new ones are black")
save_png(shot, "harnel-wm-3-after-dark-diodes-black")
# The held delay is what its dialog shows.
command("File", "Grabber Settings")
box = until(lambda: shown("Grabber"), 'the box "Grabber" is shown')
box_at = xscreen.origin(box)
shot = until(lambda: (lambda s: s if xscreen.dark_pixels(s, box_at[0], box_at[1], 300, 200) > 200 else None)(grab()),
             'the box "Grabber" is drawn')
save_png(shot, "harnel-wm-5-after-grabber-delay-held")
xdotool("windowfocus", "--sync", box)
xdotool("key", "Escape")
until(lambda: not shown("Grabber"), 'the box "Grabber" is closed')
# Escape ends the program (the File menu's Exit lies a varying count of keys down: items
# without a grab are skipped); a key lost on a loaded machine goes again.
code = None
for attempt in range(3):
    focus_view()
    xdotool("key", "Escape")
    try:
        code = harnel.wait(xscreen.TIMEOUT / 3)
        break
    except subprocess.TimeoutExpired:
        pass
else:
    fatal("Escape does not end the program under the window manager")
check(code == 0, "Escape under the window manager ends the program with 0")
check("nDetectorDelay=0" in open(wm_ini).read(), 'the held delay is written back: "nDetectorDelay=0"')
log.close()
with open(log_path) as f:
    check("ERROR: " not in f.read(), "no sanitizer report under the window manager")
finish()
