#!/usr/bin/python3
"""The photon-counting detector's page of the peripheral diagnostics sheet in the running
program, on the simulated board with the simulated detector (zvdetector-serve) as LineType 42:
level 2 login, "Menu...", "Machine...", "Peripheral Diagnostics...", the "VJTDiag" tab. The
master board's status bits 0, 8 and 9 show as orange flags, and the humidity, which the
detector raises every second, changes on the page with the status log's next poll. Then the
program is ended with the sheet open. Run under gui/testsupport/run-under-xvfb.

    VJTDiagScreen.py REPO BUILD WORK"""
import os
import signal
import subprocess
import sys

REPO, BUILD, WORK = sys.argv[1:4]
sys.path.insert(0, os.path.join(REPO, "gui", "testsupport"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xscreen  # noqa: E402
from xscreen import check, finish, grab, region, save_png, until  # noqa: E402
import programrun  # noqa: E402
from programrun import logged, tap  # noqa: E402

xscreen.GALLERY = os.path.join(BUILD, "bin", "gallery")
xscreen.TIMEOUT = 60.0
VJT_TAB = (880, 18)  # the fourth tab
ORANGE = (255, 201, 14)
# The detector on a loopback address of this run's own.
ADDRESS = "127.62.%d.7" % (os.getpid() % 250 + 1)

detector = subprocess.Popen([os.path.join(BUILD, "bin", "zvdetector-serve"), ADDRESS],
                            stdout=subprocess.PIPE, text=True)
xscreen.children.append(detector)
if detector.stdout.readline().strip() != "zvdetector ready":
    xscreen.fatal("the simulated detector listens on " + ADDRESS)


def photon_counting(config, _bin):
    path = os.path.join(config, "machine.ini")
    text = open(path, "rb").read().decode("utf-16-le")
    check("LineType=2\r\n" in text, "the sample's machine.ini names its line type")
    text = text.replace("LineType=2\r\n",
                        "LineType=42\r\nDetectorIPAddress=%s\r\n" % ADDRESS, 1)
    open(path, "wb").write(text.encode("utf-16-le"))


def count(shot, colour, box):
    width, _, pixels = shot
    x, y, w, h = box
    want = bytes(colour)
    n = 0
    for row in range(y, y + h):
        line = pixels[3 * (row * width + x):3 * (row * width + x + w)]
        n += sum(1 for i in range(0, len(line), 3) if line[i:i + 3] == want)
    return n


program = programrun.start(REPO, BUILD, WORK, prepare=photon_counting)
programrun.machine_menu()
tap(890, 362, 3)         # "Peripheral Diagnostics..."
logged("Opening PeripheralDiagnostics")
check("VJT: Opened diagnostic log file" in programrun.log_text(), "the status log runs")
tap(VJT_TAB[0], VJT_TAB[1], 2)  # "VJTDiag"
# The flag strip, bits 15 to 0 from the left: 9 and 8, then 0, orange; none of 15 to 10.
until(lambda: count(grab(), ORANGE, (280, 492, 52, 20)) > 400, "bits 9 and 8 flagged orange")
shot = grab()
check(count(shot, ORANGE, (540, 492, 26, 20)) > 200, "bit 0 flagged orange")
check(count(shot, ORANGE, (108, 492, 170, 20)) == 0, "bits 15 to 10 not flagged")
check(count(shot, ORANGE, (780, 150, 72, 20)) > 600, "the master's status word orange")
save_png(shot, "vjt-x-page")
# The humidity rises at the detector; the page shows it after the log's next poll (10 s).
HUMIDITY = (307, 64, 58, 20)
first = region(shot, *HUMIDITY)
until(lambda: region(grab(), *HUMIDITY) != first, "the humidity follows the detector", 40)
save_png(grab(), "vjt-x-later")
# The program ends with the sheet open: two close requests at once (the program held still
# while both signals arrive, so both closes are queued before the first is served). The sheet
# ends with cancel and gives the machine back before the core and the machine go.
program.send_signal(signal.SIGSTOP)
program.send_signal(signal.SIGINT)
program.send_signal(signal.SIGTERM)
program.send_signal(signal.SIGCONT)
try:
    code = program.wait(xscreen.TIMEOUT)
except subprocess.TimeoutExpired:
    code = None
check(code == 0, "closing with the sheet open ends the program with 0 (%r)" % code)
text = programrun.log_text()
closed = text.find("Closing PeripheralDiagnostics")
check(0 <= closed < text.find("Tessaro: shut down."), "the sheet has gone before the shut-down")
check("ERROR: AddressSanitizer" not in text, "no sanitizer report")
finish()
