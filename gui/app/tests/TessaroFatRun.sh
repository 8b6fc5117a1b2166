#!/bin/sh
# Runs the main program at the service level on a copy of the fat-analysis sample under a real
# X server (start it under run-under-xvfb) until the demo images' meat blocks have passed the
# lane, and prints the CL, fat and weight of each block as the trace-data feed carries them.
# On the way the CL row's Setup opens its panel and a new max reject (80) is typed on the
# on-screen keys: the blocks after the change are judged by it.
# Usage: TessaroFatRun.sh TESSARO SAMPLES WORKDIR
set -u
TESSARO=$1
SAMPLES=$2
WORK=$3
here=$(cd "$(dirname "$0")" && pwd)
peer=$here/../../../tessaro/pipe/tests/trace_feed_peer.py
fail() { echo "FAIL: $*"; exit 1; }
expect() { grep -qF -- "$2" "$1" || fail "'$2' not in $1"; }

. "$(dirname "$0")/RunFolders.sh"
scratch_run "$WORK" "$SAMPLES"
mkdir -p "$WORK/shots"
# The program in a folder of its own, with the sample's user levels beside it.
TESSARO=$(program_folder "$TESSARO" "$WORK/bin")
sh "$here/../../../scripts/fresh-gui-ini" "$SAMPLES" "$WORK/bin" || exit 1
cd "$WORK/config" || exit 1

# The trace-data feed, confined to the loopback address, captured by socat.
feed_capture "$WORK" 120

# Complete object records in the captured feed so far.
objects() {
    python3 -c '
import struct, sys
data, pos, n = open(sys.argv[1], "rb").read(), 0, 0
while pos + 8 <= len(data):
    length, kind = struct.unpack_from("<II", data, pos)
    if length < 16 or pos + length > len(data):
        break
    n, pos = n + (kind == 3), pos + length
print(n)' "$WORK/feed.bin" 2> /dev/null || echo 0
}

# Until the feed carries three blocks (at most 60 s); then the limits are changed on the
# screen, and the run goes on until five more have come (at most 60 s), then SIGINT. The demo
# replays from the moment the core is made, while the acquisition goes on only once the window
# is up: the first block can be one already under way, cut by the start, as on a running belt;
# the last can be cut by the stop. The ones between them are checked.
"$TESSARO" -CONSOLE -UL_SERVICE 2> ../run.log &
run=$!
until_objects() {
    i=0
    while [ $i -lt 600 ] && [ "$(objects)" -lt "$1" ] && kill -0 $run 2> /dev/null; do
        sleep 0.1
        i=$((i + 1))
    done
}
until_objects 3
CAPTION=240x20+776+8
KEYS=500x90+130+85
MAX_EDIT=140x24+780+163
QUESTION=560x40+100+280
tap_until_changes 949 398 $CAPTION      # the CL row's Setup: "Chemical Lean Setup"
tap_until_changes 850 175 $KEYS         # Max Reject: the numeric keys come
tap_until_changes 573 128 $MAX_EDIT     # "<=" twice, "8", "0", "Enter"
tap_until_changes 573 128 $MAX_EDIT
tap_until_changes 317 128 $MAX_EDIT
tap_until_changes 317 428 $MAX_EDIT
xdotool mousemove 573 378 click 1
import -silent -window root -depth 8 ppm:../shots/cl-panel-typed.ppm 2> /dev/null
tap_until_changes 893 692 $QUESTION     # OK: the statistics question
import -silent -window root -depth 8 ppm:../shots/cl-panel-question.ppm 2> /dev/null
tap_until_changes 312 368 $CAPTION      # its OK: back on the main tab
changed=$(objects)
until_objects $((changed + 6))
# The program closed with a setup panel open: the panel gives the core's lock back first.
tap_until_changes 949 398 $CAPTION
kill -INT $run
wait $run
code=$?
[ $code -eq 0 ] || { cat ../run.log; fail "exit code $code"; }
expect ../run.log "Proceeding in Demo Mode"
expect ../run.log "Lane position: [0 - 512["
expect ../run.log "Tessaro: shut down."
slog=log/$(date +%Y%m%d).slog
expect "$slog" "Machine Type: GV5-Q (Demo)"
# No calculator, detector table or calculation missing.
grep -h -e "ERROR: GV" -e "ERROR: ChemicalLean" -e "ERROR: Unknown exception in CLCalculation" \
    -e "no coefficient table" ../run.log && fail "the CL was not measured"

wait $feed
python3 "$peer" values "$WORK/feed.bin" > ../values.txt 2>&1 || fail "feed stream: $(tail -n 3 ../values.txt)"
cat ../values.txt
python3 "$peer" file "$WORK/feed.bin" > ../records.txt 2>&1 || fail "feed stream: $(tail -n 3 ../records.txt)"
# One limits event (kind 10) for the CL value (UniqueID 0) of lane 0, setup 0, product 0; with
# blocks counted, their run (batch 0) closed before it, the event the next run's; the blocks
# before it are counted.
python3 - ../records.txt > ../before.txt <<'PY' || fail "no limits event after the run's end"
import sys
lines = open(sys.argv[1]).read().splitlines()
events = [i for i, l in enumerate(lines) if l.startswith("DT_EVENT ") and " code=10 " in l]
if len(events) != 1 or " values=(0, 0, 0, 0) " not in lines[events[0]]:
    sys.exit("events: %s" % [lines[i] for i in events])
closes = [i for i, l in enumerate(lines) if l.startswith("DT_CLOSEBATCH ")]
if not closes or closes[0] > events[0] or " batch=0 " not in lines[closes[0]] or not any(
        l.startswith("DT_OBJECT ") for l in lines[:closes[0]]):
    sys.exit("the run did not end before the event: %s" % [lines[i] for i in closes + events])
print(sum(l.startswith("DT_OBJECT ") for l in lines[:events[0]]))
PY
# The new limit in the value file as Python reads it (UTF-16LE ini); the journal's one row.
python3 -c "
import configparser, sys
c = configparser.ConfigParser(); c.optionxform = str
c.read(sys.argv[1], encoding='utf-16')
assert (c['Tessaro']['MaxCL'], c['Tessaro']['MinCL']) == ('80', '70'), dict(c['Tessaro'])
" Lane0/Setup0/ChemicalLean.ini || fail "MaxCL not stored as typed"
# The journal keeps its texts HTML-escaped, as its pages show them.
python3 -c "
import html, sqlite3, sys
rows = [v for r in sqlite3.connect(sys.argv[1]).execute('SELECT * FROM events') for v in r
        if isinstance(v, str) and html.unescape(v).startswith('Configuration changed for ')]
assert [html.unescape(v) for v in rows] == [
    \"Configuration changed for CL-value 'CL' of Product 'Beef Trimmings'\"], rows
" _repository/repository.edb || fail "not one journal row of the change"
# Every block measured as the generator made it (CL 65, 78, 85, 72, 94 and 81 %), the fat its
# rest, a weight of a few hundred grams in kg; the blocks outside 70 to 90 CL rejected (bank -2),
# the others passed (-1); after the change, outside 70 to 80 (the block before the event and the
# one after it may have been judged while the panel was being left).
python3 - ../values.txt $(cat ../before.txt) <<'PY' || fail "implausible values"
import sys
lines = open(sys.argv[1]).read().splitlines()
before = int(sys.argv[2])
if len(lines) < 8 or len(lines) - before < 5:
    sys.exit("%d object records, %d before the change" % (len(lines), before))
made_as = (65, 78, 85, 72, 94, 81)
# The demo images come round in order; the feed may begin with any of them (on a loaded
# machine the first ones can pass before the feed has its reader).
first = float(lines[1].split("CL=")[1].split()[0])
start = min(range(6), key=lambda k: abs(made_as[k] - first))
judged = 0
for i, line in enumerate(lines[1:-1], 1):
    made = made_as[(start + i - 1) % 6]
    words = line.split()
    bank = int(words[4].split("=")[1])
    v = {w.split("=")[0]: (float(w.split("=")[1]), u) for w, u in zip(words[5::2], words[6::2])}
    cl, fat, weight = v["CL"][0], v["Fat"][0], v["Weight"][0]
    # The two blocks around the change may be judged by either limit: the core takes the new
    # one when the panel is left, the event comes after the statistics question.
    highs = (80, 90) if before - 1 <= i <= before else (90,) if i < before else (80,)
    high = highs[-1]
    judged += i > before and 80 < cl <= 90
    if not (abs(cl - made) < 1.5 and abs(fat - (100 - cl)) < 1e-3 and 0.2 <= weight <= 2
            and v["CL"][1] == "%" and v["Fat"][1] == "%" and v["Weight"][1] == "kg"
            and bank in [-1 if 70 <= cl <= h else -2 for h in highs]):
        sys.exit("implausible (made as CL %d, max %d): %s" % (made, high, line))
if not judged:
    sys.exit("no block between 80 and 90 CL after the change")
PY
echo "PASS"
