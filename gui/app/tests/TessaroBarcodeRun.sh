#!/bin/sh
# Runs the main program headless on a copy of the barcode sample until every demo image's
# barcode has picked its product, and checks that the image went through that product's graph.
# Usage: TessaroBarcodeRun.sh TESSARO SAMPLES WORKDIR
set -u
TESSARO=$1
SAMPLES=$2
WORK=$3
fail() { echo "FAIL: $*"; exit 1; }
expect() { grep -qF -- "$2" "$1" || fail "'$2' not in $1"; }

. "$(dirname "$0")/RunFolders.sh"
scratch_run "$WORK" "$SAMPLES"
cd "$WORK/config" || exit 1

# The decisions of the switch for the four demo images: a plain code, two codes that match
# the placeholder entry, and an unknown code that goes to the first product.
ROUTED0="BarcodeSwitchImpl: barcode PK-1001-S (1001) image routed to output 0"
ROUTED1="BarcodeSwitchImpl: barcode PK-2002-L (2XX2) image routed to output 1"
ROUTED2="BarcodeSwitchImpl: barcode PK-2992-L (2XX2) image routed to output 1"
UNKNOWN="WARNING: BarcodeSwitchImpl: '9999' - unknown barcode"
seen() {
    for line in "$ROUTED0" "$ROUTED1" "$ROUTED2" "$UNKNOWN"; do
        grep -qF -- "$line" ../run.log || return 1
    done
}

# Until each image has been switched (at most 60 s), then SIGINT.
"$TESSARO" -CONSOLE 2> ../run.log &
run=$!
for i in $(seq 600); do
    seen && break
    kill -0 $run 2> /dev/null || break
    sleep 0.1
done
kill -INT $run
wait $run
code=$?
[ $code -eq 0 ] || { cat ../run.log; fail "exit code $code"; }
expect ../run.log "Proceeding in Demo Mode"
expect ../run.log "Lane position: [0 - 320["
expect ../run.log "Tessaro: shut down."
for line in "$ROUTED0" "$ROUTED1" "$ROUTED2" "$UNKNOWN"; do
    expect ../run.log "$line"
done
# Each product's own graph judged the images routed to it.
expect ../run.log "LabelObjects in Small Pack (Small Pack Count): Number of objects: 1"
expect ../run.log "LabelObjects in Large Pack (Large Pack Count): Number of objects: 1"
grep -F "WARNING: Product Switch returned invalid product index!" ../run.log &&
    fail "an image had no product"
# The switch's order: an image's decision comes before its product's labelling.
python3 - ../run.log <<'PY' || fail "an image was judged by another product"
import sys
want = None
for line in open(sys.argv[1], errors="replace"):
    if "image routed to output" in line:
        want = "Small Pack" if line.rstrip().endswith("output 0") else "Large Pack"
    elif "unknown barcode" in line:
        want = "Small Pack"
    elif "LabelObjects in " in line and want is not None:
        if ("LabelObjects in " + want + " ") not in line:
            sys.exit("after the decision for %s: %s" % (want, line.strip()))
        want = None
PY
echo "PASS"
