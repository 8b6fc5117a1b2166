"""The running program on the simulated board for the service tools' X runs: a copy of the
sample configuration (machine.ini sections may be added), the Tavo3 driver on the simulated
board (stopped at the finish, also after a failure), a level 2 login and the machine menu."""
import os
import shutil
import subprocess
import tempfile
import time

import xscreen
from xscreen import fatal, until

HERE = None
log_path = None


def start(repo, build, work, board_args="", machine_ini="", sample="config", prepare=None):
    """Starts the board and the program on a copy of the sample folder (`prepare` may change
    the copy and the program's folder before the start); returns the program's process."""
    global HERE, log_path
    HERE = os.path.join(repo, "gui", "app", "tests")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # The driver serves its devices only from a private folder, and its sockets need a short path.
    runtime = tempfile.mkdtemp(prefix="lscope-")
    with open(os.path.join(work, "serialports"), "w") as f:
        f.write("COM1=%s\n" % os.path.join(work, "no-com1"))
    config = os.path.join(work, "config")
    shutil.copytree(os.path.join(repo, "samples", sample), config)
    if machine_ini:
        with open(os.path.join(config, "machine.ini"), "ab") as f:
            f.write(machine_ini.replace("\n", "\r\n").encode("utf-16-le"))
    env = dict(os.environ, TESSARO_RUNTIME_DIR=runtime, BUILD_DIR=build,
               TESSARO_SERIAL_PORTS=os.path.join(work, "serialports"))
    sim = ["sh", os.path.join(repo, "scripts", "tavo3-sim")]
    # Stopped whatever happens next, also when the start itself fails half-way; only then
    # the runtime folder goes, which holds the driver's process id.
    xscreen.cleanups.append(lambda: subprocess.run(sim + ["stop"], env=env, capture_output=True))
    xscreen.cleanups.append(lambda: shutil.rmtree(runtime, ignore_errors=True))
    started = subprocess.run(sim + ["start"] + ([board_args] if board_args else []), env=env,
                             capture_output=True, text=True)
    if started.returncode != 0:
        print(started.stdout + started.stderr)
        fatal("the simulated board starts")
    tessaro = subprocess.run(
        ["sh", "-c", '. "$1/RunFolders.sh"; program_folder "$2" "$3"', "-", HERE,
         os.path.join(build, "bin", "Tessaro"), os.path.join(work, "bin")],
        capture_output=True, text=True).stdout.strip()
    subprocess.run(["sh", os.path.join(repo, "scripts", "fresh-gui-ini"),
                    os.path.join(repo, "samples", sample), os.path.join(work, "bin")], check=True)
    subprocess.run([tessaro, "--set-password", "2"], input=b"7777777777\n", cwd=config, env=env,
                   capture_output=True, check=True)
    if prepare:
        prepare(config, os.path.join(work, "bin"))
    log_path = os.path.join(work, "run.log")
    log = open(log_path, "w")
    xscreen.cleanups.append(log.close)
    program = subprocess.Popen([tessaro, "-CONSOLE", "-UL_PT"], cwd=config, env=env, stderr=log,
                               stdout=subprocess.DEVNULL)
    xscreen.children.append(program)
    xscreen.on_fatal.append(save_failure)
    return program


def log_text():
    return open(log_path, errors="replace").read()


def logged(text, timeout=None):
    until(lambda: text in log_text(), "logged: " + text, timeout)


def tap(x, y, pause=1.0):
    xscreen.xdotool("mousemove", x, y, "click", 1)
    time.sleep(pause)


# The right-hand panel, where the menus and the login live; the status bar's clock below it
# changes every second and would count as a change.
PANEL = (768, 0, 256, 720)
# The login's password field: one more mark for every key that reached it.
PASSWORD = (780, 356, 228, 24)


# What the start-up's UPS check logs last, whatever it finds.
STARTED = ("APC UPS service", "SC-Manager not found", "QueryServiceStatus failed")


def area(box):
    return xscreen.region(xscreen.grab(), *box)


def tap_seen(x, y, what, box=PANEL):
    """A tap that changes a part of the screen: waits until it shows the change (a loaded
    machine may take longer than a fixed pause, and the next tap would land on the old panel)."""
    before = area(box)
    xscreen.xdotool("mousemove", x, y, "click", 1)
    until(lambda: area(box) != before, what, 60)
    settle(box)


def settle(box=PANEL):
    """Waits until the part of the screen stays the same for half a second (a panel that is
    still being drawn takes a tap as the old one would)."""
    last = area(box)
    end = time.monotonic() + 30
    while time.monotonic() < end:
        time.sleep(0.5)
        now = area(box)
        if now == last:
            return
        last = now


def keyboard_shown():
    # The on-screen keyboard's "7" key, yellow.
    width, _, pixels = xscreen.grab()
    i = 3 * (432 * width + 425)
    return pixels[i] > 200 and pixels[i + 1] > 150 and pixels[i + 2] < 80


def machine_menu():
    """Level 2 login, then "Menu...", "Machine..."; every tap waits for what it opens."""
    logged("Lane position:")
    # The start-up's last step checks the UPS service; taps before it may meet the splash.
    until(lambda: any(t in log_text() for t in STARTED), "the start-up has ended", 120)
    settle()
    tap_seen(890, 742, "Menu... opens the menu")
    tap_seen(890, 216, "User Level... opens the login")
    xscreen.xdotool("mousemove", 890, 215, "click", 1)    # "Member of QS"
    until(keyboard_shown, "Member of QS brings the keyboard", 60)
    settle(PASSWORD)
    for n in range(10):                                  # "7" ten times
        tap_seen(405, 450, "key %d reaches the password" % (n + 1), PASSWORD)
    xscreen.xdotool("mousemove", 890, 694, "click", 1)    # "Login"
    logged("Switched to user level", 120)
    settle()
    tap_seen(890, 742, "Back closes the menu")
    tap_seen(890, 742, "Menu... opens the menu again")
    tap_seen(890, 265, "Machine... opens the machine menu")


def save_failure():
    """What the screen showed when a run gave up, for the one who reads the log."""
    try:
        xscreen.save_png(xscreen.grab(), "programrun-failure")
        print("the screen at the failure: %s/programrun-failure.png" % xscreen.GALLERY)
    except Exception as e:  # noqa: BLE001 - the failure itself is what counts
        print("no picture of the failure: %s" % e)


def stop(program):
    program.terminate()
    try:
        program.wait(60)
    except subprocess.TimeoutExpired:
        program.kill()
    xscreen.check("ERROR: AddressSanitizer" not in log_text(), "no sanitizer report")
