#!/usr/bin/python3
"""The line scope in the running program on the simulated board, as a service engineer opens
it: level 2 login, "Menu...", "Machine...", "Linescope...", the traces dark and lit, the grid,
the time stamps, Exit. Run under gui/testsupport/run-under-xvfb; the grabs go to the gallery.

    LineScopeScreen.py REPO BUILD WORK"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

REPO, BUILD, WORK = sys.argv[1:4]
sys.path.insert(0, os.path.join(REPO, "gui", "testsupport"))
import xscreen  # noqa: E402
from xscreen import check, children, fatal, finish, grab, save_png, until  # noqa: E402

xscreen.GALLERY = os.path.join(BUILD, "bin", "gallery")
HERE = os.path.join(REPO, "gui", "app", "tests")
SCOPE = (8, 8, 1008, 524)  # the scope window on the screen
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
# The driver serves its devices only from a private folder, and its sockets need a short path.
runtime = tempfile.mkdtemp(prefix="lscope-")
xscreen.cleanups.append(lambda: shutil.rmtree(runtime, ignore_errors=True))
with open(os.path.join(WORK, "serialports"), "w") as f:
    f.write("COM1=%s\n" % os.path.join(WORK, "no-com1"))
shutil.copytree(os.path.join(REPO, "samples", "config"), os.path.join(WORK, "config"))
env = dict(os.environ, TESSARO_RUNTIME_DIR=runtime, BUILD_DIR=BUILD,
           TESSARO_SERIAL_PORTS=os.path.join(WORK, "serialports"))
sim = [os.path.join(REPO, "scripts", "tavo3-sim")]
started = subprocess.run(["sh"] + sim + ["start"], env=env, capture_output=True, text=True)
if started.returncode != 0:
    print(started.stdout + started.stderr)
    fatal("the simulated board starts")
xscreen.cleanups.append(
    lambda: subprocess.run(["sh"] + sim + ["stop"], env=env, capture_output=True))
tessaro = subprocess.run(
    ["sh", "-c", '. "$1/RunFolders.sh"; program_folder "$2" "$3"', "-", HERE,
     os.path.join(BUILD, "bin", "Tessaro"), os.path.join(WORK, "bin")],
    capture_output=True, text=True).stdout.strip()
subprocess.run(["sh", os.path.join(REPO, "scripts", "fresh-gui-ini"),
                os.path.join(REPO, "samples", "config"), os.path.join(WORK, "bin")], check=True)
config = os.path.join(WORK, "config")
subprocess.run([tessaro, "--set-password", "2"], input=b"7777777777\n", cwd=config, env=env,
               capture_output=True, check=True)
log_path = os.path.join(WORK, "run.log")
log = open(log_path, "w")
program = subprocess.Popen([tessaro, "-CONSOLE", "-UL_PT"], cwd=config, env=env, stderr=log,
                           stdout=subprocess.DEVNULL)
children.append(program)


def logged(text):
    until(lambda: text in open(log_path, errors="replace").read(), "logged: " + text)


def tap(x, y, pause=1.0):
    xscreen.xdotool("mousemove", x, y, "click", 1)
    time.sleep(pause)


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


logged("Lane position:")
time.sleep(4)
tap(890, 742)            # "Menu..."
tap(890, 216)            # "User Level..."
tap(890, 215)            # "Member of QS"
xscreen.xdotool("mousemove", 405, 450, "click", "--repeat", 10, "--delay", 100, 1)
tap(890, 694)            # "Login"
logged("Switched to user level")
tap(890, 742)            # "Back"
tap(890, 742)            # "Menu..."
tap(890, 265)            # "Machine..."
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
check("ERROR: LineScope" not in open(log_path, errors="replace").read(), "no scope error")
program.terminate()
try:
    program.wait(60)
except subprocess.TimeoutExpired:
    program.kill()
log.close()
check("ERROR: AddressSanitizer" not in open(log_path, errors="replace").read(),
      "no sanitizer report")
finish()
