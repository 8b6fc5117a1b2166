#!/usr/bin/python3
"""Talvik as service staff meet it: the real program under an X server (start it under
gui/testsupport/run-under-xvfb) on COM2, which the port map points at a socat pseudo-terminal
pair whose far end is a device played by pyserial. Clicks and keys go through xdotool; the
screen is read from binary PPM grabs.

    TalvikScreen.py TALVIK WORKDIR GALLERY

Every wait is on the screen, a window or the device's bytes, with a generous time-out."""
import fcntl
import os
import subprocess
import sys
import time

import serial

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "gui", "testsupport"))
import xscreen  # noqa: E402
from xscreen import (TIMEOUT, check, children, dark_pixels, ended_cleanly, fatal,  # noqa: E402
                     framed, grab, origin, region, save_png, until, window, window_manager,
                     xdotool)

TALVIK, WORK, xscreen.GALLERY = sys.argv[1:4]


visible_windows = xscreen.mapped_windows


def menu(wid, button_x, key):
    """Opens a pop-up of the menu strip by a click and picks its item by its mnemonic once the
    pop-up has mapped (its keys go nowhere before)."""
    before = visible_windows()
    xdotool("mousemove", "--window", wid, button_x, 10, "click", 1)
    until(lambda: visible_windows() - before, "the menu's pop-up maps")
    xdotool("key", key)


os.makedirs(WORK, exist_ok=True)
for f in os.listdir(WORK):
    os.remove(os.path.join(WORK, f))
a, b = os.path.join(WORK, "a"), os.path.join(WORK, "b")
socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b],
                         stderr=subprocess.DEVNULL)
children.append(socat)
until(lambda: os.path.exists(a) and os.path.exists(b), "the pseudo-terminal pair is there")
ports = os.path.join(WORK, "serialports")
with open(ports, "w") as f:
    f.write("COM2=%s\n" % a)
device = serial.Serial(b, 9600, timeout=0.05)

window_manager(WORK)
env = dict(os.environ, TESSARO_SERIAL_PORTS=ports)
log = open(os.path.join(WORK, "talvik.log"), "w")
talvik = subprocess.Popen([TALVIK], env=env, stdout=log, stderr=subprocess.STDOUT)
children.append(talvik)
wid = until(lambda: window("Talvik"), "the window shows")
until(lambda: framed(wid), "the window manager frames the window")
time.sleep(0.3)

# Port > Open: the caption tells, and the device gets I, then R.
menu(wid, 99, "o")
wid = until(lambda: window("Talvik (COM2 opened)"), "the caption says COM2 opened")
got = bytearray()
begin = time.monotonic()
while len(got) < 2 and time.monotonic() < begin + TIMEOUT:
    got += device.read(2 - len(got))
check(bytes(got) == b"IR", "the device got I then R: %r" % bytes(got))

# The device answers 1, 200 and 15 at once: one line in the memo.
x0, y0 = origin(wid)
memo = (x0 + 10, y0 + 158, 200, 20)  # the memo's first line
before = dark_pixels(grab(), *memo)
device.write(bytes([1, 200, 15]))
device.flush()
shot = until(lambda: (lambda s: s if dark_pixels(s, *memo) > before + 40 else None)(grab()),
             "the chunk shows as a memo line")
save_png(shot, "talvik_x_received")

# Port > Close, another program takes the port, Port > Open: the warning box.
menu(wid, 99, "c")
wid = until(lambda: window("Talvik (COM2 closed)"), "the caption says COM2 closed")
holder = open(a, "rb", buffering=0)
fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
menu(wid, 99, "o")
box = until(lambda: window("Serial port problem"), "a busy port gives the warning box")
busy = grab()
save_png(busy, "talvik_x_busy")
busy_box = dict(l.split("=") for l in xdotool("getwindowgeometry", "--shell", box).split())
busy_box = [int(busy_box[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")]
xdotool("windowfocus", "--sync", box)  # twm does not take windowactivate
xdotool("key", "Return")
until(lambda: not window("Serial port problem"), "the box goes")
holder.close()

# COM2 mapped to a device that is not there: the box says the port was not found (it said
# "used by another application").
with open(ports, "w") as f:
    f.write("COM2=%s\n" % os.path.join(WORK, "no-such-device"))
menu(wid, 99, "o")
box = until(lambda: window("Serial port problem"), "a missing port gives the warning box")
missing = until(lambda: (lambda shot: shot if dark_pixels(shot, *busy_box) > 50 else None)(grab()),
                "the box is drawn")
save_png(missing, "talvik_x_missing")
check(region(missing, *busy_box) != region(busy, *busy_box),
      "the missing port's box says something else than the busy port's")
xdotool("windowfocus", "--sync", box)  # twm does not take windowactivate
xdotool("key", "Return")
until(lambda: not window("Serial port problem"), "the box goes")
with open(ports, "w") as f:
    f.write("COM2=%s\n" % a)

# Exit ends the program.
xdotool("mousemove", "--window", wid, 33, 10, "click", 1)
ended_cleanly(talvik, log, os.path.join(WORK, "talvik.log"), "Exit")
