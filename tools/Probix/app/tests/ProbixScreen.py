#!/usr/bin/python3
"""Probix as bench staff meet it: the real program under an X server (start it under
gui/testsupport/run-under-xvfb) on a fresh settings folder, with the simulated network
detector (simulators/detmodule) found by discovery on loopback. Keys and clicks go through
xdotool, the screen is read from PPM grabs, the settings file through crudini.

    ProbixScreen.py PROBIX DETMODULE_SIM WORKDIR GALLERY

Every wait is on a window, a file or the screen, with a generous time-out."""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import zlib
import struct

PROBIX, SIM, WORK, GALLERY = sys.argv[1:5]
TIMEOUT = 60.0
passed, failures, children = [], [], []


def check(good, what):
    print(("ok   " if good else "FAIL ") + what, flush=True)
    (passed if good else failures).append(what)
    return good


def finish():
    for p in children:
        if p.poll() is None:
            p.kill()
            p.wait()
    print("%d passed, %d failed" % (len(passed), len(failures)))
    sys.exit(1 if failures else 0)


def fatal(what):
    check(False, what)
    try:
        save_png(grab(), "failure")
    except Exception:
        pass
    finish()


def until(condition, what, timeout=TIMEOUT):
    begin = time.monotonic()
    while time.monotonic() < begin + timeout:
        value = condition()
        if value:
            check(True, "%s (%.1f s)" % (what, time.monotonic() - begin))
            return value
        time.sleep(0.1)
    fatal("timed out waiting until " + what)


def xdotool(*args):
    out = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True, timeout=TIMEOUT)
    return out.stdout if out.returncode == 0 else None


def window(pattern):
    ids = xdotool("search", "--onlyvisible", "--name", pattern)
    return ids.split()[0] if ids else None


def geometry(wid):
    out = xdotool("getwindowgeometry", "--shell", wid) or ""
    values = dict(line.split("=") for line in out.split() if "=" in line)
    return int(values.get("X", 0)), int(values.get("Y", 0)), int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))


def grab():
    out = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "ppm:-"], capture_output=True,
                         timeout=TIMEOUT).stdout
    magic, width, height, maximum, pixels = out.split(maxsplit=4)
    return int(width), int(height), pixels


def save_png(shot, name):
    width, height, pixels = shot
    raw = b"".join(b"\0" + pixels[y * width * 3:(y + 1) * width * 3] for y in range(height))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    os.makedirs(GALLERY, exist_ok=True)
    with open(os.path.join(GALLERY, "probix_" + name + ".png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def count(shot, box, colour, tolerance=30):
    """Pixels in the box near the colour, or for which the colour (a function) holds."""
    width, height, pixels = shot
    x0, y0, w, h = box
    near = colour if callable(colour) else (lambda r, g, b: abs(r - colour[0]) <= tolerance and
                                            abs(g - colour[1]) <= tolerance and abs(b - colour[2]) <= tolerance)
    n = 0
    for y in range(max(0, y0), min(height, y0 + h)):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        for x in range(max(0, x0), min(width, x0 + w)):
            if near(row[3 * x], row[3 * x + 1], row[3 * x + 2]):
                n += 1
    return n


# The state dots, also under the selection's tint.
GREEN = lambda r, g, b: g > 130 and r < 70 and b < 100
RED = lambda r, g, b: r > 150 and g < 70 and b < 110


def press(wid, key, what):
    """Sends the key to the window until the window is gone (a key sent before the window
    takes input is lost)."""
    def gone():
        if window_exists(wid):
            xdotool("windowactivate", "--sync", wid)
            xdotool("key", "--window", wid, key)
            time.sleep(0.5)
            return not window_exists(wid)
        return True
    until(gone, what)


def window_exists(wid):
    ids = xdotool("search", "--onlyvisible", "--name", ".*") or ""
    return wid in ids.split()


def painted(wid):
    """A grab once the window shows more than black."""
    s = grab()
    x, y, w, h = geometry(wid)
    return s if w and count(s, (x, y, w, h), (0, 0, 0), 8) < w * h * 0.5 else None


def ini_get(section, key):
    out = subprocess.run(["crudini", "--get", INI, section, key], capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else None


shutil.rmtree(WORK, ignore_errors=True)
home, cfg, run, desktop, sim = (os.path.join(WORK, d) for d in ("home", "cfg", "run", "desktop", "sim"))
for d in (home, cfg, run, desktop, sim):
    os.makedirs(d)
env = dict(os.environ, HOME=home, TESSARO_PROFILE_DIR=cfg, TESSARO_RUNTIME_DIR=run, XDG_DESKTOP_DIR=desktop)
INI = os.path.join(cfg, "QDCVNQ", "Probix", "Probix.ini")

# The detector: slow lines (little CPU), discoverable on loopback.
with open(os.path.join(sim, "control.json"), "w") as f:
    json.dump({"config": "1,4,64,1,4", "rate": 20, "lines": 1000000}, f)
HOST = "127.0.0.77"
children.append(subprocess.Popen([sys.executable, SIM, sim, HOST, "0", "0", "--discovery", "0"]))
ports = until(lambda: open(os.path.join(sim, "ports")).read().split() if os.path.exists(os.path.join(sim, "ports")) else None,
              "the simulated detector listens")
# A port already taken: the command server cannot bind it and logs that at level 2 (red).
busy = socket.socket()
busy.bind(("127.0.0.1", 0))
busy.listen(1)
os.makedirs(os.path.dirname(INI))
adapters = [name for _, name in socket.if_nameindex() if name != "lo"]
with open(INI, "w") as f:
    f.write("[Probix]\r\nSaveCount=0\r\nViewLogs=1\r\nCVNNetServerPort=%d\r\n" % busy.getsockname()[1])
    f.write("[Custom]\r\nDiscoveryGroup=%s\r\nDiscoverySearchPort=%s\r\nDiscoveryLocalPort=0\r\n" % (HOST, ports[2]))
    f.write("[Interfaces]\r\n" + "".join("TCP (%s)=1\r\n" % a for a in adapters))

# First start: the Settings dialog opens by itself; OK, then Yes to the restart.
probix = subprocess.Popen([PROBIX], env=env)
children.append(probix)
settings = until(lambda: window("^Settings$"), "the first start opens the Settings dialog")
save_png(until(lambda: painted(settings), "the Settings dialog is drawn"), "first_start_settings")
press(settings, "Return", "OK closes the Settings dialog")
question = until(lambda: window("^Settings Changed$"), "OK asks for the restart")
press(question, "alt+y", "Yes answers the restart question")
until(lambda: ini_get("Probix", "SaveCount") == "1", "the restart saved SaveCount=1 (crudini reads the file)")
check(ini_get("Mode", "Diodes") == "1" and ini_get("Probix", "WinSCPEXE") == "", "the saved file is whole")

# After the restart: no Settings dialog; the detector is found and selected automatically.
main = until(lambda: window(r"^X-Line \[127\.0\.0\.77\] - Probix Diags$"),
             "the detector is selected: the title names it and its address")
check(window("^Settings$") is None, "OK keeps the Settings dialog closed at the next start")
x, y, w, h = geometry(main)
tree_box = (x, y + 24, 400, 200)
until(lambda: count(grab(), tree_box, GREEN) > 10, "the detector's tree dot turns green while lines arrive")
logview = until(lambda: window("^Probix::LogView$"), "the log view is shown")
lx, ly, lw, lh = geometry(logview)
xdotool("windowraise", logview)
shot = until(lambda: (lambda s: s if count(s, (lx, ly, lw, lh), (200, 0, 0), 20) > 20 and
                      count(s, (lx, ly, lw, lh), (0, 0, 0), 10) > 200 else None)(grab()),
             "the log lists black lines and the bind failure in red")
save_png(shot, "log_view")
xdotool("windowraise", main)
save_png(grab(), "detector_selected")

# Right clicks on the tree: the empty area has no menu, the detector's row has menu 131.
def visible_windows():
    return set((xdotool("search", "--onlyvisible", "--name", ".*") or "").split())


before = visible_windows()
xdotool("mousemove", x + 200, y + 24 + 180)
xdotool("click", "3")
time.sleep(0.5)  # a menu would have opened by now; nothing to wait for when none comes
check(visible_windows() <= before, "a right click on the empty tree shows no menu")
xdotool("mousemove", x + 120, y + 24 + 26)
xdotool("click", "3")
menu = until(lambda: visible_windows() - before, "a right click on the detector shows its menu")
save_png(grab(), "detector_menu")
xdotool("key", "Escape")
until(lambda: not (visible_windows() - before), "Escape closes the menu")

# A second start ends at once with 0.
second = subprocess.run([PROBIX], env=env, timeout=TIMEOUT)
check(second.returncode == 0, "a second Probix exits 0 at once")

# The detector falls silent: its dot turns red.
with open(os.path.join(sim, "control.json.tmp"), "w") as f:
    json.dump({"config": "1,4,64,1,4", "rate": 20, "lines": 1}, f)
os.rename(os.path.join(sim, "control.json.tmp"), os.path.join(sim, "control.json"))
until(lambda: count(grab(), tree_box, RED) > 10, "a silent detector's dot turns red")

# A crash: the report is written to the desktop and a new Probix shows the box.
pid = subprocess.run(["xdotool", "getwindowpid", main], capture_output=True, text=True).stdout.strip()
os.kill(int(pid), signal.SIGSEGV)
until(lambda: [n for n in os.listdir(desktop) if n.startswith("PROBIX_") and n.endswith(".DMP")],
      "SIGSEGV writes PROBIX_ddmmyyyy_hhmmss.DMP on the desktop")
box = until(lambda: window("^Probix$"), "the report box comes from a new Probix")
save_png(until(lambda: painted(box), "the report box is drawn"), "crash_report")
press(box, "Return", "OK closes the report box")
finish()
