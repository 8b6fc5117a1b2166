#!/bin/sh
# The product switch on the running program: a copy of the product line sample with two lanes
# of three products each, under a real X server (start it under run-under-xvfb), at the service
# level. First the configuration panel's tree: lane 0's object labelling edited by expression
# (MinSize MAX/2), OK, Back: the node's file holds it and the lane's next demo images are judged
# by it. Then "Menu...", "Product Selection...", "sp" typed on the screen's
# keys lists only the matching product; a choice on the second lane, then one on the first,
# Accept. Checked on disk (Python configparser), in the repository (sqlite3), on the trace
# feed (captured by socat, read by the feed's own reader): both lanes' CurrentSetup, the events
# lane 0 first, each with its normalization (NormalizeAfterProductChange), the next demo images
# judged by the new products, and the new product of the second lane closing a batch after
# every five passes. The pictures go to the gallery.
# Usage: TessaroSwitchRun.sh TESSARO SAMPLES WORKDIR GALLERY
set -u
TESSARO=$1
SAMPLES=$2
WORK=$3
GALLERY=$4
here=$(cd "$(dirname "$0")" && pwd)
peer=$here/../../../tessaro/pipe/tests/trace_feed_peer.py
GRAB=
fail() {
    [ -n "$GRAB" ] && import -silent -window root "png:$GALLERY/switch-failed.png" 2> /dev/null
    echo "FAIL: $*"
    exit 1
}

. "$here/RunFolders.sh"
scratch_run "$WORK" "$SAMPLES"
mkdir -p "$GALLERY"
TESSARO=$(program_folder "$TESSARO" "$WORK/bin")
sh "$here/../../../scripts/fresh-gui-ini" "$SAMPLES" "$WORK/bin" || exit 1
# Lane 0: "Object Product" running, "Spare Product" (which rejects what the other passes: no
# object count is right for it) and "Round Product"; lane 1: "Second Product" running, "Spot
# Product" (batches of five passes) and "Long Product". Each a copy of the sample's setup.
python3 - "$WORK/config" "$WORK/bin/gui.ini" <<'PY' || fail "the two lanes' configuration"
import os, shutil, sys
config, gui = sys.argv[1:3]
def read(p): return open(p, encoding="utf-16", newline="").read()
def write(p, s): open(p, "w", encoding="utf-16", newline="").write(s)
def setkey(p, key, value):
    lines = read(p).split("\r\n")
    found = [i for i, l in enumerate(lines) if l.startswith(key + "=")]
    assert found, (p, key)
    for i in found:
        lines[i] = "%s=%s" % (key, value)
    write(p, "\r\n".join(lines))
def add_after(p, anchor, text):
    s = read(p)
    assert anchor + "\r\n" in s, (p, anchor)
    write(p, s.replace(anchor + "\r\n", anchor + "\r\n" + text.replace("\n", "\r\n"), 1))
def name_setup(folder, n, name):
    setkey(os.path.join(folder, "Setup%d.ini" % n), "Name", name)
    setkey(os.path.join(folder, "Setup%d.ini" % n), "UniqueID", n)
    setkey(os.path.join(folder, "Product0.ini"), "Name", name)
shutil.copytree(os.path.join(config, "Lane0"), os.path.join(config, "Lane1"))
os.rename(os.path.join(config, "Lane1", "Lane0.ini"), os.path.join(config, "Lane1", "Lane1.ini"))
lanes = {"Lane0": ["Object Product", "Spare Product", "Round Product"],
         "Lane1": ["Second Product", "Spot Product", "Long Product"]}
for lane, names in lanes.items():
    ini = os.path.join(config, lane, lane + ".ini")
    for n in (1, 2):
        folder = os.path.join(config, lane, "Setup%d" % n)
        shutil.copytree(os.path.join(config, lane, "Setup0"), folder)
        os.rename(os.path.join(folder, "Setup0.ini"), os.path.join(folder, "Setup%d.ini" % n))
        name_setup(folder, n, names[n])
        add_after(ini, "Setup%d=Setup%d\\Setup%d.ini" % (n - 1, n - 1, n - 1),
                  "Setup%d=Setup%d\\Setup%d.ini\n" % (n, n, n))
    setkey(ini, "NextSetupID", 3)
lane1 = os.path.join(config, "Lane1", "Lane1.ini")
setkey(lane1, "Name", "Lane 2")
setkey(lane1, "UniqueID", 1)
name_setup(os.path.join(config, "Lane1", "Setup0"), 0, "Second Product")
spare = os.path.join(config, "Lane0", "Setup1", "ObjectAnalyser.ini")
setkey(spare, "MinAllObjectsCount", 0)
setkey(spare, "MaxAllObjectsCount", 0)
add_after(os.path.join(config, "Lane1", "Setup1", "Product0.ini"), "BatchMode=1",
          "BatchSize=5\nBatchPVKey=-2\nBatchSignal=2\nBatchDelay=0\nBatchDwell=10\n")
tessaro = os.path.join(config, "Tessaro.ini")
add_after(tessaro, "Lane0=Lane0\\Lane0.ini", "Lane1=Lane1\\Lane1.ini\n")
setkey(tessaro, "NextLaneID", 2)
write(gui, read(gui) + "\r\n[GuiSettings]\r\nNormalizeAfterProductChange=1\r\n")
PY
cd "$WORK/config" || exit 1

# The trace-data feed, confined to the loopback address, captured by socat.
feed_capture "$WORK" 280

"$TESSARO" -CONSOLE -UL_SERVICE 2> ../run.log &
run=$!
stop() {
    kill -INT $run 2> /dev/null
    wait $run
}
trap 'kill -INT $run 2> /dev/null; kill $feed 2> /dev/null' EXIT
# Object records of a lane (or of both) in the captured feed so far, from the n-th event of a
# kind on.
objects() {  # lane or -1, event kind, events before
    python3 -c '
import struct, sys
lane, code, after = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
data, pos, n, events = open(sys.argv[1], "rb").read(), 0, 0, 0
while pos + 8 <= len(data):
    length, kind = struct.unpack_from("<II", data, pos)
    if length < 16 or pos + length > len(data):
        break
    events += kind == 12 and struct.unpack_from("<i", data, pos + 16)[0] == code
    if kind == 3 and events >= after and lane in (-1, struct.unpack_from("<i", data, pos + 32)[0]):
        n += 1
    pos += length
print(n)' "$WORK/feed.bin" "$1" "$2" "$3" 2> /dev/null || echo 0
}
until_objects() {  # count, lane, event kind, events before; at most 60 s
    i=0
    while [ $i -lt 200 ] && [ "$(objects "$2" "$3" "$4")" -lt "$1" ] && kill -0 $run 2> /dev/null; do
        sleep 0.3
        i=$((i + 1))
    done
}
until_objects 4 -1 2 0
# Lane 0's demo images come round a few times before the edit, its centred object among them.
until_objects 12 0 2 0
GRAB=1
until_logged() {  # pattern, count; at most 40 s
    i=0
    while [ $i -lt 400 ] && [ "$(grep -c "$1" ../run.log)" -lt "$2" ]; do sleep 0.1; i=$((i + 1)); done
}
shot() { import -silent -window root -depth 8 "png:$GALLERY/$1.png" 2> /dev/null; }
# The list's entries: the green mark at the start of each row.
entries() {
    import -silent -window root -crop 20x240+778+165 -depth 8 ppm:- 2> /dev/null | python3 -c "
import sys
d = sys.stdin.buffer.read()
w, h = 20, 240
px = d[len(d) - 3 * w * h:]
rows = [any(px[3 * (y * w + x) + 1] > 100 and px[3 * (y * w + x)] < 60 for x in range(w))
        for y in range(h)]
print(sum(1 for y in range(1, h) if rows[y] and not rows[y - 1]))"
}
# Until the list shows so many entries and stands still (at most 30 s): on a loaded machine the
# list may be painted after the panel's caption.
until_entries() {
    i=0
    while [ $i -lt 150 ] && [ "$(entries)" -ne "$1" ]; do sleep 0.2; i=$((i + 1)); done
    a=$(crop $LIST)
    i=0
    while [ $i -lt 100 ]; do
        sleep 0.3
        b=$(crop $LIST)
        [ "$a" = "$b" ] && break
        a=$b
        i=$((i + 1))
    done
    [ "$(entries)" -eq "$1" ] || fail "the list shows $(entries) products, not $1"
}
# The keys' yellow below the lanes' pictures (which show none), counted on every fourth pixel.
keys() {
    import -silent -window root -crop 760x290+0+425 -depth 8 ppm:- 2> /dev/null | python3 -c "
import sys
d = sys.stdin.buffer.read()
px = d[len(d) - 3 * 760 * 290:]
print(sum(1 for i in range(0, len(px), 12) if px[i] > 200 and px[i + 1] > 150 and px[i + 2] < 80))"
}
until_keys() {  # test, count; at most 30 s
    i=0
    while [ $i -lt 150 ] && ! [ "$(keys)" "$1" "$2" ]; do sleep 0.2; i=$((i + 1)); done
    [ "$(keys)" "$1" "$2" ] || fail "the keys' yellow is not $1 $2: $(keys)"
}
CAPTION=240x20+776+8
FIND=230x24+779+615
LIST=234x240+777+130
LANES=234x90+777+70  # the lane box and its drop-down, above or below it
# The configuration panel's tree, opened down to the object labelling of lane 0's running
# product; its smallest object size set to MAX/2 by expression, OK: the node's file holds it
# and from then on the lane counts no object.
TREE=234x600+777+52
PROPERTIES=450x500+0+0
tap_until_changes 890 742 $CAPTION      # "Menu..."
tap_until_changes 890 362 $CAPTION      # "System..."
tap_until_changes 890 68 $CAPTION       # "Configuration..."
for row in "787 115" "807 133" "827 151" "847 187" "867 205"; do  # line, lane, setup, product, operator
    tap_until_changes $row $TREE
done
before=$(crop $PROPERTIES)
xdotool mousemove 960 223 click --repeat 2 --delay 60 1  # "LabelObjects"
i=0
while [ $i -lt 150 ] && [ "$(crop $PROPERTIES)" = "$before" ]; do sleep 0.2; i=$((i + 1)); done
[ $i -lt 150 ] || fail "no properties of LabelObjects after the double click"
tap_until_changes 380 181 $PROPERTIES   # the value of "MinSize": its edit
xdotool key ctrl+a type "MAX/2"
xdotool key Return
shot configuration-properties
tap_until_changes 318 476 $PROPERTIES   # "OK"
shot configuration-saved
tap_until_changes 893 739 $CAPTION      # "Back": the end of editing (kind 19)
until_objects 6 0 19 1
tap_until_changes 890 742 $CAPTION      # "Back" to the menu
tap_until_changes 890 69 $CAPTION       # "Product Selection..."
until_entries 2                         # lane 0's products but the running one
xdotool mousemove 893 626 click 1       # the find field: the keys come
until_keys -gt 20000
tap_until_changes 83 570 $FIND          # "S"
tap_until_changes 531 510 $FIND         # "P"
xdotool mousemove 676 570 click 1       # "Enter": the keys go
until_keys -eq 0
until_entries 1                         # "Spare Product" alone
shot switch-filter
# Lane 2 from the drop-down (its current entry lies over the box), the last of its sorted
# products ("Spot Product"); then lane 1 and its last one ("Spare Product").
tap_until_changes 893 111 $LANES
tap_until_changes 850 142 $LIST
until_entries 2
tap_until_changes 850 203 $LIST
tap_until_changes 893 111 $LANES
tap_until_changes 850 86 $LIST
tap_until_changes 850 203 $LIST
shot switch-chosen
xdotool mousemove 893 692 click 1       # "Accept": on to the batch settings
until_logged "Manual Product-Switch on Lane 'Lane 2'" 1
tap_until_changes 893 742 $CAPTION      # their "Cancel", without changes
tap_until_changes 890 742 $CAPTION      # the menu's "Back"
# The new products judge the next demo images; the second lane's closes batches.
until_objects 12 0 2 1
until_objects 24 1 2 2
shot switch-done
stop
code=$?
trap - EXIT
GRAB=
wait $feed
[ $code -eq 0 ] || { tail -20 ../run.log; fail "exit code $code"; }
grep -F "setup switch refused" ../run.log && fail "a switch of the panel was refused"

python3 -c "
import configparser, sys
for lane, setup in (('Lane0', '1'), ('Lane1', '1')):
    c = configparser.ConfigParser(); c.optionxform = str
    c.read('%s/%s.ini' % (lane, lane), encoding='utf-16')
    assert c['Lane']['CurrentSetup'] == setup, (lane, dict(c['Lane']))
c = configparser.ConfigParser(); c.optionxform = str
c.read('Lane0/Setup0/LabelObjects.ini', encoding='utf-16')
assert c['LabelObjects']['MinSize'] == '1073741823', dict(c['LabelObjects'])
" || fail "CurrentSetup or the edited MinSize not stored"
# The journal keeps its texts HTML-escaped, as its pages show them.
python3 -c "
import html, sqlite3, sys
rows = [html.unescape(v) for (v,) in sqlite3.connect(sys.argv[1]).execute(
        'SELECT eventstring FROM events ORDER BY eventkey')]
rows = [r for r in rows if r.startswith(('Manual', 'Normalization'))]
norm = 'Normalization after manual product change'
want = [\"Manual Product-Switch on Lane 'Lane 1' from Setup 'Object Product' to Setup 'Spare Product'\",
        norm,
        \"Manual Product-Switch on Lane 'Lane 2' from Setup 'Second Product' to Setup 'Spot Product'\",
        norm]
assert rows == want, rows
print('journal', rows)
" _repository/repository.edb || fail "not the journal rows of the switches"

python3 "$peer" file "$WORK/feed.bin" > ../records.txt 2>&1 || fail "feed stream: $(tail -n 3 ../records.txt)"
python3 - ../records.txt <<'PY' || fail "the feed"
import re, sys
lines = open(sys.argv[1]).read().splitlines()
def event(l):
    return re.search(r" code=(\d+) .* values=\((-?\d+), (-?\d+), (-?\d+), (-?\d+)\)", l)
events = [(i, event(l).groups()) for i, l in enumerate(lines) if l.startswith("DT_EVENT ")]
switches = [(i, v) for i, v in events if v[0] == "2"]
# Kind 2: lane, old setup, new setup by UniqueID; lane 0 first; each followed by its
# normalization (kind 37: lane, new setup).
assert [v for _, v in switches] == [("2", "0", "0", "1", "0"), ("2", "1", "0", "1", "0")], switches
assert [v for _, v in events if v[0] in ("2", "37")] == [
    ("2", "0", "0", "1", "0"), ("37", "0", "1", "0", "0"),
    ("2", "1", "0", "1", "0"), ("37", "1", "1", "0", "0")], events
objects = []
for i, l in enumerate(lines):
    m = re.search(r"lane=(\d+) setup=(\d+) product=\d+ throughput=\d+ bank=(-?\d+) .* results=\[\(0, ([\d.]+), [\d.]+\), \(1, ([\d.]+)", l)
    if l.startswith("DT_OBJECT ") and m:
        lane, setup, bank = int(m[1]), int(m[2]), int(m[3])
        objects.append((i, lane, setup, bank, float(m[4]), float(m[5])))
first, second = switches[0][0], switches[1][0]
# Lane 0 between the end of editing and the switch: its objects too small to count, every
# image rejected.
edited = [i for i, v in events if v[0] == "19"]
assert len(edited) == 1 and edited[0] < first, events
# (The switch's event is sent once the switch has returned: the new setup's first images may
# come before it on a loaded machine, and are left to the checks after the switch.)
judged = [o for o in objects if o[1] == 0 and o[2] == 0 and edited[0] < o[0] < first]
assert len(judged) >= 6 and all(o[2] == 0 and o[4] == 0 and o[3] != -1 for o in judged), judged
# Lane 0: one centred object passes "Object Product" and is rejected by "Spare Product", which
# passes an empty image; every image after the switch is judged by the new one.
before = [o for o in objects if o[1] == 0 and o[2] == 0 and o[0] < first]
after = [o for o in objects if o[1] == 0 and o[0] > second]
assert any(o[4] == 1 and o[5] == 1 and o[3] == -1 for o in before), before
assert after and all(o[2] == 1 for o in after), after
assert any(o[4] == 1 and o[5] == 1 for o in after), after
for o in after:
    if o[4] == 1 and o[5] == 1:
        assert o[3] != -1, ("a centred object passed 'Spare Product'", o)
    if o[4] == 0:
        assert o[3] == -1, ("'Spare Product' rejected an empty image", o)
# Lane 1: "Spot Product" ends a batch after every five passes, from the switch on; the exit
# closes the last one.
lane1 = [(i, l) for i, l in enumerate(lines) if i > second and " lane=1 " in l]
closes = [i for i, l in lane1 if l.startswith("DT_CLOSEBATCH ") and " setup=1 " in l][:-1]
assert len(closes) >= 2, "batches ended on lane 1: %d" % len(closes)
for a, b in zip([second] + closes, closes):
    passes = sum(1 for o in objects if o[1] == 1 and a < o[0] < b and o[3] == -1)
    assert passes == 5, ("passes between two batch ends", passes)
print("switches", switches, "lane 0 after:", len(after), "batches closed:", len(closes))
PY
echo "PASS"
