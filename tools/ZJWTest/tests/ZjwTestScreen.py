#!/usr/bin/python3
"""ZJWTest as service staff meet it: the real program under an X server (start it under
gui/testsupport/run-under-xvfb) on the simulated TAVO3 board with the ZJW shutter control
board, served by the Tavo3 driver process. Clicks and keys go through xdotool; the screen is
read from binary PPM grabs; the printed report lands as a PDF file and is read with pdftotext.

    ZjwTestScreen.py ZJWTEST TAVO3 WORKDIR GALLERY

Every wait is on the screen, a window, a file or a process, with a generous time-out."""
import os
import struct
import subprocess
import shutil
import sys
import tempfile
import time
import zlib

ZJWTEST, TAVO3, WORK, GALLERY = sys.argv[1:5]
TIMEOUT = 30.0
failures = []
children = []
passed = []
runtime = None


def check(good, what):
    print(("ok   " if good else "FAIL ") + what, flush=True)
    (passed if good else failures).append(what)
    return good


def finish():
    for p in reversed(children):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    if runtime:
        shutil.rmtree(runtime, ignore_errors=True)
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



def region(shot, x, y, w, h):
    width, _, pixels = shot
    return b"".join(pixels[3 * (row * width + x):3 * (row * width + x + w)] for row in range(y, y + h))


def du(x, y):
    """Dialog units to client pixels (6 x 13 base units)."""
    return round(x * 6 / 4), round(y * 13 / 8)


def menu(wid, strip_x, downs):
    """Opens a pop-up of the menu strip and takes its n-th enabled item."""
    below = screen_rect(strip_x / 1.5, 13, 80, 20)
    closed = region(grab(), *below)
    xdotool("mousemove", "--window", wid, strip_x, 10, "click", 1)
    until(lambda: region(grab(), *below) != closed, "the pop-up opens")
    xdotool("key", *(["Down"] * downs + ["Return"]))


os.makedirs(WORK, exist_ok=True)
for f in os.listdir(WORK):
    path = os.path.join(WORK, f)
    if os.path.isfile(path):
        os.remove(path)
# The driver's sockets need a short path.
runtime = tempfile.mkdtemp(prefix="zjw-")
pdfs = os.path.join(WORK, "pdf")
os.makedirs(pdfs, exist_ok=True)
for f in os.listdir(pdfs):
    os.remove(os.path.join(pdfs, f))
env = dict(os.environ, TESSARO_RUNTIME_DIR=runtime, TESSARO_DEFAULT_PRINTER="pdf:Report:" + pdfs)

# The driver process on the simulated board, its belt running, the shutter board on it.
driver_log = os.path.join(WORK, "tavo3.log")
with open(driver_log, "w") as log:
    driver = subprocess.Popen([TAVO3, "--board", "Tavo3Sim", "--board-args", "free=1,zjw=1"],
                              env=env, stdout=log, stderr=subprocess.STDOUT)
children.append(driver)
until(lambda: "device started" in open(driver_log).read(), "the Tavo3 driver serves the board")

log = open(os.path.join(WORK, "zjwtest.log"), "w")
program = subprocess.Popen([ZJWTEST], env=env, cwd=WORK, stdout=log, stderr=subprocess.STDOUT)
children.append(program)
TITLE = "RAD Shutter Control Board Test for TAVO2 & TAVO3"
wid = until(lambda: window(TITLE), "the dialog shows")
geometry = dict(l.split("=") for l in xdotool("getwindowgeometry", "--shell", wid).split())
x0, y0 = int(geometry["X"]), int(geometry["Y"])


def screen_rect(x, y, w, h):
    (px, py), (pw, ph) = du(x, y), du(w, h)
    return x0 + px, y0 + py, pw, ph


belt = screen_rect(118, 268, 44, 13)
until(lambda: dark_pixels(grab(), *screen_rect(264, 24, 94, 11)) > 20, "the status boxes are drawn")
empty = region(grab(), *belt)

# B-Port "Start": the belt position counts on the screen.
xdotool("mousemove", "--window", wid, *du(35, 275), "click", 1)
first = until(lambda: (lambda r: r if r != empty else None)(region(grab(), *belt)),
              "the belt position shows")
until(lambda: region(grab(), *belt) != first, "the belt position counts")
save_png(grab(), "zjwtest_x_polling")

# Machine Tests > Start Brevo: the question, then the board controls grey.
write_out = screen_rect(492, 18, 104, 14)
before = dark_pixels(grab(), *write_out)
menu(wid, 30, 1)
box = until(lambda: window("ZJWTest"), "the test asks for its default parameters")
save_png(grab(), "zjwtest_x_question")
xdotool("windowactivate", "--sync", box)
xdotool("key", "Return")
until(lambda: not window("ZJWTest"), "the question goes")
until(lambda: dark_pixels(grab(), *write_out) < before / 2, "the board controls are disabled")

# Machine Tests > Stop Brevo, then Report > Print Report.
menu(wid, 30, 1)
until(lambda: dark_pixels(grab(), *write_out) > before * 3 / 4, "the board controls come back")
menu(wid, 120, 1)
pdf = until(lambda: [os.path.join(pdfs, f) for f in os.listdir(pdfs) if f.endswith(".pdf")],
            "the report is printed")[0]
text = ""
begin = time.monotonic()
while "Shutter Test stopped" not in text and time.monotonic() < begin + TIMEOUT:
    text = subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True).stdout
    time.sleep(0.1)
check("Shutter Test startet" in text and "Shutter Test stopped" in text and
      "Num Shutter1A Errors: 0" in text, "the report holds the test: %r" % text[:200])

# "Close" ends the program.
xdotool("mousemove", "--window", wid, *du(571, 373), "click", 1)
try:
    code = program.wait(TIMEOUT)
except subprocess.TimeoutExpired:
    code = None
check(code == 0, "Close ends the program with 0 (%r)" % code)
log.close()
with open(os.path.join(WORK, "zjwtest.log")) as f:
    out = f.read()
check("ERROR: " not in out, "no sanitizer report")
finish()
