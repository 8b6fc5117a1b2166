#!/bin/sh
# The sample with NumImageInfos=2147483647 (a typo in Tessaro.ini): the start-up reserves no
# more records than the machine holds and says so in one line; the memory stays below 1 GB
# and a closing signal ends the program within seconds.
# Usage: TessaroPoolBoundRun.sh TESSARO SAMPLES WORKDIR
set -u
TESSARO=$1
SAMPLES=$2
WORK=$3
fail() { echo "FAIL: $*"; exit 1; }

. "$(dirname "$0")/RunFolders.sh"
scratch_run "$WORK" "$SAMPLES"
cd "$WORK/config" || exit 1
iconv -f UTF-16LE -t UTF-8 Tessaro.ini | sed 's/^NumImageInfos=.*/NumImageInfos=2147483647/' |
    iconv -f UTF-8 -t UTF-16LE > Tessaro.ini.new
mv Tessaro.ini.new Tessaro.ini
iconv -f UTF-16LE -t UTF-8 Tessaro.ini | grep -q "^NumImageInfos=2147483647" || fail "count not set"

"$TESSARO" -CONSOLE 2> ../run.log &
run=$!
line="ERROR: Tessaro: [Tessaro] NumImageInfos=2147483647 in '"
peak() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' /proc/$run/status; }
limit=1048576  # kB
# The refusal line (at most 60 s), the peak memory watched all the while.
refused=""
for i in $(seq 600); do
    kill -0 $run 2> /dev/null || fail "the program ended: $(tail -n 5 ../run.log)"
    p=$(peak)
    [ -n "$p" ] && [ "$p" -ge $limit ] && { kill -KILL $run; fail "memory reached $p kB"; }
    grep -qF "$line" ../run.log && { refused=yes; break; }
    sleep 0.1
done
[ -n "$refused" ] || { kill -KILL $run; fail "no refusal line within 60 s: $(tail -n 5 ../run.log)"; }
# A closing signal now, in the middle of the start-up or after it, ends the program (at most 60 s).
kill -TERM $run
for i in $(seq 600); do
    kill -0 $run 2> /dev/null || break
    p=$(peak)
    [ -n "$p" ] && [ "$p" -ge $limit ] && { kill -KILL $run; fail "memory reached $p kB"; }
    sleep 0.1
done
kill -0 $run 2> /dev/null && { kill -KILL $run; fail "the program did not end within 60 s of SIGTERM"; }
wait $run
code=$?
[ $code -eq 0 ] || { tail -n 20 ../run.log; fail "exit code $code"; }
[ "$(grep -cF "$line" ../run.log)" -ge 1 ] || fail "no refusal line"
grep -F "$line" ../run.log | head -n 1
echo "Peak memory while starting: ${p:-?} kB"
grep -q "^ImageInfos: *[0-9]* (images per object" ../run.log || fail "no ImageInfos reservation"
grep "^ImageInfos:" ../run.log | grep -q " 2147483647 " && fail "the whole count was reserved"
grep -q "Tessaro: closing (signal 15)" ../run.log || fail "the signal was not seen"
echo "PASS"
