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


def start(repo, build, work, board_args="", machine_ini=""):
    """Starts the board and the program; returns the program's process."""
    global HERE, log_path
    HERE = os.path.join(repo, "gui", "app", "tests")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # The driver serves its devices only from a private folder, and its sockets need a short path.
    runtime = tempfile.mkdtemp(prefix="lscope-")
    with open(os.path.join(work, "serialports"), "w") as f:
        f.write("COM1=%s\n" % os.path.join(work, "no-com1"))
    config = os.path.join(work, "config")
    shutil.copytree(os.path.join(repo, "samples", "config"), config)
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
                    os.path.join(repo, "samples", "config"), os.path.join(work, "bin")], check=True)
    subprocess.run([tessaro, "--set-password", "2"], input=b"7777777777\n", cwd=config, env=env,
                   capture_output=True, check=True)
    log_path = os.path.join(work, "run.log")
    log = open(log_path, "w")
    xscreen.cleanups.append(log.close)
    program = subprocess.Popen([tessaro, "-CONSOLE", "-UL_PT"], cwd=config, env=env, stderr=log,
                               stdout=subprocess.DEVNULL)
    xscreen.children.append(program)
    return program


def log_text():
    return open(log_path, errors="replace").read()


def logged(text, timeout=None):
    until(lambda: text in log_text(), "logged: " + text, timeout)


def tap(x, y, pause=1.0):
    xscreen.xdotool("mousemove", x, y, "click", 1)
    time.sleep(pause)


def tap_seen(x, y, what):
    """A tap that opens a panel: waits until the screen shows a change (a loaded machine may
    take longer than a fixed pause, and the next tap would land on the old panel)."""
    before = xscreen.grab()[2]
    xscreen.xdotool("mousemove", x, y, "click", 1)
    until(lambda: xscreen.grab()[2] != before, what, 60)
    time.sleep(0.5)


def machine_menu():
    """Level 2 login, then "Menu...", "Machine..."."""
    logged("Lane position:")
    time.sleep(4)
    tap_seen(890, 742, "Menu... opens the menu")
    tap_seen(890, 216, "User Level... opens the login")
    tap(890, 215)            # "Member of QS"
    xscreen.xdotool("mousemove", 405, 450, "click", "--repeat", 10, "--delay", 100, 1)
    tap(890, 694)            # "Login"
    logged("Switched to user level", 120)
    tap(890, 742)            # "Back"
    tap(890, 742)            # "Menu..."
    tap(890, 265)            # "Machine..."


def stop(program):
    program.terminate()
    try:
        program.wait(60)
    except subprocess.TimeoutExpired:
        program.kill()
    xscreen.check("ERROR: AddressSanitizer" not in log_text(), "no sanitizer report")
