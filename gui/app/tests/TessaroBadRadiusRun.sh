#!/bin/sh
# The sample's "Peak Product" with a morph-peak radius far outside its range (a typo in the
# node file): the program refuses it when the graph loads, the lane runs on with every image
# rejected as not inspected (the graph never judges one) and the memory stays flat.
# Usage: TessaroBadRadiusRun.sh TESSARO SAMPLES WORKDIR
set -u
TESSARO=$1
SAMPLES=$2
WORK=$3
fail() { echo "FAIL: $*"; exit 1; }

. "$(dirname "$0")/RunFolders.sh"
scratch_run "$WORK" "$SAMPLES"
cd "$WORK/config" || exit 1
ODBCSYSINI=$(sh "$(dirname "$0")/../../../scripts/sample-odbc" "$WORK/config") || fail "no sample database"
export ODBCSYSINI
node=Lane0/Setup3/MorphPeak.ini
iconv -f UTF-16LE -t UTF-8 "$node" | sed 's/^Radius=.*/Radius=536870912/' | iconv -f UTF-8 -t UTF-16LE > "$node.new"
mv "$node.new" "$node"
iconv -f UTF-16LE -t UTF-8 "$node" | grep -q "^Radius=536870912" || fail "radius not set"

"$TESSARO" -CONSOLE 2> ../run.log &
run=$!
images() { grep -c "Runtime Tp [0-9]* Processor Pipe: " ../run.log; }
rss() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' /proc/$run/status; }
# The memory once the lane has run a few images, and after many more (at most 90 s).
first=""
for i in $(seq 900); do
    kill -0 $run 2> /dev/null || fail "the program ended: $(tail -n 5 ../run.log)"
    n=$(images)
    [ -z "$first" ] && [ "$n" -ge 10 ] && first=$(rss)
    [ "$n" -ge 60 ] && break
    sleep 0.1
done
last=$(rss)
kill -INT $run
wait $run
code=$?
[ $code -eq 0 ] || { tail -n 20 ../run.log; fail "exit code $code"; }
[ -n "$first" ] || fail "fewer than 10 images went through the lane"
[ "$(images)" -ge 60 ] || fail "the lane stopped after $(images) images"
# The value, named with its node and key, once: when the graph loaded.
line="ERROR: MorphPeak in Peak Product: [MorphPeak] Radius=536870912 lies outside 1 to 50; every image is rejected as not inspected until the file"
[ "$(grep -cF "$line" ../run.log)" -eq 1 ] || fail "no single refusal line: $(grep MorphPeak ../run.log)"
# The graph judged no image: the labelling behind the refused node never ran.
grep -q "LabelObjects in Peak Product (Peak Check): Number of objects" ../run.log &&
    fail "an image was judged with the refused radius"
# No row table of 2 GB, no growth per image (the sanitizer's quarantine is bounded below).
growth=$((last - first))
echo "VmRSS after 10 images: $first kB, after 60: $last kB"
[ "$growth" -lt 65536 ] || fail "memory grew by $growth kB"
echo "PASS"
