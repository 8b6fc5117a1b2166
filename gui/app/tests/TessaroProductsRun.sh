#!/bin/sh
# Runs the main program headless on a copy of the product line sample until every demo
# product has passed the lane twice over, and checks each verdict against the generator's
# list (verdicts.txt): off-centre products and those holding a dense foreign body are
# rejected, the others pass. kqftool must read every demo image.
# Usage: TessaroProductsRun.sh TESSARO KQFTOOL SAMPLES WORKDIR
set -u
TESSARO=$1
KQFTOOL=$2
SAMPLES=$3
WORK=$4
fail() { echo "FAIL: $*"; exit 1; }
counted="LabelObjects in Object Product (Object Check): Number of objects: "

for image in "$SAMPLES"/DemoAcq/*.kqf; do
    "$KQFTOOL" info "$image" > /dev/null || fail "kqftool cannot read $image"
done
products=$(grep -vc '^#' "$SAMPLES/verdicts.txt")

. "$(dirname "$0")/RunFolders.sh"
scratch_run "$WORK" "$SAMPLES"
cd "$WORK/config" || exit 1

# Until one product more than the list holds has been judged (at most 60 s), then SIGINT.
"$TESSARO" -CONSOLE 2> ../run.log &
run=$!
for i in $(seq 600); do
    [ "$(grep -cF -- "$counted" ../run.log)" -gt "$products" ] && break
    kill -0 $run 2> /dev/null || break
    sleep 0.1
done
kill -INT $run
wait $run
code=$?
[ $code -eq 0 ] || { cat ../run.log; fail "exit code $code"; }
grep -h -e "Out of memory" -e "not inspected" ../run.log && fail "a product was not inspected"

# Each product's lines: its count, then the analyser's reject when it rejects it.
python3 - ../run.log verdicts.txt "$counted" <<'PY' || fail "verdicts differ from the list"
import sys
log, listing, counted = sys.argv[1:4]
seen = []
for line in open(log, errors="replace"):
    if counted in line:
        seen.append("pass")
    elif "ObjectAnalyser(" in line and "rejecting" in line and seen:
        seen[-1] = "reject"
# The last product's reject may still be on its way.
seen = seen[:-1]
expected = [l.split()[-1] for l in open(listing) if l.strip() and not l.startswith("#")]
n = len(expected)
print("seen", seen)
# The demo images come round in order; the run may begin with any of them.
if len(seen) < n or not any(seen[:n] == expected[k:] + expected[:k] for k in range(n)):
    sys.exit("seen %s, listed %s" % (seen, expected))
PY
echo "PASS"
