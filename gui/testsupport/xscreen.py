"""What the X runs of the programs share: checks that print and count, waits on a condition
with a time-out, xdotool, the screen grabbed as a binary PPM, pictures saved as PNG into the
gallery. A run sets GALLERY, adds the processes it starts to `children` (ended at the finish)
and any further clean-up to `cleanups`. A run that gives up keeps the screen it last showed
in the gallery (<run>-failure.png) and names the processes of it that had ended."""
import os
import struct
import subprocess
import sys
import time
import zlib

TIMEOUT = 30.0
GALLERY = "."
passed = []
failures = []
children = []
cleanups = []
# Called once when a run gives up, before the clean-up (a picture of the screen, say).
on_fatal = []


def check(good, what):
    print(("ok   " if good else "FAIL ") + what, flush=True)
    (passed if good else failures).append(what)
    return good


def _stop_all():
    for p in reversed(children):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    for cleanup in cleanups:
        cleanup()
    del children[:], cleanups[:]


def finish():
    _stop_all()
    print("%d passed, %d failed" % (len(passed), len(failures)))
    sys.exit(1 if failures else 0)


def ok(what):
    check(True, what)


def _ended_children():
    ended = ["%s (exit %s)" % (os.path.basename(str(p.args[0] if isinstance(p.args, list)
                                                    else p.args)), p.returncode)
             for p in children if p.poll() is not None]
    return "; ended meanwhile: " + ", ".join(ended) if ended else ""


_saving = []


def _save_failure():
    if _saving:  # a grab that fails on its own way out
        return
    _saving.append(True)
    name = os.path.splitext(os.path.basename(sys.argv[0]))[0] + "-failure"
    try:
        save_png(grab(), name)
        print("the screen at the failure: %s.png" % os.path.join(GALLERY, name), flush=True)
    except Exception as e:  # noqa: BLE001 - the failure itself is what counts
        print("no picture of the failure: %s" % e, flush=True)


def fatal(what):
    check(False, what + _ended_children())
    hooks = list(on_fatal)
    del on_fatal[:]
    for hook in hooks:
        hook()
    if not hooks:
        _save_failure()
    finish()


def _uncaught(kind, value, trace):
    """A run that breaks off on an error of its own still ends what it started."""
    sys.__excepthook__(kind, value, trace)
    try:
        fatal("the run raised " + kind.__name__)
    except SystemExit:
        pass


sys.excepthook = _uncaught


def until(condition, what, timeout=None):
    begin = time.monotonic()
    while time.monotonic() < begin + (timeout or TIMEOUT):
        value = condition()
        if value:
            ok("%s (%.1f s)" % (what, time.monotonic() - begin))
            return value
        time.sleep(0.05)
    fatal("timed out waiting until %s (%.0f s)" % (what, time.monotonic() - begin))


def xdotool(*args):
    out = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True,
                         timeout=TIMEOUT)
    return out.stdout if out.returncode == 0 else None


def mapped_windows():
    """The ids of the mapped windows, the root among them. A search that meets a window going
    away fails (X's BadWindow ends xdotool): it is made again, never taken for no windows,
    which would make every window look new to a run that waits for a new one (the root, say,
    where a menu opens at the screen's corner)."""
    begin = time.monotonic()
    while True:
        found = xdotool("search", "--onlyvisible", "--name", ".*")
        if found:
            return set(found.split())
        if time.monotonic() > begin + TIMEOUT:
            fatal("the search for the mapped windows fails (%.0f s)" % TIMEOUT)
        time.sleep(0.05)


def window(name):
    """The id of the window whose title is exactly the name, or None."""
    ids = xdotool("search", "--name", "^%s$" % name.replace("(", "\\(").replace(")", "\\)"))
    return ids.split()[0] if ids else None


def window_manager(work):
    """Starts a window manager (twm) on the run's display, as a desktop frames windows: a
    title bar with the title, placed by itself. Ended at the finish."""
    config = os.path.join(work, "twmrc")
    with open(config, "w") as f:
        f.write("RandomPlacement\nDecorateTransients\nNoGrabServer\n" +
                "".join('%s "fixed"\n' % font for font in
                        ("TitleFont", "ResizeFont", "MenuFont", "IconFont", "IconManagerFont")))
    # stderr: one line for every character set it lacks.
    children.append(subprocess.Popen(["twm", "-f", config], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL))


def framed(wid):
    """True once the window manager has put the window into its frame (its parent is no
    longer the root window)."""
    out = subprocess.run(["xwininfo", "-children", "-id", str(wid)], capture_output=True,
                         text=True, timeout=TIMEOUT).stdout
    root = parent = None
    for line in out.splitlines():
        if "Root window id:" in line:
            root = line.split(":")[1].split()[0]
        if "Parent window id:" in line:
            parent = line.split(":")[1].split()[0]
    return bool(root and parent and root != parent)


def origin(wid):
    """The screen position of the window's client area (in a frame too, where xdotool's
    geometry is the frame's)."""
    out = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True,
                         timeout=TIMEOUT).stdout
    at = dict(line.strip().split(":", 1) for line in out.splitlines() if "Absolute" in line)
    return int(at["Absolute upper-left X"]), int(at["Absolute upper-left Y"])


def grab():
    """The screen as (width, height, RGB bytes) from a binary PPM."""
    out = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "ppm:-"],
                         capture_output=True, timeout=TIMEOUT).stdout
    magic, width, height, maximum, pixels = out.split(maxsplit=4)
    if magic != b"P6" or maximum != b"255":
        fatal("the grab is no 8-bit binary PPM")
    return int(width), int(height), pixels


def save_png(shot, name):
    width, height, pixels = shot
    raw = b"".join(b"\0" + pixels[3 * y * width:3 * (y + 1) * width] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    os.makedirs(GALLERY, exist_ok=True)
    with open(os.path.join(GALLERY, name + ".png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def dark_pixels(shot, x, y, w, h):
    """Pixels of text (dark) inside the rectangle of the screen."""
    width, _, pixels = shot
    n = 0
    for row in range(y, y + h):
        line = pixels[3 * (row * width + x):3 * (row * width + x + w)]
        n += sum(1 for i in range(0, len(line), 3) if line[i] < 96 and line[i + 1] < 96)
    return n


def region(shot, x, y, w, h):
    width, _, pixels = shot
    return b"".join(pixels[3 * (row * width + x):3 * (row * width + x + w)] for row in range(y, y + h))


def ended_cleanly(program, log, log_path, what):
    """Checks that the program ends with 0 after `what` and its output holds no sanitizer
    report, then finishes the run."""
    try:
        code = program.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, "%s ends the program with 0 (%r)" % (what, code))
    log.close()
    with open(log_path) as f:
        check("ERROR: " not in f.read(), "no sanitizer report")
    finish()
