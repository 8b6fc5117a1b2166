#!/bin/sh
# Runs the main program at user level 1 on a copy of the sample configuration under a real X
# server (start it
# under run-under-xvfb) and grabs the screen every 200 ms with ImageMagick's import, as an
# operator would watch it; TessaroScreen.py then checks the pictures.
# Usage: TessaroScreen.sh TESSARO SAMPLES WORKDIR [--rejects]
set -u
TESSARO=$1
SAMPLES=$2
WORK=$3
CHECKS=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$WORK"
mkdir -p "$WORK/rt" "$WORK/shots"
export TESSARO_RUNTIME_DIR="$WORK/rt"
printf 'COM1=%s\n' "$WORK/no-com1" > "$WORK/serialports"
export TESSARO_SERIAL_PORTS="$WORK/serialports"
cp -r "$SAMPLES" "$WORK/config"
cd "$WORK/config" || exit 1

"$TESSARO" -CONSOLE -UL_PT 2> ../run.log &
run=$!
n=0
seen=0
after=0
# Until several images have passed the lane after start-up (at most 90 s), and seven pictures
# more: on a loaded machine the screen shows the lane's images later than the log, and the
# clock and the counters need 1.4 s to show that they move.
while [ $n -lt 450 ]; do
    kill -0 $run 2> /dev/null || break
    import -silent -window root -depth 8 "ppm:../shots/$(printf %04d $n).ppm" 2> /dev/null
    n=$((n + 1))
    seen=$(grep -c "Runtime Tp .* Processor Pipe: " ../run.log)
    if [ "$seen" -ge 6 ]; then
        after=$((after + 1))
        [ $after -gt 7 ] && break
    fi
    sleep 0.2
done

# The operator's taps on the panel strip, each awaited on what the screen or the log shows.
crop() { import -silent -window root -crop "$1" -depth 8 txt:- 2> /dev/null | md5sum; }
until_changes() {  # region[, its picture before]; at most 10 s
    before=${2:-$(crop "$1")}
    i=0
    while [ $i -lt 100 ] && [ "$(crop "$1")" = "$before" ]; do sleep 0.1; i=$((i + 1)); done
}
until_logged() {  # pattern, count; at most 20 s
    i=0
    while [ $i -lt 200 ] && [ "$(grep -c "$1" ../run.log)" -lt "$2" ]; do
        sleep 0.1
        i=$((i + 1))
    done
}
# The region once two grabs in a row agree (never a half-painted picture).
settled() {
    a=$(crop "$1")
    b=$(crop "$1")
    i=0
    while [ $i -lt 50 ] && [ "$a" != "$b" ]; do
        a=$b
        b=$(crop "$1")
        i=$((i + 1))
    done
    echo "$b"
}
tap() { xdotool mousemove "$1" "$2" click 1; }
# Taps and waits until the region shows something else.
tap_until_changes() { before=$(crop "$3") && tap "$1" "$2" && until_changes "$3" "$before"; }
CAPTION=230x20+778+10
CLOCK=150x49+527+719
LCD=216x45+786+120
VIEWAREA=700x300+50+250
TAPS=../taps.log
: > $TAPS
if kill -0 $run 2> /dev/null; then
    tap_until_changes 890 742 $CAPTION     # "Menu..."
    tap_until_changes 890 265 $CAPTION     # "Machine..."
    tap 890 167 && until_logged "'Stop Acquisition' clicked" 1
    # Images already cut may still pass the lane for a moment.
    until_changes $CLOCK
    stopped=$(settled $LCD)
    # The lane's view once stopped: "Acquisition off" over the picture.
    settled $VIEWAREA > /dev/null
    import -silent -window root -depth 8 ppm:../stopped.ppm 2> /dev/null
    until_changes $CLOCK && until_changes $CLOCK
    [ "$(settled $LCD)" = "$stopped" ] || echo "counters moved while stopped" >> $TAPS
    tap 890 167 # a second Stop does nothing
    images=$(grep -c "Runtime Tp .* Processor Pipe: " ../run.log)
    tap 890 118 && until_logged "'Start Acquisition' clicked" 1
    until_logged "Runtime Tp .* Processor Pipe: " $((images + 2))
    until_changes $LCD "$stopped"
    [ "$(settled $LCD)" != "$stopped" ] || echo "counters stand after Start" >> $TAPS
    tap 890 70 && until_logged "'Normalize' clicked" 1
    [ "$(grep -c "'Stop Acquisition' clicked" ../run.log)" -eq 1 ] ||
        echo "Stop while stopped was not ignored" >> $TAPS
    grep -q "'Normalize' clicked" ../run.log || echo "Normalize not logged" >> $TAPS
fi

kill -INT $run
wait $run
code=$?
[ $code -eq 0 ] || { tail -20 ../run.log; echo "FAIL: exit code $code"; exit 1; }
[ -s $TAPS ] && { cat $TAPS | sed 's/^/FAIL: /'; exit 1; }
python3 "$here/TessaroScreen.py" ../shots $CHECKS
