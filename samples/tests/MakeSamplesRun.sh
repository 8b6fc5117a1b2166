#!/bin/sh
# The sample generators run by scripts/make-samples in a scratch copy of the source tree's
# samples and scripts give back the tracked files byte for byte, and the script says what it
# wrote.
#   MakeSamplesRun.sh SOURCE MAKE_SAMPLES WORKDIR
set -eu
src=$1 generator=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cp -r "$src/samples" "$src/scripts" "$work/"
MAKE_SAMPLES=$generator "$work/scripts/make-samples" >"$work/make-samples.log" 2>&1 ||
    { cat "$work/make-samples.log"; echo "FAIL: make-samples failed"; exit 1; }
cat "$work/make-samples.log"
for folder in config fat barcode jar products; do
    grep -q "^make-samples: wrote samples/$folder ([0-9]* files)$" "$work/make-samples.log" ||
        { echo "FAIL: no line for samples/$folder"; exit 1; }
done
# Every file of the source's samples, the images with their headers' time, unchanged.
diff -r "$src/samples" "$work/samples" || { echo "FAIL: the regenerated samples differ"; exit 1; }
echo "PASS"
