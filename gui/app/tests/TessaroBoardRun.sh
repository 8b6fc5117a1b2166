#!/bin/sh
# The README's run on the simulated board: the Tavo3 driver started as scripts/tavo3-sim does
# (a running conveyor that carries products), then the main program on a fresh copy of the
# sample as scripts/run runs it, for a bounded time. It finds the board, normalizes (dark lines
# with the X-rays off, bright ones with them on) and cuts and inspects the products' images.
# Usage: TessaroBoardRun.sh TESSARO SAMPLES WORKDIR BUILD
set -u
TESSARO=$1
SAMPLES=$2
WORK=$3
BUILD=$4
REPO=$(cd "$(dirname "$0")/../../.." && pwd)
run=""
fail() {
    echo "FAIL: $*"
    [ -n "$run" ] && { kill -KILL "$run" 2> /dev/null; wait "$run"; }
    exit 1
}
expect() { grep -qF -- "$2" "$1" || fail "'$2' not in $1"; }

. "$(dirname "$0")/RunFolders.sh"
scratch_run "$WORK" "$SAMPLES"
# The driver serves its devices only from a private folder, and its sockets need a short path.
TESSARO_RUNTIME_DIR=$(mktemp -d /tmp/board-run-XXXXXX) || exit 1
export TESSARO_RUNTIME_DIR
# The simulated board goes whatever happens (it is this test's: its own runtime folder), then
# the folder that holds its process id.
trap 'BUILD_DIR=$BUILD sh "$REPO/scripts/tavo3-sim" stop > /dev/null 2>&1; rm -rf "$TESSARO_RUNTIME_DIR"' EXIT
BUILD_DIR=$BUILD sh "$REPO/scripts/tavo3-sim" start belt=1,products=200/18/0.1 > "$WORK/sim.log" 2>&1 ||
    { cat "$WORK/sim.log"; fail "the simulated board did not start"; }
TESSARO=$(program_folder "$TESSARO" "$WORK/bin")
sh "$REPO/scripts/fresh-gui-ini" "$SAMPLES" "$WORK/bin" || fail "no gui.ini"
cd "$WORK/config" || exit 1
ODBCSYSINI=$(sh "$REPO/scripts/sample-odbc" .) || fail "no sample database"
export ODBCSYSINI

# Closed by SIGINT as scripts/run closes it, once it has shown what is awaited below (each
# wait at most 180 s). Start-up, the normalization's three seconds of dark and of bright lines
# and the first products take about 20 s on an idle machine.
# The log exists before the program starts: the background job opens it only when it runs.
: > ../run.log
"$TESSARO" -CONSOLE 2>> ../run.log &
run=$!
# until_logged TEXT COUNT WHAT: until COUNT lines hold TEXT (at most 180 s from now); a
# failed normalization or missing X-rays end the wait at once.
until_logged() {
    i=0
    while [ $i -lt 1800 ] && [ "$(grep -cF -- "$1" ../run.log)" -lt "$2" ]; do
        kill -0 $run 2> /dev/null || break
        grep -qF -e "Normalization: Offset failed" -e "Normalization: FullScale failed" \
            -e "Normalization: CalcNormalizationParameter failed" -e "No X-Rays detected" ../run.log && break
        sleep 0.1
        i=$((i + 1))
    done
    [ "$(grep -cF -- "$1" ../run.log)" -ge "$2" ] || {
        tail -n 40 ../run.log
        fail "timed out waiting for $3 ('$1' $2 times; logged $(grep -cF -- "$1" ../run.log))"
    }
}
until_logged "TAVO-Version: TAVO3 SIM" 1 "the board to be found"
until_logged "Normalization ok." 1 "the normalization to succeed"
until_logged "Runtime Tp " 3 "three images to be inspected"
kill -INT $run
i=0
while [ $i -lt 600 ] && kill -0 $run 2> /dev/null; do sleep 0.1; i=$((i + 1)); done
kill -0 $run 2> /dev/null && { tail -n 20 ../run.log; fail "still running 60 s after SIGINT"; }
wait $run
code=$?
run=""
[ $code -eq 0 ] || { tail -n 40 ../run.log; fail "exit code $code"; }
grep -q "Proceeding in Demo Mode" ../run.log && fail "the program ran in demo mode"
grep -h -e "ERROR: Normalization" -e "Normalization Failed" ../run.log && fail "a normalization step failed"
# The normalization the images were made with, stored beside the configuration: its dark
# field read with the X-rays off (the board's dark level, 1000 at pixel 1), its bright field
# with them on (tens of thousands above it).
dark=$(sed -n 's/^Dark1=//p' Normalize.ini | tr -d '\r')
bright=$(sed -n 's/^Bright1=//p' Normalize.ini | tr -d '\r')
awk -v d="${dark:-0}" -v b="${bright:-0}" 'BEGIN { exit !(d > 900 && d < 1100 && b > d + 30000) }' ||
    fail "pixel 1's fields in Normalize.ini: dark '$dark', bright '$bright'"
expect ../run.log "...Normalization end."
# Images cut from the products and judged by the current setup's graph.
expect ../run.log "NOTE: ContainerAcquisition(1): WindowSize = "
expect ../run.log "Peak Check: Count = "
expect ../run.log "Tessaro: shut down."
echo "PASS"
