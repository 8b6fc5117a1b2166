#!/usr/bin/python3
"""The shutter detection page in the running program on the simulated board, with the demo
shutter given a stepper's travel and the board a stepped shutter before its pixels: level 2
login, "Menu...", "Machine...", "Peripheral Diagnostics...", the "Calibration Shutter
Detector" tab, "Start Detection"; the profile drawn, seven red step markers and the normal
operation shutter's question. Run under gui/testsupport/run-under-xvfb.

    ShutterDetectorScreen.py REPO BUILD WORK"""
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
xscreen.TIMEOUT = 60.0
# 40 counts per 10 ms tick: 4 per ms, as the board's shutter. Home plateau, five steps of
# 6000 whose transmissions make the pattern 1010, then the end beyond 40468.
STEPS = "4:5000/0.7;11000/1.0;17000/0.4;23000/0.9;29000/0.2;35000/0.8;1e9/0.05"
program = programrun.start(
    REPO, BUILD, WORK, board_args="free=1,xrayon=1,shutter=" + STEPS,
    machine_ini="\n[DemoShutter]\nShutter=1\nStepsPerTick=40\nTravel=45000\n")


def columns(shot, colour, x, y, w, h):
    """The columns of the area holding the colour."""
    width, _, pixels = shot
    want = bytes(colour)
    found = set()
    for row in range(y, y + h):
        line = pixels[3 * (row * width + x):3 * (row * width + x + w)]
        for i in range(0, len(line), 3):
            if line[i:i + 3] == want:
                found.add(x + i // 3)
    return sorted(found)


def runs(cols):
    """Neighbouring columns count as one line."""
    n, last = 0, None
    for c in cols:
        if last is None or c > last + 1:
            n += 1
        last = c
    return n


programrun.machine_menu()
tap(890, 362, 3)         # "Peripheral Diagnostics..."
logged("Opening PeripheralDiagnostics")
save_png(grab(), "shutter-x-sheet")
tap(896, 18, 2)          # "Calibration Shutter Detector"
PLOT = (122, 106, 545, 262)  # the graph's plot area on the screen
check(not columns(grab(), (0, 0, 0), *PLOT), "the graph starts empty")
tap(848, 76, 0.2)        # "Start Detection"
# The profile is drawn while the shutter jogs; the question comes once it is cut into steps.
until(lambda: len(columns(grab(), (0, 0, 0), *PLOT)) > 100, "the profile is drawn")
save_png(grab(), "shutter-x-jogging")
box = until(lambda: xscreen.window("Normal operation shutter"), "the normal operation shutter's box")
save_png(grab(), "shutter-x-detected")
xscreen.xdotool("key", "--window", box, "Return")  # "Yes": the demo shutter stores nothing
until(lambda: not xscreen.window("Normal operation shutter"), "the box is answered")
# The graph is drawn again after the box has gone; a loaded machine takes its time.
until(lambda: len(columns(grab(), (0, 0, 0), *PLOT)) > 300, "the whole profile is drawn")
until(lambda: runs(columns(grab(), (255, 0, 0), *PLOT)) == 6,
      "seven red step markers (the first two on one column)")
shot = grab()
save_png(shot, "shutter-x-steps")
check("ShutterPattern: 1010" in open(os.path.join(WORK, "config", "log", "ShutterDetection.log")).read(),
      "the page's log file holds the pattern")
tap(962, 721, 3)         # OK
logged("Closing PeripheralDiagnostics")
programrun.stop(program)
finish()
