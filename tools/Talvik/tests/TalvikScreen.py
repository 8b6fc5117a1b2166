#!/usr/bin/python3
"""Talvik as service staff meet it: the real program under an X server (start it under
gui/testsupport/run-under-xvfb) on COM2, which the port map points at a socat pseudo-terminal
pair whose far end is a device played by pyserial. Clicks and keys go through xdotool; the
screen is read from binary PPM grabs.

    TalvikScreen.py TALVIK WORKDIR GALLERY

Every wait is on the screen, a window or the device's bytes, with a generous time-out."""
import fcntl
import os
import struct
import subprocess
import sys
import time
import zlib

import serial

TALVIK, WORK, GALLERY = sys.argv[1:4]
TIMEOUT = 30.0
failures = []
children = []


def check(good, what):
    print(("ok   " if good else "FAIL ") + what, flush=True)
    (passed if good else failures).append(what)
    return good


def finish():
    for p in children:
        if p.poll() is None:
            p.kill()
            p.wait()
    print("%d passed, %d failed" % (len(passed), len(failures)))
    sys.exit(1 if failures else 0)


passed = []


def ok(what):
    check(True, what)


def fatal(what):
    check(False, what)
    finish()


def until(condition, what):
    begin = time.monotonic()
    while time.monotonic() < begin + TIMEOUT:
        value = condition()
        if value:
            ok("%s (%.1f s)" % (what, time.monotonic() - begin))
            return value
        time.sleep(0.05)
    fatal("timed out waiting until " + what)


def xdotool(*args):
    out = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True,
                         timeout=TIMEOUT)
    return out.stdout if out.returncode == 0 else None


def window(name):
    """The id of the window whose title is exactly the name, or None."""
    ids = xdotool("search", "--name", "^%s$" % name.replace("(", "\\(").replace(")", "\\)"))
    return ids.split()[0] if ids else None


def grab():
    """The screen as (width, height, RGB bytes) from a binary PPM."""
    out = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "ppm:-"],
                         capture_output=True, timeout=TIMEOUT).stdout
    magic, width, height, maximum, pixels = out.split(maxsplit=4)
    if magic != b"P6" or maximum != b"255":
        fatal("the grab is no 8-bit binary PPM")
    return int(width), int(height), pixels


def save_png(shot, name):
    width, height, pixels = shot
    raw = b"".join(b"\0" + pixels[3 * y * width:3 * (y + 1) * width] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    os.makedirs(GALLERY, exist_ok=True)
    with open(os.path.join(GALLERY, name + ".png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def dark_pixels(shot, x, y, w, h):
    """Pixels of text (dark) inside the rectangle of the screen."""
    width, _, pixels = shot
    n = 0
    for row in range(y, y + h):
        line = pixels[3 * (row * width + x):3 * (row * width + x + w)]
        n += sum(1 for i in range(0, len(line), 3) if line[i] < 96 and line[i + 1] < 96)
    return n


def menu(wid, button_x, key):
    """Opens a pop-up of the menu strip by a click and picks its item by its mnemonic."""
    xdotool("mousemove", "--window", wid, button_x, 10, "click", 1)
    time.sleep(0.3)  # the pop-up maps; its keys go nowhere before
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

env = dict(os.environ, TESSARO_SERIAL_PORTS=ports)
log = open(os.path.join(WORK, "talvik.log"), "w")
talvik = subprocess.Popen([TALVIK], env=env, stdout=log, stderr=subprocess.STDOUT)
children.append(talvik)
wid = until(lambda: window("Talvik"), "the window shows")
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
geometry = dict(l.split("=") for l in xdotool("getwindowgeometry", "--shell", wid).split())
x0, y0 = int(geometry["X"]), int(geometry["Y"])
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
save_png(grab(), "talvik_x_busy")
xdotool("windowactivate", "--sync", box)
xdotool("key", "Return")
until(lambda: not window("Serial port problem"), "the box goes")
holder.close()

# Exit ends the program.
xdotool("mousemove", "--window", wid, 33, 10, "click", 1)
try:
    code = talvik.wait(TIMEOUT)
except subprocess.TimeoutExpired:
    code = None
check(code == 0, "Exit ends the program with 0 (%r)" % code)
log.close()
with open(os.path.join(WORK, "talvik.log")) as f:
    text = f.read()
check("ERROR: " not in text, "no sanitizer report")
finish()
