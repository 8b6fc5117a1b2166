#!/usr/bin/python3
"""The line scope in the running program on the simulated board, as a service engineer opens
it: level 2 login, "Menu...", "Machine...", "Linescope...", the traces dark and lit, the grid,
the time stamps, Exit. Run under gui/testsupport/run-under-xvfb; the grabs go to the gallery.

    LineScopeScreen.py REPO BUILD WORK"""
import os
import sys

REPO, BUILD, WORK = sys.argv[1:4]
sys.path.insert(0, os.path.join(REPO, "gui", "testsupport"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xscreen  # noqa: E402
from xscreen import check, finish, grab, save_png, until  # noqa: E402
import programrun  # noqa: E402
from programrun import logged, tap  # noqa: E402

xscreen.GALLERY = os.path.join(BUILD, "bin", "gallery")
SCOPE = (9, 8, 1008, 524)  # the scope window on the screen (its dialog kept on it at x 0)
program = programrun.start(REPO, BUILD, WORK)


def count(shot, colour, x, y, w, h, step=1):
    width, _, pixels = shot
    want = bytes(colour)
    n = 0
    for row in range(y, y + h):
        line = pixels[3 * (row * width + x):3 * (row * width + x + w)]
        n += sum(1 for i in range(0, len(line), 3 * step) if line[i:i + 3] == want)
    return n


def scope_has(colour, x=0, y=0, w=SCOPE[2], h=SCOPE[3]):
    return count(grab(), colour, SCOPE[0] + x, SCOPE[1] + y, w, h)


programrun.machine_menu()
save_png(grab(), "linescope-x-machine")
tap(890, 409, 2)         # "Linescope..."
logged("Opening Linescope")
# The dark lines lie below row 12 of the scope's 524: red.
red = until(lambda: scope_has((255, 0, 0), h=SCOPE[3]), "the dark trace is drawn red")
check(scope_has((0, 243, 251)) < red, "the dark trace is mostly red")
save_png(grab(), "linescope-x-dark")
tap(68, 677)             # "X-rays on"
lit = until(lambda: scope_has((0, 243, 251)), "the lit trace in its colour")
save_png(grab(), "linescope-x-lit")
tap(140, 641)            # "Show Grid"
until(lambda: scope_has((85, 85, 85), x=64, w=1) and not scope_has((85, 85, 85), x=63, w=1),
      "the grid lines every 64 columns")
save_png(grab(), "linescope-x-grid")
tap(8 + 70 + 20, 607)    # "Normalized": the line interface is commanded from the callback
tap(8 + 70 + 110 + 70 + 70 + 90 + 20, 607)  # "Timestamps"
until(lambda: scope_has((255, 221, 0)), "the time stamps in orange")
save_png(grab(), "linescope-x-timestamps")
tap(958, 746, 2)         # "Exit"
logged("Closing Linescope")
save_png(grab(), "linescope-x-closed")
check("ERROR: LineScope" not in programrun.log_text(), "no scope error")
programrun.stop(program)
finish()
