#!/usr/bin/python3
"""Harnel as service staff meet it: the real program under an X server (start it under
gui/testsupport/run-under-xvfb), first with no detector (the moving test pattern), then a
network detector (simulators/detmodule) connected by "TCP Connect..." and dropped in the
middle of a calibration, then with a served USB board streaming a ramp shown in the scope,
spectrum, surface, line-id and captured-image views, then with the board unplugged.

    HarnelScreen.py HARNEL USBBOARD_SERVE WORKDIR GALLERY

Every wait is on the screen, with a generous time-out."""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "gui", "testsupport"))
import xscreen  # noqa: E402
from xscreen import check, children, fatal, finish, grab, region, save_png, until, window, xdotool  # noqa: E402

HARNEL, SERVE, WORK, xscreen.GALLERY = sys.argv[1:5]
DETMODULE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "simulators",
                         "detmodule", "detmodule_sim.py")

shutil.rmtree(WORK, ignore_errors=True)
runtime, config = os.path.join(WORK, "runtime"), os.path.join(WORK, "config")
module_folder = os.path.join(WORK, "module")
data = os.path.join(config, "QDCVNQ", "Harnel")
for folder in (runtime, data, module_folder):
    os.makedirs(folder)
env = dict(os.environ, TESSARO_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=config)

# The network detector listens first, so that its command port is the one Harnel offers.
module = subprocess.Popen([sys.executable, DETMODULE, module_folder, "127.0.0.1", "--adjacent"],
                          stdout=subprocess.DEVNULL)
children.append(module)
ports_file = os.path.join(module_folder, "ports")
until(lambda: os.path.exists(ports_file), "the network detector listens")
command_port = int(open(ports_file).read().split()[0])
with open(os.path.join(data, "USBHarnel.ini"), "w") as f:
    f.write("[USBHarnel]\nIPAddress=127.0.0.9\nPort=%d\n" % command_port)

log_path = os.path.join(WORK, "harnel.log")
log = open(log_path, "w")
harnel = subprocess.Popen([HARNEL], cwd=WORK, env=env, stdout=log, stderr=subprocess.STDOUT)
children.append(harnel)
wid = until(lambda: window("USB Harnel"), 'the window "USB Harnel" is shown')
STRIP = {"File": 0, "Detector": 1, "Control": 2, "View": 3, "Calibration": 4, "Help": 5}
MENUS = {
    "Detector": ["TCP Connect...", "Scan Rate", "A Master"],
    "View": ["Diodes", "Pixels", "Profile", "Captured Image", "Spectrum", "Scope", "Line Id", "Surface"],
    "Calibration": ["Offsets"],
    "File": ["Grabber Settings", "Grab Now", "Save Grabbed Image", "Save Sequence"],
}


def shown_menu():
    return False


def command(strip, item):
    """Opens a pop-up of the menu strip by a click and walks down to the item."""
    x = 620 + 66 * STRIP[strip]
    below = (min(x, 1024 - 160), 26, 160, 40)
    before = region(grab(), *below)
    xdotool("mousemove", "--window", wid, x + 32, 13, "click", 1)
    until(lambda: shown_menu() or region(grab(), *below) != before, "the %s menu opens" % strip)
    time.sleep(0.2)  # the pop-up takes keys once it is mapped
    xdotool("key", *(["Down"] * (MENUS[strip].index(item) + 1) + ["Return"]))


def shown(title):
    """The id of the mapped window of that title (a closed box may linger unmapped)."""
    ids = xdotool("search", "--onlyvisible", "--name", "^%s$" % title)
    return ids.split()[0] if ids else None


def answer(title, text=None):
    """Types into the dialog or message box of that title, then Return."""
    box = until(lambda: shown(title), 'the box "%s" is shown' % title)
    if text is not None:
        xdotool("mousemove", "--window", box, 130, 42, "click", 1)  # the entry field
        xdotool("windowfocus", "--sync", box)
        xdotool("key", "ctrl+a", "BackSpace")
        xdotool("type", "--delay", "5", text)
    else:
        xdotool("windowfocus", "--sync", box)
    save_png(grab(), "harnel-" + title.lower().replace(" ", "-"))
    xdotool("key", "Return")
    until(lambda: not shown(title), 'the box "%s" is closed' % title)

VIEW = (0, 110, 1000, 460)  # below the 100-pixel info panel


def green_rows(shot, x):
    """The rows of the view where column x holds the trace's green."""
    width, _, pixels = shot
    rows = []
    for y in range(VIEW[1], VIEW[1] + VIEW[3]):
        at = 3 * (y * width + x)
        r, g, b = pixels[at], pixels[at + 1], pixels[at + 2]
        if g > 200 and r < 80 and b < 80:
            rows.append(y)
    return rows


def name_line(shot):
    """Dark pixels of the detector's line in the info panel (shown only with a detector)."""
    return xscreen.dark_pixels(shot, 0, 28, 400, 20)


first = until(lambda: (lambda s: s if green_rows(s, 500) else None)(grab()), "a trace is drawn")
check(name_line(first) == 0, "no detector: no detector line in the info panel")
until(lambda: region(grab(), *VIEW) != region(first, *VIEW), "the test pattern moves")
save_png(first, "harnel-1-test-pattern")

# "TCP Connect..." to the network detector: the slot is taken, the settings written at once.
ini, table = os.path.join(data, "USBHarnel.ini"), os.path.join(data, "calibration.csv")
os.remove(ini)
command("Detector", "TCP Connect...")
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
command("Calibration", "Offsets")
with open(os.path.join(module_folder, "vanished"), "w"):
    pass
answer("Calibration")
check(harnel.poll() is None, "the program runs on after the step was stopped")
until(lambda: name_line(grab()) == 0, "the vanished detector is dropped")
with open(log_path) as f:
    check("Detector removed: calibration stopped, tables as before" in f.read(), "the stopped step is named")

board = subprocess.Popen([SERVE, "--rate", "600"], env=env, stdout=subprocess.DEVNULL)
children.append(board)
shot = until(lambda: (lambda s: s if name_line(s) > 0 else None)(grab()), "the served board is taken")


def ramp(shot):
    left, right = green_rows(shot, 5), green_rows(shot, 995)
    return left and right and min(left) > max(right) and min(left) - max(right) < 80


shot = until(lambda: (lambda s: s if ramp(s) else None)(grab()), "the board's ramp rises along the diodes")
save_png(shot, "harnel-2-board-ramp")


def view(item, name, good, what):
    command("View", item)
    shot = until(lambda: (lambda s: s if good(s) else None)(grab()), what)
    save_png(shot, name)
    return shot


def coloured(shot, rgb, box=VIEW, step=4):
    """Pixels near the colour in the box, every step-th in both directions."""
    width, _, pixels = shot
    x0, y0, w, h = box
    n = 0
    for y in range(y0, y0 + h, step):
        for x in range(x0, x0 + w, step):
            at = 3 * (y * width + x)
            if all(abs(pixels[at + i] - rgb[i]) < 60 for i in range(3)):
                n += 1
    return n


view("Scope", "harnel-5-scope", lambda s: coloured(s, (0, 255, 0)) > 25, "the scope draws pixel 30 over time")
view("Spectrum", "harnel-6-spectrum", lambda s: coloured(s, (0, 255, 0)) > 5, "the spectrum of pixel 100 has bars")
view("Line Id", "harnel-8-line-id", lambda s: xscreen.dark_pixels(s, 0, 110, 300, 60) < 300 * 60,
     "the line ids are written")

# The captured image: a grab by "g", then a selection dragged up and left.
command("View", "Captured Image")
command("File", "Grab Now")
shot = until(lambda: (lambda s: s if coloured(s, (200, 200, 200), (0, 110, 600, 290)) > 2000 else None)(grab()),
             "a grab is shown")
xdotool("mousemove", "--window", wid, 300, 300, "mousedown", 1)
xdotool("mousemove", "--window", wid, 200, 200)
xdotool("mousemove", "--window", wid, 100, 150, "mouseup", 1)
shot = until(lambda: (lambda s: s if coloured(s, (255, 0, 0), (90, 140, 220, 170), 1) > 400 else None)(grab()),
             "the selection is drawn in red")
save_png(shot, "harnel-9-captured-selection")
view("Surface", "harnel-7-surface", lambda s: coloured(s, (0, 200, 0)) > 120, "the surface stacks the lines")
command("View", "Profile")

board.terminate()
board.wait(xscreen.TIMEOUT)
shot = until(lambda: (lambda s: s if name_line(s) == 0 else None)(grab()), "the unplugged board is dropped")
check(harnel.poll() is None, "the program runs on after the board is gone")
until(lambda: region(grab(), *VIEW) != region(shot, *VIEW), "the test pattern moves again")
save_png(shot, "harnel-3-unplugged")

harnel.terminate()
harnel.wait(xscreen.TIMEOUT)
log.close()
with open(log_path) as f:
    check("ERROR: " not in f.read(), "no sanitizer report")
finish()
