#!/usr/bin/python3
"""Probix framed by a window manager (twm), as a desktop shows it, on the X server the caller's
DISPLAY names, on a fresh settings folder with the simulated network detector: the first
start's Settings dialog, confirmed as it is, asks for no restart; the log window stands in
front of the main window; the Data Logger's capture survives Return in the save dialog's file
name field and then Save (the CSV holds its lines); the Open dialog opens over the middle of
the main window and in front of it, and replays that capture.

    ProbixWmRun.py PROBIX DETMODULE_SIM WORKDIR GALLERY

Clicks go to the windows, grabs are taken where the frames put their client areas. (The
dialogs' texts are measured against their boxes by LabelsTest; here they are pictured framed.)"""
import csv
import json
import os
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                                "gui", "testsupport"))
import xscreen  # noqa: E402
from xscreen import (check, children, dark_pixels, finish, framed, grab, origin, region, save_png, until,  # noqa: E402
                     xdotool)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import menubar  # noqa: E402

PROBIX, SIM, WORK, xscreen.GALLERY = sys.argv[1:5]
shutil.rmtree(WORK, ignore_errors=True)
home, cfg, sim = (os.path.join(WORK, d) for d in ("home", "cfg", "sim"))
for d in (home, cfg, sim):
    os.makedirs(d)
xscreen.on_fatal.append(lambda: save_png(grab(), "probix-wm-timed-out"))
env = dict(os.environ, HOME=home, TESSARO_PROFILE_DIR=cfg, XDG_DESKTOP_DIR=home, TESSARO_RUNTIME_DIR=WORK)
INI = os.path.join(cfg, "QDCVNQ", "Probix", "Probix.ini")
CAPTURE = os.path.join(WORK, "wm-capture.csv")
LINES = 500


def windows_named(pattern):
    ids = xdotool("search", "--onlyvisible", "--name", pattern)
    return ids.split() if ids else []


def shown(pattern):
    return (windows_named(pattern) or [None])[0]


def geometry(wid):
    """x, y, width, height of the window's client area on the screen, or None once it has gone."""
    out = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True,
                         timeout=xscreen.TIMEOUT).stdout
    at = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
    if "Width" not in at:
        return None
    return tuple(int(at[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def frame_of(wid):
    """The window manager's frame around the window (its parent below the root)."""
    out = subprocess.run(["xwininfo", "-children", "-id", str(wid)], capture_output=True, text=True,
                         timeout=xscreen.TIMEOUT).stdout
    return int([line.split(":")[1].split()[0] for line in out.splitlines() if "Parent window id:" in line][0], 16)


def above(upper, lower):
    """Whether the frame of window `upper` stands above the frame of `lower` (xwininfo lists
    the root's children top first)."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True,
                         timeout=xscreen.TIMEOUT).stdout
    order = [int(line.split()[0], 16) for line in out.splitlines() if line.strip().startswith("0x")]
    a, b = frame_of(upper), frame_of(lower)
    return a in order and b in order and order.index(a) < order.index(b)


def framed_and_still(wid, what):
    """Waits for the frame around the window, then for its client area to stand still over
    three looks (a program may move it once the frame is known); its place."""
    until(lambda: framed(wid), "the window manager frames " + what)
    looks = []

    def still():
        looks.append(geometry(wid))
        return len(looks) >= 3 and looks[-1] == looks[-2] == looks[-3] and looks[-1]
    return until(still, what + " stands still")


def drawn(wid, what, least=200):
    """A grab once the window's client area shows text (dark pixels)."""
    def look():
        s = grab()
        g = geometry(wid)
        return s if g and dark_pixels(s, *g) > least else None
    return until(look, what + " is drawn")


def ini_get(section, key):
    out = subprocess.run(["crudini", "--get", INI, section, key], capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else None


def menu(index, keys, what):
    """Opens the menu bar's title `index` of the main window by a click, waits for the menu's
    window and takes the entry the keys reach."""
    before = set(windows_named(".*"))
    left, right = TITLES[index]
    xdotool("mousemove", "--window", main, (left + right) // 2, BAR // 2, "click", 1)
    popup = until(lambda: (set(windows_named(".*")) - before or {None}).pop(), what)
    drawn(popup, "the menu", 20)  # keys before that are lost
    xdotool("key", *keys)


def type_into(wid, fx, fy, text):
    """Clicks the field at fx, fy of the window's client area, empties it and types the text."""
    xdotool("mousemove", "--window", wid, fx, fy, "click", 1)
    xdotool("windowfocus", "--sync", wid)  # twm gives the focus with the pointer; this is sure
    xdotool("key", "ctrl+a", "BackSpace")
    xdotool("type", "--delay", "5", text)


def click_until_gone(wid, fx, fy, what):
    def gone():
        if wid in windows_named(".*"):
            xdotool("mousemove", "--window", wid, fx, fy, "click", 1)
            begin = time.monotonic()
            while wid in windows_named(".*") and time.monotonic() < begin + 1:
                time.sleep(0.05)
        return wid not in windows_named(".*")
    until(gone, what)


# The detector: discoverable on loopback, lines fast enough for a short capture.
with open(os.path.join(sim, "control.json"), "w") as f:
    json.dump({"config": "1,4,64,1,4", "rate": 250, "lines": 1000000, "energy_bands": 1}, f)
HOST = "127.0.0.79"
children.append(subprocess.Popen([sys.executable, SIM, sim, HOST, "0", "0", "--discovery", "0"]))
ports = until(lambda: os.path.exists(os.path.join(sim, "ports")) and open(os.path.join(sim, "ports")).read().split(),
              "the simulated detector listens")
free = socket.socket()
free.bind(("127.0.0.1", 0))
port = free.getsockname()[1]
free.close()
os.makedirs(os.path.dirname(INI))
adapters = [name for _, name in socket.if_nameindex() if name != "lo"]
with open(INI, "w") as f:
    f.write("[Probix]\r\nSaveCount=0\r\nViewLogs=1\r\nCVNNetServerPort=%d\r\nAutoCheckForUpdates=0\r\n" % port)
    f.write("[Custom]\r\nDiscoveryGroup=%s\r\nDiscoverySearchPort=%s\r\nDiscoveryLocalPort=0\r\n" % (HOST, ports[2]))
    f.write("[Interfaces]\r\n" + "".join("TCP (%s)=1\r\n" % a for a in adapters) + "USB=0\r\nMX6-USB=0\r\nCSV=1\r\n")

xscreen.window_manager(WORK)
log = open(os.path.join(WORK, "probix.log"), "w")
probix = subprocess.Popen([PROBIX], env=env, stdout=log, stderr=subprocess.STDOUT)
children.append(probix)

# First start: the Settings dialog, framed; OK with nothing changed saves the settings (SaveCount
# 1) and asks nothing. A restart question instead would leave the file unsaved until answered.
settings = until(lambda: shown("^Settings$"), "the first start opens the Settings dialog")
framed_and_still(settings, "the Settings dialog")
save_png(drawn(settings, "the Settings dialog"), "probix-wm-settings-before-ok")
xdotool("windowfocus", "--sync", settings)
xdotool("key", "Return")
until(lambda: ini_get("Probix", "SaveCount") == "1" or shown("^Settings Changed$"),
      "OK saves the settings or asks for a restart")
check(ini_get("Probix", "SaveCount") == "1" and not shown("^Settings Changed$") and probix.poll() is None,
      "OK with nothing changed saves the settings and asks for no restart: the same Probix runs on")
main = until(lambda: shown(r"^X-Line \[127\.0\.0\.79\] - Probix Diags$"),
             "the detector is found and selected: the main window's title names it")
framed_and_still(main, "the main window")
logview = until(lambda: shown("^Probix::LogView$"), "the log window is shown")
framed_and_still(logview, "the log window")
check(above(logview, main), "the log window's frame stands above the main window's")
check(not shown("^Settings Changed$") and not shown("^Settings$"), "no restart question and no Settings dialog later")
save_png(drawn(logview, "the log window", 100), "probix-wm-settings-after-ok-log-in-front")

# Detector > Data Logger... (the Detector title's sixth entry): a short capture into a CSV file
# named in the save dialog; Return in its name field, then a click on Save if it is still open
# (Return may only take the completer's proposal). The Data Logging dialog and its capture stay.
xdotool("windowraise", main)
until(lambda: above(main, logview), "the main window in front for its menu")


def bar_and_titles():
    """The bar's height and its five titles, read at the window's place of the moment: the
    window manager may still move the raised window (seen on a loaded machine)."""
    x, y = origin(main)
    shot = grab()
    bar = menubar.bar_height(shot, x, y)
    found = bar and menubar.titles(shot, x, y, bar, 5)
    return (bar, found) if found else None


BAR, TITLES = until(bar_and_titles, "the framed main window's menu bar shows its five titles")
menu(3, ["Down"] * 4 + ["Return"], "the Detector menu opens")
logger = until(lambda: shown("^Data Logging$"), "Detector > Data Logger... opens the Data Logging dialog")
framed_and_still(logger, "the Data Logging dialog")
drawn(logger, "the Data Logging dialog")
type_into(logger, 135, 22, str(LINES))  # Count (Lines) at 65, 7 (dialog units)
xdotool("mousemove", "--window", logger, 48, 217, "click", 1)  # Start
dialog = until(lambda: shown("^Select log file$"), "Start opens the Select log file dialog")
_, _, sw, sh = framed_and_still(dialog, "the Select log file dialog")
type_into(dialog, 300, sh - 54, CAPTURE)
sx, sy = origin(dialog)
save_png(until(lambda: (lambda s: s if dark_pixels(s, sx + 100, sy + sh - 62, 400, 16) > 4 * len(CAPTURE) else None)(grab()),
               "the path is shown in the file name field"), "probix-wm-logger-before-return")
xdotool("key", "Return")
click_until_gone(dialog, sw - 52, sh - 54, "Return, or then Save, takes the path in the Select log file dialog")


def button(left):
    """Start at 7, Stop at 62 (dialog units), on the screen."""
    lx, ly = origin(logger)
    return lx + int(left * 1.5) + 4, ly + 208, 66, 18


def text_mask(s, x, y, w, h):
    return bytes(r < 96 and g < 96 for r, g, b in zip(*[iter(region(s, x, y, w, h))] * 3))


def idle(s):
    """Start darker (enabled) than Stop: the dialog waits for a Start; and the lines written,
    the field right of Count (Lines), show what was typed into Count: the whole capture."""
    lx, ly = origin(logger)
    typed, written = text_mask(s, lx + 103, ly + 16, 40, 14), text_mask(s, lx + 193, ly + 16, 40, 14)
    return dark_pixels(s, *button(7)) > dark_pixels(s, *button(62)) + 20 and typed == written and sum(typed) > 20


def rows():
    with open(CAPTURE, newline="") as f:
        return list(csv.reader(f))


until(lambda: logger in windows_named(".*") and os.path.exists(CAPTURE) and len(rows()) == LINES + 1,
      "the capture's %d rows and its header are in the CSV file, the Data Logging dialog still open" % LINES)
shot = until(lambda: (lambda s: s if idle(s) else None)(grab()), "the Data Logging dialog is idle again, showing the %d lines written" % LINES)
save_png(shot, "probix-wm-logger-after-capture")
table = rows()
numbers = [int(r[0]) for r in table[1:]]
check(os.path.getsize(CAPTURE) > 0 and all((b - a) % 65536 == 1 for a, b in zip(numbers, numbers[1:])),
      "the CSV is %d bytes, its line numbers one after the other" % os.path.getsize(CAPTURE))
xdotool("windowfocus", "--sync", logger)
xdotool("key", "Escape")
until(lambda: logger not in windows_named(".*"), "Escape closes the Data Logging dialog")

# Interface > Add Detector on the CSV item (the tree's last): the Open dialog over the middle of
# the main window, its frame above the main window's; the capture opened runs as a detector.
mx, my, mw, mh = geometry(main)
xdotool("mousemove", "--window", main, 120, BAR + 9, "click", 1)  # the tree's first row
xdotool("key", "End")
menu(2, ["Down", "Down", "Return"], "the Interface menu opens")  # Add Detector
opened = until(lambda: shown("^Open$"), "Interface > Add Detector on the CSV item opens the Open dialog")
ox, oy, ow, oh = framed_and_still(opened, "the Open dialog")
shot = drawn(opened, "the Open dialog")
in_front = above(opened, main)
check(in_front and abs((ox + ow // 2) - (mx + mw // 2)) <= 40 and abs((oy + oh // 2) - (my + mh // 2)) <= 60,
      "the Open dialog opens over the middle of the main window and in front of it (%d, %d, %d x %d over "
      "%d, %d, %d x %d; in front: %s)" % (ox, oy, ow, oh, mx, my, mw, mh, in_front))
save_png(shot, "probix-wm-open-dialog-in-front")
type_into(opened, 300, oh - 54, CAPTURE)
click_until_gone(opened, ow - 52, oh - 54, "Open takes the capture's path")
tried = [0.0]


def replay_selected():
    """The capture's detector, added to the tree's end a moment after the dialog closes, is
    selected with End (again each second until it is there)."""
    if shown(r"^X-Line \[wm-capture\] - Probix Diags$"):
        return True
    if time.monotonic() > tried[0] + 1:
        tried[0] = time.monotonic()
        xdotool("mousemove", "--window", main, 120, BAR + 9, "click", 1, "key", "End")
    return False


until(replay_selected, "the replayed capture is selected: the title names its file")
save_png(grab(), "probix-wm-capture-replayed")

# File > Exit (its last entry) ends Probix with 0.
menu(0, ["Up", "Return"], "the File menu opens")
try:
    code = probix.wait(xscreen.TIMEOUT)
except subprocess.TimeoutExpired:
    code = None
check(code == 0, "File > Exit ends Probix with 0 (%r)" % code)
log.close()
with open(log.name) as f:
    text = f.read()
    check("ERROR: AddressSanitizer" not in text and "runtime error" not in text and "ERROR: LeakSanitizer" not in text,
          "no sanitizer report")
finish()
