#!/bin/sh
# Runs the main program on a copy of the sample configuration under a real X server (start it
# under run-under-xvfb) and grabs the screen every 200 ms with ImageMagick's import, as an
# operator would watch it; TessaroScreen.py then checks the pictures.
# Usage: TessaroScreen.sh TESSARO SAMPLES WORKDIR
set -u
TESSARO=$1
SAMPLES=$2
WORK=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$WORK"
mkdir -p "$WORK/rt" "$WORK/shots"
export TESSARO_RUNTIME_DIR="$WORK/rt"
printf 'COM1=%s\n' "$WORK/no-com1" > "$WORK/serialports"
export TESSARO_SERIAL_PORTS="$WORK/serialports"
cp -r "$SAMPLES" "$WORK/config"
cd "$WORK/config" || exit 1

"$TESSARO" -CONSOLE 2> ../run.log &
run=$!
n=0
seen=0
after=0
# Until several images have passed the lane after start-up (at most 90 s), and five pictures
# more: on a loaded machine the screen shows the lane's images later than the log.
while [ $n -lt 450 ]; do
    kill -0 $run 2> /dev/null || break
    import -silent -window root -depth 8 "ppm:../shots/$(printf %04d $n).ppm" 2> /dev/null
    n=$((n + 1))
    seen=$(grep -c "Runtime Tp .* Processor Pipe: " ../run.log)
    if [ "$seen" -ge 6 ]; then
        after=$((after + 1))
        [ $after -gt 5 ] && break
    fi
    sleep 0.2
done
kill -INT $run
wait $run
code=$?
[ $code -eq 0 ] || { tail -20 ../run.log; echo "FAIL: exit code $code"; exit 1; }
python3 "$here/TessaroScreen.py" ../shots
