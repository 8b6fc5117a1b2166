#!/bin/sh
# Runs the main program headless on a copy of the jar sample until its six demo jars have
# passed the lane, and checks what the splinter check counted on each: one splinter on the
# bottom of the second and of the fifth jar, none on the others.
# Usage: TessaroJarRun.sh TESSARO SAMPLES WORKDIR
set -u
TESSARO=$1
SAMPLES=$2
WORK=$3
fail() { echo "FAIL: $*"; exit 1; }
expect() { grep -qF -- "$2" "$1" || fail "'$2' not in $1"; }
counted="LabelObjects in Jar Product (Splinter Check): Number of objects: "

. "$(dirname "$0")/RunFolders.sh"
scratch_run "$WORK" "$SAMPLES"
cd "$WORK/config" || exit 1

# Until eight jars have been counted (at most 60 s), then SIGINT. The demo replays from the
# moment the core is made, while the acquisition goes on only once the window is up: the
# first jar can be one already under way, cut by the start, as on a running belt; the last
# can be cut by the stop. The six between them are checked.
"$TESSARO" -CONSOLE 2> ../run.log &
run=$!
for i in $(seq 600); do
    [ "$(grep -cF -- "$counted" ../run.log)" -ge 8 ] && break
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
# No jar left uninspected, no filter short of memory.
grep -h -e "Out of memory" -e "not inspected" ../run.log && fail "a jar was not inspected"

grep -F -- "$counted" ../run.log | sed "s/.*$counted//" | sed -n 2,7p | tr -d '\r' > ../counts.txt
cat ../counts.txt
# The demo images come round in order; the run may begin with any of the six jars.
python3 - ../counts.txt <<'PY' || fail "splinters counted wrongly"
import sys
counts = [int(line.split()[0]) for line in open(sys.argv[1]) if line.strip()]
made_as = [0, 1, 0, 0, 1, 0]
if len(counts) < 6 or not any(counts == made_as[k:] + made_as[:k] for k in range(6)):
    sys.exit("counts %s, made as %s" % (counts, made_as))
PY
echo "PASS"
