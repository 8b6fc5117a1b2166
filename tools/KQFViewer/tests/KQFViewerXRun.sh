#!/bin/sh
# The program itself on an X server: a kqftool ramp opens from the command line and the
# screen's pixels follow the ramp through the display transfer.
#   KQFViewerXRun.sh KQFVIEWER KQFTOOL WORKDIR
set -eu
viewer=$1 tool=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work"
"$tool" make "$work/ramp.kqf" 400 120 --objects 0 --noise 0
display=""
for n in $(seq 140 180); do
  if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then display=:$n; break; fi
done
[ -n "$display" ] || { echo "no free display"; exit 1; }
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xpid=$!
vpid=""
cleanup() { [ -n "$vpid" ] && kill "$vpid" 2>/dev/null; kill "$xpid" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT
export DISPLAY=$display
unset QT_QPA_PLATFORM
export TESSARO_PROFILE_DIR="$work/profile"
export TESSARO_KQFVIEWER_SOCKET="$work/viewer.socket"
sleep 1
"$viewer" "$work/ramp.kqf" >"$work/viewer.log" 2>&1 &
vpid=$!
found=""
for i in $(seq 1 100); do
  if xdotool search --name "^KQFViewer" >/dev/null 2>&1; then found=1; break; fi
  sleep 0.2
done
[ -n "$found" ] || { echo "no window"; cat "$work/viewer.log"; exit 1; }
sleep 2
import -display "$display" -window root -depth 8 "$work/screen.ppm"
import -display "$display" -window root "$work/kqfviewer_x_ramp.png"
if [ -n "${TESSARO_GALLERY:-}" ]; then mkdir -p "$TESSARO_GALLERY" && cp "$work/kqfviewer_x_ramp.png" "$TESSARO_GALLERY/"; fi
python3 "$here/ramp_check.py" "$work/screen.ppm"
# A second start hands its file to the first and ends; so does one without a file.
cp "$work/ramp.kqf" "$work/b.kqf"
timeout 20 "$viewer" "$work/b.kqf" || { echo "the second start did not end at once"; exit 1; }
timeout 20 "$viewer" || { echo "a start without a file did not end at once"; exit 1; }
kill -0 "$vpid" || { echo "the first viewer ended"; exit 1; }
