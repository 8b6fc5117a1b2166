#!/usr/bin/python3
"""ZJWTest as service staff meet it: the real program under an X server (start it under
gui/testsupport/run-under-xvfb) on the simulated TAVO3 board with the ZJW shutter control
board, served by the Tavo3 driver process. Clicks and keys go through xdotool; the screen is
read from binary PPM grabs; the printed report lands as a PDF file and is read with pdftotext.

    ZjwTestScreen.py ZJWTEST TAVO3 WORKDIR GALLERY

Every wait is on the screen, a window, a file or a process, with a generous time-out."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "gui", "testsupport"))
import xscreen  # noqa: E402
from xscreen import (TIMEOUT, check, children, dark_pixels, ended_cleanly, framed,  # noqa: E402
                     grab, origin, region, save_png, until, window, window_manager, xdotool)

ZJWTEST, TAVO3, WORK, xscreen.GALLERY = sys.argv[1:5]


def du(x, y):
    """Dialog units to client pixels (6 x 13 base units)."""
    return round(x * 6 / 4), round(y * 13 / 8)


def menu(wid, strip_x, downs):
    """Opens a pop-up of the menu strip and takes its n-th enabled item."""
    below = screen_rect(strip_x / 1.5, 13, 80, 20)
    closed = region(grab(), *below)
    clicked = [0.0]

    def opened():
        # A click lost on a loaded machine is made again; an open pop-up is never clicked.
        if region(grab(), *below) != closed:
            return True
        if time.monotonic() - clicked[0] > 5:
            xdotool("mousemove", "--window", wid, strip_x, 10, "click", 1)
            clicked[0] = time.monotonic()
        return False
    until(opened, "the pop-up opens")
    xdotool("key", *(["Down"] * downs + ["Return"]))


os.makedirs(WORK, exist_ok=True)
for f in os.listdir(WORK):
    path = os.path.join(WORK, f)
    if os.path.isfile(path):
        os.remove(path)
# The driver's sockets need a short path.
runtime = tempfile.mkdtemp(prefix="zjw-")
xscreen.cleanups.append(lambda: shutil.rmtree(runtime, ignore_errors=True))
pdfs = os.path.join(WORK, "pdf")
os.makedirs(pdfs, exist_ok=True)
for f in os.listdir(pdfs):
    os.remove(os.path.join(pdfs, f))
env = dict(os.environ, TESSARO_RUNTIME_DIR=runtime, TESSARO_DEFAULT_PRINTER="pdf:Report:" + pdfs)

TITLE = "RAD Shutter Control Board Test for TAVO2 & TAVO3"
window_manager(WORK)

# Without a board (no driver yet): the Machine Tests pop-up's four test items are grey, the
# output check boxes stay enabled; "Close" ends the program.
alone_log = open(os.path.join(WORK, "zjwtest-no-board.log"), "w")
alone = subprocess.Popen([ZJWTEST], env=env, cwd=WORK, stdout=alone_log, stderr=subprocess.STDOUT)
children.append(alone)
wid = until(lambda: window(TITLE), "the dialog without a board shows")
until(lambda: framed(wid), "the window manager frames the dialog without a board")
x0, y0 = origin(wid)
# "Output X27" and its box in the GeneralReg Out group, right of where the pop-up opens.
outputs = (x0 + 222, y0 + 158, 80, 14)
# The four items under the strip's "Machine Tests", where the pop-up opens.
items = (x0 + 16, y0 + 24, 170, 84)


def drawn(shot, rect):
    """The rectangle shows a window's picture, not the black of one mapped and not yet drawn
    (on a loaded machine part of a window may stay so for a while)."""
    return dark_pixels(shot, *rect) < rect[2] * rect[3] / 2


shot = until(lambda: (lambda s: s if dark_pixels(s, *outputs) > 20 and drawn(s, items) and
                      dark_pixels(s, *items) > 20 else None)(grab()),
             "the dialog is drawn, its output check boxes in black")
closed = region(shot, *items)
clicked = [0.0]


def popup_open():
    shot = grab()
    if region(shot, *items) != closed and drawn(shot, items):
        return shot
    if time.monotonic() - clicked[0] > 5:  # a click lost on a loaded machine is made again
        xdotool("mousemove", "--window", wid, 30, 10, "click", 1)
        clicked[0] = time.monotonic()
    return None


# A window is drawn whole from its buffer: the pop-up shows its four items at once.
shot = until(popup_open, "the Machine Tests pop-up opens without a board")
save_png(shot, "zjwtest_x_no_board_menu")
check(dark_pixels(shot, *items) == 0,
      "without a board the four test items are grey (%d dark pixels)" % dark_pixels(shot, *items))
check(dark_pixels(shot, *outputs) > 20, "the output check boxes stay enabled")
xdotool("key", "Escape")
until(lambda: region(grab(), *items) == closed, "the pop-up closes")
xdotool("mousemove", "--window", wid, *du(571, 373), "click", 1)
try:
    code = alone.wait(TIMEOUT)
except subprocess.TimeoutExpired:
    code = None
check(code == 0, "Close without a board ends the program with 0 (%r)" % code)
alone_log.close()
with open(os.path.join(WORK, "zjwtest-no-board.log")) as f:
    check("ERROR: " not in f.read(), "no sanitizer report without a board")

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
wid = until(lambda: window(TITLE), "the dialog shows")
until(lambda: framed(wid), "the window manager frames the dialog")
xscreen.on_fatal.append(lambda: save_png(grab(), "zjwtest_x_failed"))
x0, y0 = origin(wid)


def screen_rect(x, y, w, h):
    (px, py), (pw, ph) = du(x, y), du(w, h)
    return x0 + px, y0 + py, pw, ph


belt = screen_rect(118, 268, 44, 13)
status = screen_rect(264, 24, 94, 11)
shot = until(lambda: (lambda s: s if dark_pixels(s, *status) > 20 and drawn(s, status) and
                      drawn(s, belt) else None)(grab()), "the status boxes are drawn")
empty = region(shot, *belt)

# B-Port "Start": the belt position counts on the screen.
xdotool("mousemove", "--window", wid, *du(35, 275), "click", 1)
first = until(lambda: (lambda r: r if r != empty else None)(region(grab(), *belt)),
              "the belt position shows")
until(lambda: region(grab(), *belt) != first, "the belt position counts")
save_png(grab(), "zjwtest_x_polling")

# Machine Tests > Start Brevo: the question, then the board controls grey.
write_out = screen_rect(492, 18, 104, 14)
cycles = screen_rect(524, 128, 72, 13)
first_line = screen_rect(4, 306, 300, 12)  # the log's
shot = grab()
before, idle_line = dark_pixels(shot, *write_out), region(shot, *first_line)
menu(wid, 30, 1)
box = until(lambda: window("ZJWTest"), "the test asks for its default parameters")
save_png(grab(), "zjwtest_x_question")
xdotool("windowfocus", "--sync", box)  # twm does not take windowactivate
xdotool("key", "Return")
until(lambda: not window("ZJWTest"), "the question goes")


def started():
    # The dialog is drawn anew after the question, on a loaded machine well after the box went;
    # until then it shows the question's grey, the cycles box a grey "0". Started: the log's
    # first line is the start's, and it and the cycles box are in black.
    shot = grab()
    return shot if (region(shot, *first_line) != idle_line and
                    dark_pixels(shot, *first_line) > 20 and dark_pixels(shot, *cycles) > 5) else None


shot = until(started, "the dialog shows the started test")
check(dark_pixels(shot, *write_out) < before / 2, "the board controls are disabled")
# The board's own belt and photo eye open the shutters: after the 750 positions of delay
# (about 8 s) the cycles count, read against what the started test showed.
zero = region(shot, *cycles)
until(lambda: region(grab(), *cycles) != zero, "the test counts its first cycle", timeout=60)
save_png(grab(), "zjwtest_x_cycles")

# Machine Tests > Stop Brevo, then Report > Print Report.
menu(wid, 30, 1)
until(lambda: dark_pixels(grab(), *write_out) > before * 3 / 4, "the board controls come back")
menu(wid, 120, 1)
pdf = until(lambda: [os.path.join(pdfs, f) for f in os.listdir(pdfs) if f.endswith(".pdf")],
            "the report is printed")[0]
# A box says where the report went.
box = until(lambda: window("ZJWTest"), "the box says where the report went")
save_png(grab(), "zjwtest_x_printed")
xdotool("windowfocus", "--sync", box)  # twm does not take windowactivate
xdotool("key", "Return")
until(lambda: not window("ZJWTest"), "the box goes")
text = ""
begin = time.monotonic()
while "Shutter Test stopped" not in text and time.monotonic() < begin + TIMEOUT:
    text = subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True).stdout
    time.sleep(0.1)
check("Shutter Test startet" in text and "Shutter Test stopped" in text and
      "Num Shutter1A Errors: 0" in text and "Num Initiated Cycles: 0" not in text,
      "the report holds the test and its cycles: %r" % text[:200])

# "Close" ends the program.
xdotool("mousemove", "--window", wid, *du(571, 373), "click", 1)
ended_cleanly(program, log, os.path.join(WORK, "zjwtest.log"), "Close")
