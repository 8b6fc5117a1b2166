#!/bin/sh
# A machine.ini saved as UTF-8 (as an editor may leave it) is refused as a whole, left byte for
# byte as it is by the whole run, and the operator is told so: on the console, in the day's log
# file and in a balloon above the status bar. Run it under run-under-xvfb.
# Usage: TessaroIniRun.sh TESSARO SAMPLES WORKDIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
SAMPLES=$2
WORK=$3
fail() { printf 'FAIL: %s\n' "$*"; exit 1; }
. "$here/RunFolders.sh"
scratch_run "$WORK" "$SAMPLES"
TESSARO=$(program_folder "$1" "$WORK/bin")
sh "$here/../../../scripts/fresh-gui-ini" "$SAMPLES" "$WORK/bin" || fail "fresh-gui-ini"
cd "$WORK/config" || exit 1
ODBCSYSINI=$(sh "$here/../../../scripts/sample-odbc" "$WORK/config") || fail "no sample database"
export ODBCSYSINI

iconv -f UTF-16LE -t UTF-8 machine.ini | sed '1s/^\xEF\xBB\xBF//' > ../machine-utf8.ini || fail "iconv"
grep -q "^\[MachineIdentification\]" ../machine-utf8.ini || fail "not converted"
cp ../machine-utf8.ini machine.ini

# The shared file's path: lower-cased, in the system's backslash form.
line="ERROR: Ini-file '$(pwd | tr 'A-Z/' 'a-z\\')\\machine.ini' is left as it is (it is not UTF-16LE text with a byte order mark)"
"$TESSARO" -CONSOLE 2> ../run.log &
run=$!
# Until the program has started (its machine UUID, at most 60 s), then until the balloon shows
# (at most 90 s: a loaded machine may take long to show the frame).
for i in $(seq 600); do
    grep -q "Machine UUID: " ../run.log && break
    kill -0 $run 2> /dev/null || break
    sleep 0.1
done
end=$(($(date +%s) + 90))
seen=""
while [ "$(date +%s)" -lt "$end" ]; do
    import -silent -window root -depth 8 "ppm:../screen.ppm" 2> /dev/null
    python3 "$here/DamagedBalloon.py" ../screen.ppm > /dev/null && { seen=1; break; }
    kill -0 $run 2> /dev/null || break
    sleep 0.3
done
kill -INT $run
wait $run || { tail -20 ../run.log; fail "exit code of the run"; }

[ -n "$seen" ] || fail "no balloon over the status bar"
grep -qF "ERROR: No little endian unicode ini-file: " ../run.log || fail "the reader's own line is missing"
[ "$(grep -cF "$line" ../run.log)" -eq 1 ] ||
    fail "not told once on the console: $(grep -F "is left as it is" ../run.log)"
grep -F "$line" ../run.log | grep -qF "save it as UTF-16LE text with a byte order mark" ||
    fail "the line does not say what to do"
slog=log/$(date +%Y%m%d).slog
grep -qF "$line" "$slog" || fail "not told in $slog"
cmp -s ../machine-utf8.ini machine.ini || fail "machine.ini was written over"
ls machine~.ini machine+.ini 2> /dev/null && fail "intermediate files left beside machine.ini"
echo "UTF-8 machine.ini: left as it is, told on the console, in the log and on the screen"
