#!/bin/sh
# Runs the main program headless on a copy of the fat-analysis sample until the demo images'
# meat blocks have passed the lane, and prints the CL, fat and weight of each block as the
# trace-data feed carries them.
# Usage: TessaroFatRun.sh TESSARO SAMPLES WORKDIR
set -u
TESSARO=$1
SAMPLES=$2
WORK=$3
peer=$(cd "$(dirname "$0")/../../.." && pwd)/tessaro/pipe/tests/trace_feed_peer.py
fail() { echo "FAIL: $*"; exit 1; }
expect() { grep -qF -- "$2" "$1" || fail "'$2' not in $1"; }

. "$(dirname "$0")/RunFolders.sh"
scratch_run "$WORK" "$SAMPLES"
cd "$WORK/config" || exit 1

# The trace-data feed, confined to the loopback address, captured by socat.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[Database]\r\nDatabaseConnection=1\r\nPort=%s\r\nListenAddress=127.0.0.1\r\n\r\n' "$port" |
    iconv -f UTF-8 -t UTF-16LE >> machine.ini
timeout 120 socat -u "TCP:127.0.0.1:$port,retry=1200,interval=0.1" "OPEN:$WORK/feed.bin,creat" &
feed=$!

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

# Until the feed carries eight blocks (at most 60 s), then SIGINT. The demo replays from the
# moment the core is made, while the acquisition goes on only once the window is up: the
# first block can be one already under way, cut by the start, as on a running belt; the
# last can be cut by the stop. The six between them are checked.
"$TESSARO" -CONSOLE 2> ../run.log &
run=$!
for i in $(seq 600); do
    [ "$(objects)" -ge 8 ] && break
    kill -0 $run 2> /dev/null || break
    sleep 0.1
done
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
# Every block measured as the generator made it (CL 65, 78, 85, 72, 94 and 81 %), the fat its
# rest, a weight of a few hundred grams in kg; the blocks outside 70 to 90 CL rejected (bank -2),
# the others passed (-1).
python3 - ../values.txt <<'PY' || fail "implausible values"
import sys
lines = open(sys.argv[1]).read().splitlines()
if len(lines) < 8:
    sys.exit("%d object records" % len(lines))
lines = lines[1:-1]
made_as = (65, 78, 85, 72, 94, 81)
# The demo images come round in order; the feed may begin with any of them (on a loaded
# machine the first ones can pass before the feed has its reader).
first = float(lines[0].split("CL=")[1].split()[0])
start = min(range(6), key=lambda k: abs(made_as[k] - first))
for i, line in enumerate(lines):
    made = made_as[(start + i) % 6]
    words = line.split()
    bank = int(words[4].split("=")[1])
    v = {w.split("=")[0]: (float(w.split("=")[1]), u) for w, u in zip(words[5::2], words[6::2])}
    cl, fat, weight = v["CL"][0], v["Fat"][0], v["Weight"][0]
    if not (abs(cl - made) < 1.5 and abs(fat - (100 - cl)) < 1e-3 and 0.2 <= weight <= 2
            and v["CL"][1] == "%" and v["Fat"][1] == "%" and v["Weight"][1] == "kg"
            and bank == (-1 if 70 <= cl <= 90 else -2)):
        sys.exit("implausible (made as CL %d): %s" % (made, line))
PY
echo "PASS"
