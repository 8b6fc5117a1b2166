#!/usr/bin/python3
"""The chemical-lean calibration in the running program on a copy of the fat-analysis sample,
with the demo calibration shutter and the simulated board's conveyor carrying products: level 2
login, "Menu...", "Machine...", "Calibration"; a wrong password is refused and starts nothing;
the validation user's name and password start the calibration, the wait text stays until the
validation that follows has its lane's block, Close ends it. The lane's calibration file and
the quality log hold the run. Run under gui/testsupport/run-under-xvfb; grabs go to the gallery.

    CalibrationScreen.py REPO BUILD WORK"""
import configparser
import csv
import os
import sys

REPO, BUILD, WORK = sys.argv[1:4]
sys.path.insert(0, os.path.join(REPO, "gui", "testsupport"))
sys.path.insert(0, os.path.join(REPO, "LineScopeLib", "tests"))
import xscreen  # noqa: E402
from xscreen import check, finish, grab, save_png, until  # noqa: E402
import programrun  # noqa: E402
from programrun import logged, tap  # noqa: E402

xscreen.GALLERY = os.path.join(BUILD, "bin", "gallery")
xscreen.TIMEOUT = 60.0
CONFIG = os.path.join(WORK, "config")
LANE_FILE = os.path.join(CONFIG, "Lane0", "Lane0.ini")
QUALITY_LOG = os.path.join(CONFIG, "log", "gv_quality_log.csv")
TEXT = (213, 45, 596, 492)      # the calibration dialog's text area
WAIT_ROWS = (262, 284)          # where its one-line wait text stands
CALIBRATION = (778, 250, 232, 26)  # the machine panel's "Calibration"
CLOSE = (532, 493, 112, 28)
NAME_FIELD = (470, 222, 170, 20)
PASSWORD_FIELD = (470, 271, 170, 20)


def edit_ini(path, change):
    """Changes one of the copy's UTF-16 settings files."""
    text = open(path, "rb").read().decode("utf-16").lstrip("\ufeff")
    with open(path, "wb") as f:
        f.write(change(text).encode("utf-16"))


def replaced(text, old, new):
    if old not in text:
        xscreen.fatal("the sample holds " + repr(old))
    return text.replace(old, new)


def prepare(config, program):
    # Fewer lines a second than the sample's (the run's cost is in the lines it processes); a
    # machine with a calibration shutter (the demo one, in test mode: the simulated lines
    # carry no acryl or iron ramp), the calibration buttons on, a validation after the
    # calibration, the CL operator learning, and one validation user.
    edit_ini(os.path.join(config, "machine.ini"), lambda t: replaced(replaced(
        t, "[DetectorCompensation]\r\nEnabled=0", "[DetectorCompensation]\r\nEnabled=1"),
        "LineTime=1500", "LineTime=5000")
        + "\r\n[DemoShutter]\r\nShutter=1\r\nStepsPerTick=40\r\n\r\n[CalibShutter]\r\nTestMode=1\r\n")
    edit_ini(os.path.join(config, "CLSettings.ini"), lambda t: replaced(
        t, "ValidateAfterCalibration=0", "ValidateAfterCalibration=1"))
    edit_ini(os.path.join(config, "Lane0", "Setup0", "Product0.ini"), lambda t: replaced(
        t, "[Operator0]\r\n", "[Operator0]\r\nAutoLearnMode=7\r\n"))
    edit_ini(os.path.join(program, "gui.ini"),
             lambda t: t + "\r\n[ValidationUser]\r\nUser1=User1\r\n\r\n"
                           "[User1]\r\nValidationName=anna\r\nValidationPassword=tulip\r\n")


BUTTON = b"\x39\x62\x9e"        # a button's face
BOX = (246, 264, 316, 110)       # the message box above its OK
BOX_TEXT = (246, 320, 316, 24)   # its one line


def dark(shot, x, y):
    """The dialogs' dark blue."""
    width, _, pixels = shot
    return pixels[3 * (y * width + x):3 * (y * width + x) + 3] == b"\x16\x2e\x52"


def dialog_shown(shot):
    return dark(shot, 220, 530) and dark(shot, 800, 530)


def count(shot, colour, x, y, w, h):
    width, _, pixels = shot
    n = 0
    for row in range(y, y + h):
        line = pixels[3 * (row * width + x):3 * (row * width + x + w)]
        n += sum(1 for i in range(0, len(line), 3) if line[i:i + 3] == colour)
    return n


def white(shot, x, y, w, h):
    return count(shot, b"\xff\xff\xff", x, y, w, h)


def lane_file():
    ini = configparser.ConfigParser()
    ini.optionxform = str
    ini.read_string(open(LANE_FILE, encoding="utf-16").read())
    return ini


def quality_rows():
    if not os.path.exists(QUALITY_LOG):
        return []
    with open(QUALITY_LOG, newline="") as f:
        return [r for r in csv.reader(f, delimiter=";") if len(r) >= 10 and r[0] != "Date/Time"]


def prompt_shown():
    # The prompt's two white fields.
    shot = grab()
    return white(shot, *NAME_FIELD) > 3000 and white(shot, *PASSWORD_FIELD) > 3000


def type_into(x, y, field, text, what):
    """A tap into the field, the text typed, and the field shows it (a loaded machine may take
    the keys before the tap, and they would go elsewhere). The caret alone darkens a few
    pixels; the characters many more."""
    before = white(grab(), *field)
    tap(x, y, 0.3)
    xscreen.xdotool("type", "--delay", "50", text)
    until(lambda: white(grab(), *field) < before - 40, what + " is typed", 60)


def login(name, password):
    """"Calibration", then the name and the password typed into the prompt, and its OK."""
    tap(890, 263, 0.2)
    until(prompt_shown, "Calibration asks for the validation user")
    programrun.settle()
    type_into(555, 232, NAME_FIELD, name, "the name")
    type_into(555, 281, PASSWORD_FIELD, password, "the password")
    programrun.settle(TEXT)
    tap(534, 366, 0.2)   # OK


# Products of a tenth of the light, 18 lines of every 200, on a running conveyor: short enough
# that one cut by the start of the imaging differs from the others by less than the learning
# tolerates (it takes the first image's length as the measure).
program = programrun.start(REPO, BUILD, WORK, board_args="free=1,xrayon=1,belt=1,products=200/18/0.1",
                           sample="fat", prepare=prepare)
before = dict(lane_file()["GVCLSettings"])
programrun.machine_menu()
# Usable once the machine produces: warmed up and normalized on the running belt.
until(lambda: white(grab(), *CALIBRATION) > 40, "Calibration usable once the machine runs", 120)
save_png(grab(), "calibration-x-machine")

login("anna", "rose")
until(lambda: (lambda s: dark(s, 250, 450) and white(s, *BOX_TEXT) > 100
                         and white(s, *BOX_TEXT) == white(s, *BOX))(grab()),
      "a wrong password is answered by a box with one line")
save_png(grab(), "calibration-x-refused")
tap(404, 398, 0.2)   # its OK
until(lambda: white(grab(), *CALIBRATION) > 40, "the box is gone")
check("GV Calibration performed" not in programrun.log_text() and not quality_rows()
      and dict(lane_file()["GVCLSettings"]) == before, "a refused login starts nothing")

login("anna", "tulip")
logged("GV Calibration performed by user 'anna'.")
until(lambda: dialog_shown(grab()), "the calibration dialog opens")
shot = until(lambda: (lambda s: white(s, *TEXT) > 30 and s)(grab()), "the wait text")
save_png(shot, "calibration-x-waiting")
waiting_shot = shot
waiting = white(shot, *TEXT)
check(white(shot, TEXT[0], WAIT_ROWS[0], TEXT[2], WAIT_ROWS[1] - WAIT_ROWS[0]) == waiting,
      "the wait text is one line")
logged("NOTE: GVCalibration started!")
# The long waits read the files, not the screen: a grab costs more than the run itself.
until(lambda: [r[2] for r in quality_rows()] == ["Calibration"], "the calibration's line", 180)
logged("NOTE: GVVAlidation started!", 60)
shot = grab()
check(dialog_shown(shot) and white(shot, *TEXT) == waiting, "the dialog waits for the validation")
until(lambda: len(quality_rows()) == 2, "the validation's line", 180)
shot = until(lambda: (lambda s: white(s, *TEXT) > 2 * waiting and s)(grab()), "the lane's results")
programrun.settle(TEXT)
shot = grab()
save_png(shot, "calibration-x-results")
check(count(shot, BUTTON, *CLOSE) > 2000 and not count(waiting_shot, BUTTON, *CLOSE),
      "Close is offered once the results are")
calibrated = dict(lane_file()["GVCLSettings"])
rows = quality_rows()
check([r[2] for r in rows] == ["Calibration", "Validation"], "one calibration and one validation line")
check(all(r[1] == "Lane 1" for r in rows), "both name the lane")
cal = rows[0]
check(calibrated != before, "the calibration file changed")
check(abs(float(calibrated["CLOffset"]) - float(cal[7])) < 0.01,
      "the lane's CLOffset is the logged correction offset")
check(abs(float(calibrated["CLSlope"]) - float(cal[8])) < 0.01, "its CLSlope the logged slope")
check(float(cal[3]) == 30.0 and float(cal[5]) == 85.0, "the targets are the sample's bodies")
print("calibration line:", ";".join(cal))
print("validation line:", ";".join(rows[1]))

tap(588, 507, 0.2)  # Close
until(lambda: not dialog_shown(grab()), "Close ends the dialog")
save_png(grab(), "calibration-x-closed")
check("ERROR: GVCalibration failed" not in programrun.log_text(), "no failed step")
programrun.stop(program)
finish()
