#!/usr/bin/env python3
"""Checks the screen pictures of a run of the main program, grabbed every 200 ms: the splash
is never seen black, then the operator screen
shows the product header on the GUI's medium blue and a queue square more per image (with
--rejects: a rejected product's band and frame red, a passed one's not), the
passes counter follows the images, and the status bar along the bottom shows its cells every
56 pixels, the logo at 677, a clock that ticks and the warning triangle of the demo mode's
event pulsing. After the taps: the reject statistic in the lane's slot with its tab strip, its
"Report" page, the notice of "Time Up" and the image frame back at a second tap; at the
service level its caption and the context menu "Time Frame" with "5 mins" checked."""
import os
import sys

SPLASH = (22, 46, 82)
DARK = (22, 46, 82)
STATUS_DEPTH = 49  # 30 dialog units
VIEW = (45, 0, 765, 40)  # the lane view's header, right of the tool bar
PASSES_LCD = (786, 120, 1002, 165)
MEDIUM = (57, 98, 158)
WHITE = (255, 255, 255)
RED = (255, 0, 0)
PINK = (255, 127, 127)  # the half red header band of a rejected product over white


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    # P6, width, height, maxval, then one blank and the pixels.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos + 1:pos + 1 + 3 * w * h]


TOUCH = (1024, 768)  # the touch screen the main frame covers, also on a larger screen


def touch_screen(shot):
    """The touch screen's part of a larger screen, and how much the program drew beyond it
    (nothing: no panel or text of it lies outside the touch screen)."""
    w, h, px = shot
    if (w, h) == TOUCH:
        return shot, 0
    tw, th = TOUCH
    # The panels reach four rows below the touch screen (772 high), as on the machine, where
    # those rows are cut by the screen's edge; beyond them nothing is drawn.
    beyond = px[3 * (th + 4) * w:] + b"".join(px[3 * (y * w + tw):3 * (y + 1) * w]
                                              for y in range(th + 4))
    outside = (len(beyond) - beyond.count(0)) // 3  # pixels at least, colour values above black
    rows = b"".join(px[3 * y * w:3 * (y * w + tw)] for y in range(th))
    return (tw, th, rows), outside


def pixel(shot, x, y):
    w, _, px = shot
    i = 3 * (y * w + x)
    return tuple(px[i:i + 3])


def count(shot, colour, box=None):
    w, h, px = shot
    x0, y0, x1, y1 = box or (0, 0, w, h)
    n = 0
    for y in range(y0, y1):
        row = px[3 * (y * w + x0):3 * (y * w + x1)]
        n += sum(1 for i in range(0, len(row), 3) if tuple(row[i:i + 3]) == colour)
    return n


def bounds(shot, colour):
    w, h, px = shot
    xs, ys = [], []
    for y in range(0, h, 4):
        for x in range(0, w, 4):
            if pixel(shot, x, y) == colour:
                xs.append(x)
                ys.append(y)
    if len(xs) < 200:
        return None
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def queue_squares(shot):
    """Red or blue squares along the row of the queue indicator, found from the left."""
    w, h, _ = shot
    best = 0
    for y in range(h // 2, h - STATUS_DEPTH):
        n, inside = 0, False
        for x in range(VIEW[0], VIEW[2]):
            p = pixel(shot, x, y)
            on = p == MEDIUM or (p[0] >= p[1] + 90 and p[0] > 150)
            if on and not inside:
                n += 1
            inside = on
        best = max(best, n)
    return best


def region(shot, box):
    w, _, px = shot
    x0, y0, x1, y1 = box
    return b"".join(px[3 * (y * w + x0):3 * (y * w + x1)] for y in range(y0, y1))


def reddish(p):
    return p[0] >= p[1] + 90


def reject_failures(operator):
    """A rejected product turns the header band and the 4-pixel frame red, a passed one not."""
    failures = []
    rejected = passed = 0
    for name, shot in operator:
        band_red = count(shot, PINK, VIEW) >= 2000
        frame = [pixel(shot, x, 380) for x in range(VIEW[0], VIEW[0] + 12)]
        frame_red = sum(1 for p in frame if reddish(p))
        if band_red and frame_red < 4:
            failures.append(f"{name}: a red band without the red frame")
        if not band_red and frame_red:
            failures.append(f"{name}: a red frame around a passed product")
        rejected += band_red
        passed += not band_red
    print("rejected", rejected, "passed", passed)
    if not rejected or not passed:
        failures.append(f"rejected and passed products expected: {rejected} and {passed}")
    return failures


def strong_red(p):
    """An object mark or the reject frame, also seen through the half red band (255, 64, 64)."""
    return p[0] > 200 and p[1] < 100 and p[2] < 100


def header_failures(operator):
    """The header band (the rows its colour holds at the view's right, beside the text) shows
    no object mark and no reject frame; they are there below it."""
    failures = []
    probe = VIEW[2] - 40
    marked = 0
    for name, shot in operator:
        rows = [y for y in range(VIEW[1], VIEW[1] + 80) if pixel(shot, probe, y) in (PINK, MEDIUM)]
        if not rows:
            failures.append(f"{name}: no header band at x {probe}")
            continue
        top, bottom = rows[0], rows[-1] + 1
        crossed = [(x, y) for y in range(VIEW[1], bottom) for x in range(VIEW[0], VIEW[2])
                   if strong_red(pixel(shot, x, y))]
        if crossed:
            failures.append(f"{name}: a reject mark in the header band (rows {top} to {bottom}) "
                            f"at {crossed[0]}, {len(crossed)} pixels")
        marked += sum(1 for y in range(bottom, bottom + 20) for x in range(VIEW[0], VIEW[2])
                      if strong_red(pixel(shot, x, y))) >= 40
    print("header bands without marks", len(operator) - len(failures), "marked below", marked)
    if not marked:
        failures.append("no object mark or reject frame seen below any header band")
    return failures


def acquisition_off_failures(stopped, operator):
    """Stopped, the view shows "Acquisition off" opaque in the middle (the medium blue, or
    red over a reject); running, it shows no such text there."""
    def lettered(shot):
        # Object marks run through the band as whole columns; letters do not.
        n = 0
        for x in range(VIEW[0], VIEW[2]):
            column = sum(1 for y in range(300, 460) if pixel(shot, x, y) in (MEDIUM, RED))
            n += column if column < 150 else 0
        return n

    failures = []
    if lettered(stopped) < 500:
        failures.append(f"no 'Acquisition off' once stopped: {lettered(stopped)} pixels")
    running = max(lettered(s) for _, s in operator)
    if running >= 500:
        failures.append(f"lettering in the running view: {running} pixels")
    print("acquisition off", lettered(stopped), "running", running)
    return failures


def status_bar_failures(operator):
    failures = []
    _, last = operator[-1]
    w, h, _ = last
    top = h - STATUS_DEPTH
    for k in range(6):  # X-rays, belt, processing, normalizing, warning, queue load
        x = 3 + 56 * k
        cell = (x, top + 3, x + 42, top + 45)
        if k != 4 and count(last, MEDIUM, cell) > 42 * 42 - 40:
            failures.append(f"status cell {k} at x {x} is empty")
    # No cell's text runs into the screen's bottom edge (a caption wrapped to a cut line).
    edge = [x for x in range(0, 527) for y in range(h - 3, h)
            if min(pixel(last, x, y)) > 180]
    if edge:
        failures.append(f"status text touches the screen's bottom edge at x {edge[0]}")
    if count(last, DARK, (677, top + 3, 764, top + 45)) < 87 * 20:
        failures.append("no logo at x 677")
    clocks = {region(s, (527, top, 677, h)) for _, s in operator}
    if len(clocks) < 2:
        failures.append("the clock does not tick")
    reds = {pixel(s, 227 + 8, top + 39)[0] for _, s in operator}
    if max(reds) - min(reds) < 60:
        failures.append(f"the warning triangle does not pulse: {sorted(reds)}")
    lcds = {region(s, PASSES_LCD) for _, s in operator}
    if len(lcds) < 2:
        failures.append("the passes counter stands while images pass")
    return failures


def tool_bar_failures(shot, label):
    """Every button of the tool bar (the blue faces down the left edge) shows a picture: its ink
    stands at least 12 pixels tall, where a cut caption ("Pr...to") is a line of small text."""
    failures = []
    _, h, _ = shot
    def differs(a, b, by):
        return sum(abs(x - y) for x, y in zip(a, b)) > by

    # A button's rows: its middle column differs from the bar's ground at the left edge.
    inside = [differs(pixel(shot, 22, y), pixel(shot, 2, y), 24) for y in range(h - STATUS_DEPTH)]
    runs, start = [], None
    for y, b in enumerate(inside + [False]):
        if b and start is None:
            start = y
        elif not b and start is not None:
            if y - start >= 20:
                runs.append((start, y))
            start = None
    if len(runs) < 4:
        failures.append(f"{label}: only {len(runs)} tool bar buttons seen")
    for y0, y1 in runs:
        if ink_height(shot, (10, y0 + 4, 35, y1 - 4), pixel(shot, 11, y0 + 4)) < 12:
            failures.append(f"{label}: the tool bar button at y {y0} shows no picture")
    return failures


def ink_height(shot, box, face):
    """How many rows the ink inside a button's box spans, where it differs from the face."""
    x0, y0, x1, y1 = box
    rows = [y for y in range(y0, y1)
            if any(sum(abs(a - b) for a, b in zip(pixel(shot, x, y), face)) > 90
                   for x in range(x0, x1))]
    return rows[-1] - rows[0] + 1 if rows else 0


# The main tab's buttons at levels 2 and 3 (main2.ppm, main3.ppm): "Validate", "Rejecter Setup"
# and "Reject Statistic" show their pictures (21 rows), the face's colour at each box's corner. A
# caption in the 12-point font spans at most 16 rows, capitals to descenders.
MAIN_TAB_PICTURES = {"Validate": (790, 266, 884, 293), "Rejecter Setup": (790, 351, 884, 378),
                     "Reject Statistic": (904, 351, 998, 378)}
# The sample product's three physical values, each a row with its compact value bar.
VALUE_ROWS = 3
VALUE_BAR_GREY = (211, 211, 211)


def main_tab_failures(shot, label):
    failures = []
    for name, box in MAIN_TAB_PICTURES.items():
        height = ink_height(shot, box, pixel(shot, box[0], box[1]))
        if height < 17:
            failures.append(f"{label}: the main tab's '{name}' shows no picture ({height} rows)")
    # Below the buttons the product's values, each a light blue title over its grey bar.
    bars, inside = 0, False
    for y in range(MAIN_TAB_PICTURES["Reject Statistic"][3] + 1, 700):
        grey = pixel(shot, 900, y) == VALUE_BAR_GREY
        bars += grey and not inside
        inside = grey
    if bars < VALUE_ROWS:
        failures.append(f"{label}: the main tab shows {bars} value rows below its buttons, "
                        f"not {VALUE_ROWS}")
    return failures


# The statistics frame in the lane's slot: its tab strip on top, the selected tab white.
TIMELINE_TAB = (55, 4, 165, 26)
REPORT_TAB = (172, 4, 250, 26)
PAGE = (50, 30, 760, 714)
GREY = (128, 128, 128)  # "No Rejecter configured", on two lines on the timeline, one on the report
SAVE_IMAGE = (4, 334, 40, 370)
TIME_UP = (4, 4, 40, 40)
TIME_DOWN = (4, 48, 40, 84)


def grey_rows(shot):
    """The rows of the page the grey text spans."""
    w, _, px = shot
    x0, y0, x1, y1 = PAGE
    grey = bytes(GREY)
    ys = [y for y in range(y0, y1)
          if any(px[i:i + 3] == grey for i in range(3 * (y * w + x0), 3 * (y * w + x1), 3))]
    return max(ys) - min(ys) + 1 if ys else 0


def notice_shows(shot):
    """The notice "↑∆t 15min" over the statistics page, dark blue or, over a rejected product,
    red, as it fades in or out."""
    def tinted(p):
        return (p[2] - p[0] >= 25 and p[0] < 150) or (p[0] - p[1] >= 80 and p[0] - p[2] >= 80)
    x0, y0, x1, y1 = PAGE
    return sum(1 for y in range(y0, y1, 2) for x in range(x0, x1, 2)
               if tinted(pixel(shot, x, y))) >= 120


def statistic_failures(folder, main2):
    """The reject statistic tapped on the main tab, its "Report" tab, "Time Up" and the tap
    back, against the main panel before (main2)."""
    shots = {}
    for name in ("statistic", "report", "timeup", "timedown", "image-again"):
        path = os.path.join(folder, "..", name + ".ppm")
        if not os.path.exists(path):
            return [f"reject statistic: no picture {name}.ppm (a tap went amiss)"]
        shots[name] = touch_screen(read_ppm(path))[0]
    failures = []
    statistic, report, timeup = shots["statistic"], shots["report"], shots["timeup"]
    if count(statistic, WHITE, TIMELINE_TAB) < 300 or count(statistic, MEDIUM, VIEW) < 5000:
        failures.append("reject statistic: no tab strip with 'Timeline' selected in the slot")
    if grey_rows(statistic) < 100:
        failures.append("reject statistic: the timeline does not show 'No Rejecter configured'")
    if region(statistic, SAVE_IMAGE) == region(main2, SAVE_IMAGE):
        failures.append("reject statistic: the tool bar keeps its image buttons")
    if region(statistic, TIME_UP) == region(main2, TIME_UP):
        failures.append("reject statistic: 'Time Up' is not in the place of 'Auto-Adjust'")
    if count(report, WHITE, REPORT_TAB) < 300 or not 0 < grey_rows(report) < 70:
        failures.append("reject statistic: 'Report' tapped, but its page is not shown")
    # The notice over the page; "Time Down" enabled.
    if not notice_shows(timeup):
        failures.append("reject statistic: 'Time Up' shows no notice")
    if region(shots["timedown"], TIME_DOWN) == region(report, TIME_DOWN):
        failures.append("reject statistic: 'Time Down' not enabled after 'Time Up'")
    again = shots["image-again"]
    # The view's header band: blue, or half red over a rejected product.
    header = count(again, MEDIUM, VIEW) + count(again, PINK, VIEW)
    if count(again, WHITE, TIMELINE_TAB) >= 300 or header < 2000:
        failures.append("reject statistic: a second tap does not bring the image frame back")
    if region(again, SAVE_IMAGE) == region(statistic, SAVE_IMAGE):
        failures.append("reject statistic: the tool bar's image buttons do not come back")
    return failures


ACTIVE_CAPTION = (10, 36, 106)
SERVICE_CAPTION = (0, 0, 760, 30)


def service_failures(folder):
    """At the service level the statistics frame is a window with its caption; a right click
    into it opens "Time Frame", "5 mins" the only item checked."""
    paths = [os.path.join(folder, "..", n + ".ppm") for n in ("service", "service-menu")]
    if not all(os.path.exists(p) for p in paths):
        return ["service level: no pictures of the statistics frame (a tap went amiss)"]
    frame, menu = (touch_screen(read_ppm(p))[0] for p in paths)
    failures = []
    if count(frame, ACTIVE_CAPTION, SERVICE_CAPTION) < 10000:
        failures.append("service level: the statistics frame has no caption")
    # The popup: where the picture changed below the caption.
    w, h, _ = frame
    changed = [(x, y) for y in range(SERVICE_CAPTION[3] + 20, h - STATUS_DEPTH - 60, 2)
               for x in range(0, 760, 2) if pixel(frame, x, y) != pixel(menu, x, y)]
    if not changed:
        return failures + ["service level: a right click opens no menu"]
    x0, y0 = min(x for x, _ in changed), min(y for _, y in changed)
    x1, y1 = max(x for x, _ in changed) + 2, max(y for _, y in changed) + 2
    step = (y1 - y0) / 7  # seven time frames
    marks = [sum(1 for y in range(int(y0 + i * step) + 2, int(y0 + (i + 1) * step) - 2)
                 for x in range(x0 + 2, x0 + 26) if sum(pixel(menu, x, y)) < 300)
             for i in range(7)]
    if marks[0] < 5 or any(marks[1:]):
        failures.append(f"service level: the menu's check marks by item are {marks}, "
                        "not '5 mins' alone")
    return failures


def main(folder):
    names = sorted(f for f in os.listdir(folder) if f.endswith(".ppm"))
    failures = []
    shots = []
    for name in names:
        shot, outside = touch_screen(read_ppm(os.path.join(folder, name)))
        if outside:
            failures.append(f"{name}: {outside} pixels drawn beyond the touch screen")
        shots.append(shot)
    splash_box = None
    splash_texts = set()
    operator = []
    for name, shot in zip(names, shots):
        header = count(shot, MEDIUM, VIEW)
        box = bounds(shot, SPLASH)
        if splash_box is None and box and header < 2000:
            splash_box = box
        if splash_box and header < 2000 and not operator:
            x0, y0, x1, y1 = splash_box
            area = (x1 - x0) * (y1 - y0)
            black = count(shot, (0, 0, 0), splash_box)
            if black > area // 2:
                failures.append(f"{name}: the splash is black")
            whites = count(shot, WHITE, splash_box)
            if whites:
                splash_texts.add(whites)
        if header >= 2000 or (operator and count(shot, PINK, VIEW) >= 2000):
            operator.append((name, shot))
    # A fast start-up may leave the splash between two pictures; its painting during start-up
    # is checked on its own (the shell's X tests), here only that it is never seen black.
    if not operator:
        failures.append("no operator screen with its header on (57, 98, 158) seen")
    else:
        squares = [queue_squares(shot) for _, shot in operator if count(shot, MEDIUM, VIEW) >= 2000]
        print("queue squares:", squares)
        if max(squares) < 2 or squares != sorted(squares):
            failures.append(f"queue squares do not grow per image: {squares}")
    if operator:
        failures += status_bar_failures(operator)
        failures += tool_bar_failures(operator[-1][1], "level 1")
    level2 = os.path.join(folder, "..", "level2.ppm")
    if os.path.exists(level2):
        failures += tool_bar_failures(touch_screen(read_ppm(level2))[0], "level 2")
    for level in (2, 3):
        main_tab = os.path.join(folder, "..", f"main{level}.ppm")
        if os.path.exists(main_tab):
            failures += main_tab_failures(touch_screen(read_ppm(main_tab))[0], f"level {level}")
    main2 = os.path.join(folder, "..", "main2.ppm")
    if os.path.exists(main2):
        failures += statistic_failures(folder, touch_screen(read_ppm(main2))[0])
        failures += service_failures(folder)
    stopped = os.path.join(folder, "..", "stopped.ppm")
    if operator and os.path.exists(stopped):
        failures += acquisition_off_failures(touch_screen(read_ppm(stopped))[0], operator)
    if operator and "--rejects" in sys.argv:
        failures += reject_failures(operator)
        failures += header_failures(operator)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(shots)} pictures, splash {splash_box}, status texts {len(splash_texts)}, "
          f"operator screens {len(operator)}")
    return 1 if failures else 0


if __name__ == "__main__":
    # --notice FILE: whether the picture shows the notice (the screen run waits for it).
    if sys.argv[1] == "--notice":
        sys.exit(0 if notice_shows(touch_screen(read_ppm(sys.argv[2]))[0]) else 1)
    sys.exit(main(sys.argv[1]))
