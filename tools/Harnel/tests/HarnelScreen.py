#!/usr/bin/python3
"""Harnel as service staff meet it: the real program under an X server (start it under
gui/testsupport/run-under-xvfb), first with no detector (the moving test pattern), then with
a served USB board streaming a ramp, then with the board unplugged.

    HarnelScreen.py HARNEL USBBOARD_SERVE WORKDIR GALLERY

Every wait is on the screen, with a generous time-out."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "gui", "testsupport"))
import xscreen  # noqa: E402
from xscreen import check, children, fatal, finish, grab, region, save_png, until, window  # noqa: E402

HARNEL, SERVE, WORK, xscreen.GALLERY = sys.argv[1:5]

shutil.rmtree(WORK, ignore_errors=True)
runtime, config = os.path.join(WORK, "runtime"), os.path.join(WORK, "config")
os.makedirs(runtime)
os.makedirs(config)
env = dict(os.environ, TESSARO_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=config)
log_path = os.path.join(WORK, "harnel.log")
log = open(log_path, "w")
harnel = subprocess.Popen([HARNEL], env=env, stdout=log, stderr=subprocess.STDOUT)
children.append(harnel)
until(lambda: window("USB Harnel"), 'the window "USB Harnel" is shown')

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

board = subprocess.Popen([SERVE, "--rate", "600"], env=env, stdout=subprocess.DEVNULL)
children.append(board)
shot = until(lambda: (lambda s: s if name_line(s) > 0 else None)(grab()), "the served board is taken")


def ramp(shot):
    left, right = green_rows(shot, 5), green_rows(shot, 995)
    return left and right and min(left) > max(right) and min(left) - max(right) < 80


shot = until(lambda: (lambda s: s if ramp(s) else None)(grab()), "the board's ramp rises along the diodes")
save_png(shot, "harnel-2-board-ramp")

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
