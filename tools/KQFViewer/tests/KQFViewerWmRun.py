#!/usr/bin/python3
"""The viewer framed by a window manager (twm), as a desktop shows it, on the X server the
caller's DISPLAY names: the stored place over two restarts stays where it was, the menu bar on
the screen; after "Wrong password !" the login dialog stays in front and takes the right
password; a damaged file on the command line gives a box that names the file and the reason.

    KQFViewerWmRun.py KQFVIEWER WORKDIR GALLERY

Clicks go to the windows, grabs are taken where the frames put their client areas."""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "gui", "testsupport"))
import xscreen  # noqa: E402
from xscreen import (check, children, dark_pixels, fatal, finish, framed, grab, origin, region,  # noqa: E402
                     save_png, until, xdotool)

VIEWER, WORK, xscreen.GALLERY = sys.argv[1:4]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
xscreen.on_fatal.append(lambda: save_png(grab(), "kqfviewer-wm-timed-out"))
profile = os.path.join(WORK, "profile")
env = dict(os.environ, TESSARO_PROFILE_DIR=profile,
           TESSARO_KQFVIEWER_SOCKET=os.path.join(WORK, "viewer.socket"))
subprocess.run([VIEWER, "--set-password", "2"], input=b"level2pass\n", env=env, check=True,
               timeout=xscreen.TIMEOUT)
ini = os.path.join(profile, "Norvotek", "KQFViewer.ini")
# The place a last run left: the outer rectangle, frame included.
PLACE = "0,1,-1,-1,-1,-1,120,60,1220,700"
STORED = (120, 60, 1220, 700)
with open(ini, "a") as f:
    f.write('[Settings]\nTVWindowPos="%s"\n' % PLACE)
# A file cut short after its header, under a name a person would look for.
damaged = os.path.join(WORK, "line-7-night-shift-damaged.kqf")
with open(damaged, "wb") as f:
    f.write(b"KQF\x01" + bytes(60))

xscreen.window_manager(WORK)
log = open(os.path.join(WORK, "viewer.log"), "w")


def windows_named(name):
    ids = xdotool("search", "--onlyvisible", "--name", name)
    return ids.split() if ids else []


def frame_of(wid):
    """The window manager's frame around the window (its parent below the root)."""
    out = subprocess.run(["xwininfo", "-children", "-id", str(wid)], capture_output=True, text=True,
                         timeout=xscreen.TIMEOUT).stdout
    return [line.split(":")[1].split()[0] for line in out.splitlines() if "Parent window id:" in line][0]


def geometry(wid, border=False):
    """x, y, width, height of the window on the screen (with border: of its outer edges, the
    border included), or None once it has gone."""
    out = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True,
                         timeout=xscreen.TIMEOUT).stdout
    at = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
    if "Width" not in at:
        return None
    x, y, w, h, b = (int(at[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height",
                                          "Border width"))
    return (x, y, w + 2 * b, h + 2 * b) if border else (x, y, w, h)


def stacking():
    """The root's children from the bottom up (xwininfo lists them from the top)."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True,
                         timeout=xscreen.TIMEOUT).stdout
    ids = [line.split()[0] for line in out.splitlines() if line.startswith("     0x")]
    return [int(i, 16) for i in reversed(ids)]


def main_window():
    """The viewer's main window: of its title, the one wider than any box."""
    return next((w for w in windows_named("^KQFViewer") if (geometry(w) or (0, 0, 0, 0))[2] >= 800), None)


def start(*files):
    viewer = subprocess.Popen([VIEWER, *files], env=env, stdout=log, stderr=subprocess.STDOUT)
    children.append(viewer)
    wid = until(main_window, "the viewer's window is shown")
    until(lambda: framed(wid), "the window manager frames it")
    return viewer, wid


def open_menu(x, y):
    """Clicks the menu bar's title at x, y on the screen until its menu is drawn below it (a
    click lost on a loaded machine goes again)."""
    below = (x - 10, y + 14, 120, 30)
    before = region(grab(), *below)
    for attempt in range(3):
        xdotool("mousemove", x, y, "click", 1)
        begin = time.monotonic()
        while time.monotonic() < begin + xscreen.TIMEOUT / 3:
            if region(grab(), *below) != before:
                time.sleep(0.1)  # keys reach it once it is drawn whole
                return
            time.sleep(0.05)
    fatal("the menu at %d, %d does not open" % (x, y))


def settled_place(wid, what):
    """The client area's place once the viewer has fitted its frame in (it moves once the
    frame is known): the same for three looks."""
    looks = []

    def still():
        looks.append(geometry(wid))
        return len(looks) >= 3 and looks[-1] == looks[-2] == looks[-3] and looks[-1]
    return until(still, what)


def menu_titles(shot, x, y):
    """The menu bar's titles as (left, right) runs of dark columns, a gap of 8 pixels apart."""
    runs, left, last = [], None, None
    for col in range(x, x + 500):
        if dark_pixels(shot, col, y + 2, 1, 14):
            if left is None:
                left = col
            elif col - last > 8:
                runs.append((left, last))
                left = col
            last = col
    if left is not None:
        runs.append((left, last))
    return runs


def stored_place():
    text = open(ini).read()
    return text.split("TVWindowPos=", 1)[1].split("\n", 1)[0].strip('"') if "TVWindowPos=" in text else None


def exit_by_menu(viewer, wid):
    """File (the first title), Exit (its last item, reached with Up); a click lost on a loaded
    machine goes again."""
    x, y = origin(wid)
    for attempt in range(3):
        open_menu(x + 20, y + 8)
        xdotool("key", "Up", "Return")
        try:
            return viewer.wait(xscreen.TIMEOUT / 3)
        except subprocess.TimeoutExpired:
            pass
    fatal("File, Exit does not end the viewer")


# The stored place across starts: the frame's outer rectangle is the stored one, the client
# area inside it; each exit stores it again as it was.
places = []
last_look = []
xscreen.on_fatal.insert(0, lambda: print("the last look: frame %s, client area %s" % tuple(last_look or (None, None))))
for n in range(3):
    viewer, wid = start()
    # The window is mapped where the toolkit puts it, then moved to its place: the wait is
    # for the frame at the stored place, then for it to stay there (half a second).
    looks = []

    def placed():
        frame = geometry(frame_of(wid), border=True)
        last_look[:] = [frame, geometry(wid)]
        looks.append(frame and (frame[0], frame[1], frame[0] + frame[2], frame[1] + frame[3]) == STORED)
        return len(looks) >= 10 and all(looks[-10:])
    until(placed, "start %d: the frame stands at the stored place %s and stays there" % (n + 1, str(STORED)),
          timeout=10)
    x, y, w, h = geometry(wid)
    shot = grab()
    titles = menu_titles(shot, x, y)
    check(y >= 0 and len(titles) == 5, "start %d: the menu bar on the screen at %d, %d, its five titles %s"
          % (n + 1, x, y, titles))
    places.append((x, y, w, h))
    save_png(shot, "kqfviewer-wm-place-%s-start-%d" % ("before" if n == 0 else "after", n + 1))
    if n < 2:
        check(exit_by_menu(viewer, wid) == 0, "start %d: File, Exit ends the viewer with 0" % (n + 1))
        check(stored_place() == PLACE, "start %d: the stored place is as it was: %s" % (n + 1, stored_place()))
check(places[0] == places[1] == places[2], "the client area stays in place over two restarts: %s" % (places,))

# Log in with a wrong password: the box, then the login dialog in front again, over the
# main window, taking the right password. The titles' third is User-Level, Log in its first.
left, right = titles[2]
for attempt in range(3):
    open_menu((left + right) // 2, y + 8)
    xdotool("key", "Down", "Return")
    dialog = None
    begin = time.monotonic()
    while not dialog and time.monotonic() < begin + xscreen.TIMEOUT / 3:
        dialog = (windows_named("^Login$") or [None])[0]
        time.sleep(0.05)
    if dialog:
        break
else:
    fatal('User-Level, Log in gives no dialog "Login"')
until(lambda: framed(dialog), "the window manager frames the login dialog")
lx, ly, lw, lh = settled_place(dialog, "the login dialog stays in place")
face = (lx, ly + lh - 24, lw, 20)  # its buttons' row
shot = until(lambda: (lambda s: s if dark_pixels(s, *face) > 40 else None)(grab()), "the login dialog is drawn")
before = region(shot, *face)
save_png(shot, "kqfviewer-wm-login-before-wrong-password")


def type_password(text):
    """A click into the password field (the dialog's, when it is in front), then the text
    and Return."""
    xdotool("mousemove", "--window", dialog, lw - 60, 21, "click", 1)
    xdotool("key", "ctrl+a", "BackSpace")
    xdotool("type", "--delay", "10", text)
    xdotool("key", "Return")


type_password("not-the-password")
box = until(lambda: next((w for w in windows_named("^KQFViewer$") if w != wid), None),
            'the box "Wrong password !" is shown')
until(lambda: framed(box), "the window manager frames the box")
bx, by, bw, bh = settled_place(box, "the box stays in place")
until(lambda: dark_pixels(grab(), bx, by, bw, bh) > 50, "the box is drawn")
xdotool("windowfocus", "--sync", box)
xdotool("key", "Return")
until(lambda: box not in windows_named("^KQFViewer$"), "the box is closed")
shot = until(lambda: (lambda s: s if region(s, *face) == before else None)(grab()),
             "the login dialog's buttons are on the screen again, as before")
save_png(shot, "kqfviewer-wm-login-after-wrong-password")
order = stacking()
check(int(frame_of(dialog), 16) in order and int(frame_of(wid), 16) in order and
      order.index(int(frame_of(dialog), 16)) > order.index(int(frame_of(wid), 16)),
      "the login dialog's frame stands above the main window's")
type_password("level2pass")
until(lambda: not windows_named("^Login$"), "the right password closes the login dialog")
check(exit_by_menu(viewer, wid) == 0, "File, Exit ends the viewer with 0 after the login")

# A damaged file on the command line: its box, framed, names the file and the reason (a line
# each); once it is answered the viewer ends with 1 and leaves no empty window.
viewer, wid = start(damaged)
box = until(lambda: next((w for w in windows_named("^KQFViewer$") if w != wid), None),
            "the damaged file's box is shown")
until(lambda: framed(box), "the window manager frames the box")
bx, by, bw, bh = settled_place(box, "the box stays in place")
shot = until(lambda: (lambda s: s if dark_pixels(s, bx, by, bw, bh - 40) > 200 else None)(grab()),
             "the box's text is drawn")
save_png(shot, "kqfviewer-wm-damaged-file-after-box")
# The text's lines: rows of dark pixels apart from each other, the widest the path.
lines, inside = [], False
for row in range(by, by + bh - 40):
    dark = dark_pixels(shot, bx + 4, row, bw - 8, 1) > 0
    if dark and not inside:
        lines.append([row, 0])
    if dark:
        cols = [c for c in range(bx + 4, bx + bw - 4) if dark_pixels(shot, c, row, 1, 1)]
        lines[-1][1] = max(lines[-1][1], cols[-1] - cols[0])
    inside = dark
check(len(lines) >= 3, "the box has a line for the message, the file and the reason (%d)" % len(lines))
check(len(lines) >= 3 and lines[1][1] > 4 * len(damaged),
      "the file's line is as long as its path (%d pixels for %d characters)"
      % (lines[1][1] if len(lines) > 1 else 0, len(damaged)))
with open(log.name) as f:
    check(damaged + " cannot be loaded" in f.read(), "the log names the damaged file")
xdotool("windowfocus", "--sync", box)  # twm takes no activation
xdotool("key", "Return")
until(lambda: box not in windows_named("^KQFViewer$"), "the box is closed")
check(viewer.wait(xscreen.TIMEOUT) == 1, "the viewer ends with 1 once the box is answered")
log.close()
with open(log.name) as f:
    text = f.read()
    check("ERROR: AddressSanitizer" not in text and "runtime error" not in text, "no sanitizer report")
finish()
