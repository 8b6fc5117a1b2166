#!/bin/sh
# The program itself on an X server: a kqftool ramp opens from the command line and the
# screen's pixels follow the ramp through the display transfer; a zoom drag, a second start,
# a login at level 2, Ctrl+C read back from the clipboard, a rubber band with its statistics
# window, a contaminant click and the rulers; then the menu bar and the bars' layout across a
# restart; last, framed by a window manager, the stored place, a wrong password and a damaged
# file (KQFViewerWmRun.py).
#   KQFViewerXRun.sh KQFVIEWER KQFTOOL WORKDIR
set -eu
viewer=$1 tool=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work"
"$tool" make "$work/ramp.kqf" 400 120 --objects 0 --noise 0
# A display number the server picks itself (another server may take a free-looking one first),
# and no reset when the last client goes: the viewer's restarts would find the server resetting.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1440x800x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xpid=$!
vpid=""
cleanup() { [ -n "$vpid" ] && kill "$vpid" 2>/dev/null; kill "$xpid" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT
number=""
read -r number <"$work/display" || true
[ -n "$number" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
display=:$number
export DISPLAY=$display
unset QT_QPA_PLATFORM
# No session bus to start on this display (see run-under-xvfb).
: "${DBUS_SESSION_BUS_ADDRESS:=unix:path=$work/no-session-bus}"
export DBUS_SESSION_BUS_ADDRESS
export TESSARO_PROFILE_DIR="$work/profile"
export TESSARO_KQFVIEWER_SOCKET="$work/viewer.socket"
# The level-2 password, as the installation sets it.
printf 'level2pass\n' | "$viewer" --set-password 2
sleep 1
# A wait for what the screen shows: `start_wait` and then `while waiting; do ... done` polls
# until the loop breaks or 60 s have passed (a loaded machine paints late).
start_wait() { wait_until=$(($(date +%s) + 60)); }
waiting() { [ "$(date +%s)" -lt "$wait_until" ]; }
"$viewer" "$work/ramp.kqf" >"$work/viewer.log" 2>&1 &
vpid=$!
found=""
start_wait
while waiting; do
  if xdotool search --name "^KQFViewer" >/dev/null 2>&1; then found=1; break; fi
  sleep 0.2
done
[ -n "$found" ] || { echo "timed out waiting for the viewer's window"; cat "$work/viewer.log"; exit 1; }
# Grabs the screen until the ramp check passes on it (a loaded machine paints late), 60 s at
# most, and keeps that picture (or the last) in the gallery: ramp_shot NAME GALLERY-NAME [WIDTH].
ramp_shot() {
  shown=1
  for i in $(seq 1 200); do
    import -display "$display" -window root -depth 8 "$work/$1.ppm"
    python3 "$here/ramp_check.py" "$work/$1.ppm" ${3:-} >"$work/$1.txt" && { shown=0; break; }
    sleep 0.3
  done
  convert "$work/$1.ppm" "$work/$2.png"
  if [ -n "${TESSARO_GALLERY:-}" ]; then mkdir -p "$TESSARO_GALLERY" && cp "$work/$2.png" "$TESSARO_GALLERY/"; fi
  cat "$work/$1.txt"
  return $shown
}
ramp_shot screen kqfviewer_x_ramp
# The first picture may come before the frame's bars and the document's window have their
# places (a drag aimed at the ramp then takes the window's caption): the ramp's place is the
# one that two grabs in a row find.
for i in $(seq 1 100); do
  sleep 0.3
  import -display "$display" -window root -depth 8 "$work/again.ppm"
  python3 "$here/ramp_check.py" "$work/again.ppm" >"$work/again.txt" || continue
  cmp -s "$work/again.txt" "$work/screen.txt" && break
  mv "$work/again.ppm" "$work/screen.ppm"
  mv "$work/again.txt" "$work/screen.txt"
done
cp "$work/screen.txt" "$work/ramp.txt"
# The tool bar lies under the menu bar (18 pixels), its buttons after the gripper, each as wide
# as its text: their middles from the first picture, the Nth button's at the Nth place.
middles=$(python3 "$here/ramp_check.py" "$work/screen.ppm" --buttons 24) || { echo "no tool bar buttons"; exit 1; }
echo "tool bar buttons at $middles"
# button N: a click on the Nth button (from 0).
button() { xdotool mousemove --window "$wid" "$(echo $middles | cut -d' ' -f$(($1 + 1)))" 34 click 1; sleep 0.5; }
# Zoom drag as a person does it: the toolbar button, then 60 pixels down with the button held
# zoom in twice (every 26 pixels), so the 400-pixel ramp is 560 wide.
wid=$(xdotool search --name "^KQFViewer" | head -1)
xdotool mousemove --window "$wid" "$(echo $middles | cut -d' ' -f7)" 34 click 1
sleep 0.5
row=$(sed -n 's/^ramp at row \([0-9]*\), x \([0-9]*\)\..*/\1/p' "$work/ramp.txt")
col=$(sed -n 's/^ramp at row \([0-9]*\), x \([0-9]*\)\..*/\2/p' "$work/ramp.txt")
xdotool mousemove $((col + 20)) $((row + 10)) mousedown 1
for i in $(seq 1 60); do xdotool mousemove_relative 0 1; done
xdotool mouseup 1
ramp_shot zoomed kqfviewer_x_zoomdrag 560
# A second start hands its file to the first and ends; so does one without a file.
cp "$work/ramp.kqf" "$work/b.kqf"
timeout 20 "$viewer" "$work/b.kqf" || { echo "the second start did not end at once"; exit 1; }
timeout 20 "$viewer" || { echo "a start without a file did not end at once"; exit 1; }
kill -0 "$vpid" || { echo "the first viewer ended"; exit 1; }

# Grabs the screen until it holds at least MIN pixels of the colour (a loaded machine paints
# late), 60 s at most: shot NAME R G B MIN.
shot() {
  start_wait
  while waiting; do
    import -display "$display" -window root -depth 8 "$work/$1.ppm"
    python3 "$here/ramp_check.py" "$work/$1.ppm" --colour "$2" "$3" "$4" "$5" >"$work/$1.txt" && break
    sleep 0.3
  done
  cat "$work/$1.txt"
  python3 "$here/ramp_check.py" "$work/$1.ppm" --colour "$2" "$3" "$4" "$5" >/dev/null ||
    { echo "$1: timed out waiting for $5 pixels of RGB($2,$3,$4)"; return 1; }
}
# Level 2 through the login dialog as a person types it (without a window manager the keys
# go to the window under the pointer).
# A loaded machine may miss the first click: the button is tapped again after 5 s.
dlg=""
for try in 1 2 3; do
  button 16
  for i in $(seq 1 25); do dlg=$(xdotool search --name "^Login$" | head -1) && [ -n "$dlg" ] && break; sleep 0.2; done
  [ -n "$dlg" ] && break
done
[ -n "$dlg" ] || { echo "no login dialog"; exit 1; }
xdotool mousemove --window "$dlg" 150 21 click 1
xdotool type --delay 20 level2pass
xdotool key Return
sleep 0.5
# Ctrl+C over the image puts the shown picture (at zoom 1) on the desktop's clipboard, where
# another program reads it as PNG.
# A loaded machine may lose the key while the login dialog goes: it is sent again.
i=0
start_wait
while waiting; do
  i=$((i + 1))
  [ $((i % 8)) -eq 1 ] && xdotool mousemove $((col + 30)) $((row + 20)) key ctrl+c
  timeout 10 xclip -selection clipboard -o -t image/png >"$work/copy.png" 2>/dev/null &&
    convert "$work/copy.png" "$work/copy.ppm" 2>/dev/null &&
    python3 "$here/ramp_check.py" "$work/copy.ppm" --copy 400 120 >"$work/copy.txt" && break
  sleep 0.3
done
[ -f "$work/copy.ppm" ] || { echo "timed out waiting for a PNG on the clipboard"; exit 1; }
python3 "$here/ramp_check.py" "$work/copy.ppm" --copy 400 120 || { echo "timed out waiting for the ramp on the clipboard"; exit 1; }
# ROI mode and a rubber band over the ramp: the statistics window shows (its yellow).
button 12
xdotool mousemove $((col + 30)) $((row + 20)) mousedown 1
for i in $(seq 1 10); do xdotool mousemove_relative 10 5; done
xdotool mouseup 1
shot region 255 255 174 20000
# Contaminant mode (level 2 enables it) and a click on the image: a cross in the first
# group's colour, the group framed and named under the pointer.
button 14
xdotool mousemove $((col + 300)) $((row + 60)) click 1
xdotool mousemove_relative 1 1
shot contaminant 255 128 255 30
import -display "$display" -window root "$work/kqfviewer_x_region_contaminant.png"
if [ -n "${TESSARO_GALLERY:-}" ]; then cp "$work/kqfviewer_x_region_contaminant.png" "$TESSARO_GALLERY/"; fi
# Zoom 1 and "Profiles": rulers above and left of the image (labels 100 and 200 at their
# ticks) and the row and column profiles outside them.
button 5
button 15
start_wait
while waiting; do
  import -display "$display" -window root -depth 8 "$work/rulers.ppm"
  python3 "$here/ramp_check.py" "$work/rulers.ppm" --ruler >"$work/rulers.txt" && break
  sleep 0.3
done
cat "$work/rulers.txt"
python3 "$here/ramp_check.py" "$work/rulers.ppm" --ruler >/dev/null || { echo "timed out waiting for the rulers"; exit 1; }
import -display "$display" -window root "$work/kqfviewer_x_rulers.png"
if [ -n "${TESSARO_GALLERY:-}" ]; then cp "$work/kqfviewer_x_rulers.png" "$TESSARO_GALLERY/"; fi
# The image's window has a caption: a double click on it maximizes the window (the caption
# goes). "F&ull Screen" from the tab bar's menu then lays it over the whole screen: no strip
# of the client's grey stays where the status bar was; Escape leaves.
# grab NAME: the screen as PPM; gone NAME R G B: true when no pixel has that colour.
grab() { import -display "$display" -window root -depth 8 "$work/$1.ppm"; }
gone() { ! python3 "$here/ramp_check.py" "$work/$1.ppm" --colour "$2" "$3" "$4" 1 >/dev/null; }
grab caption
at=$(python3 "$here/ramp_check.py" "$work/caption.ppm" --find 10 36 106) || { echo "no active caption"; exit 1; }
cx=${at% *} cy=${at#* }
for try in 1 2 3; do
  xdotool mousemove $((cx + 60)) $((cy + 6)) click --repeat 2 --delay 80 1
  for i in $(seq 1 10); do grab maximized; gone maximized 10 36 106 && break; sleep 0.3; done
  gone maximized 10 36 106 && break
done
gone maximized 10 36 106 || { echo "a double click on the caption did not maximize the window"; exit 1; }
echo "maximized: no caption left"
# The tab bar's row: the first tab's icon (its dark blue frame).
tab=$(python3 "$here/ramp_check.py" "$work/maximized.ppm" --find 30 60 140) || { echo "no tab icon"; exit 1; }
tx=${tab% *} ty=${tab#* }
for try in 1 2 3; do
  xdotool mousemove 900 $((ty + 6)) click 3
  sleep 0.5
  xdotool key u
  for i in $(seq 1 10); do
    grab full
    xdotool search --name "^Full Screen$" >/dev/null 2>&1 && python3 "$here/ramp_check.py" "$work/full.ppm" --none-below 186 186 186 40 >/dev/null &&
      break
    sleep 0.3
  done
  xdotool search --name "^Full Screen$" >/dev/null 2>&1 && break
done
xdotool search --name "^Full Screen$" >/dev/null 2>&1 || { echo "no full screen from the tab bar's menu"; exit 1; }
python3 "$here/ramp_check.py" "$work/full.ppm" --none-below 186 186 186 40 ||
  { echo "full screen left the client's grey showing"; exit 1; }
echo "full screen: the window covers the client to the screen's bottom"
import -display "$display" -window root "$work/kqfviewer_x_full_screen.png"
if [ -n "${TESSARO_GALLERY:-}" ]; then cp "$work/kqfviewer_x_full_screen.png" "$TESSARO_GALLERY/"; fi
# Escape leaves full screen; the window stays maximized, and a file handed over by a later
# start opens maximized too (no caption comes).
xdotool key Escape
start_wait
while waiting; do xdotool search --name "^Full Screen$" >/dev/null 2>&1 || break; sleep 0.2; done
xdotool search --name "^Full Screen$" >/dev/null 2>&1 && { echo "Escape did not leave full screen"; exit 1; }
cp "$work/ramp.kqf" "$work/c.kqf"
timeout 20 "$viewer" "$work/c.kqf" || { echo "the third start did not end at once"; exit 1; }
# Its tab comes: three tab icons (their dark blue frames, 52 pixels each).
start_wait
while waiting; do
  grab third
  python3 "$here/ramp_check.py" "$work/third.ppm" --colour 30 60 140 156 >/dev/null &&
    python3 "$here/ramp_check.py" "$work/third.ppm" >/dev/null && break
  sleep 0.3
done
python3 "$here/ramp_check.py" "$work/third.ppm" --colour 30 60 140 156 || { echo "no third tab"; exit 1; }
gone third 10 36 106 || { echo "the next file did not open maximized"; exit 1; }
python3 "$here/ramp_check.py" "$work/third.ppm"
# "Print Pre&view" from the tab's menu: the page, white on grey, in a window of its own;
# Escape closes it.
pv=""
for try in 1 2 3; do
  xdotool mousemove $((tx + 30)) $((ty + 6)) click 3
  sleep 0.5
  xdotool key v
  for i in $(seq 1 25); do pv=$(xdotool search --name "Print Preview$" | head -1) && [ -n "$pv" ] && break; sleep 0.2; done
  [ -n "$pv" ] && break
done
[ -n "$pv" ] || { echo "no print preview"; exit 1; }
start_wait
while waiting; do
  grab preview
  python3 "$here/ramp_check.py" "$work/preview.ppm" --colour 128 128 128 20000 >/dev/null &&
    python3 "$here/ramp_check.py" "$work/preview.ppm" --colour 255 255 255 20000 >/dev/null && break
  sleep 0.3
done
python3 "$here/ramp_check.py" "$work/preview.ppm" --colour 128 128 128 20000 || { echo "no grey around the page"; exit 1; }
python3 "$here/ramp_check.py" "$work/preview.ppm" --colour 255 255 255 20000 || { echo "no white page"; exit 1; }
import -display "$display" -window root "$work/kqfviewer_x_print_preview.png"
if [ -n "${TESSARO_GALLERY:-}" ]; then cp "$work/kqfviewer_x_print_preview.png" "$TESSARO_GALLERY/"; fi
# (Without a window manager the new window takes the keys once clicked.)
for try in 1 2 3; do
  xdotool mousemove 200 400 click 1 key Escape
  for i in $(seq 1 25); do xdotool search --name "Print Preview$" >/dev/null 2>&1 || break; sleep 0.2; done
  xdotool search --name "Print Preview$" >/dev/null 2>&1 || break
done
xdotool search --name "Print Preview$" >/dev/null 2>&1 && { echo "Escape did not close the preview"; exit 1; }
echo "print preview shown and closed"

# The menu bar and the bars' layout as a person meets them: a fresh viewer; the palette bar
# dragged by its gripper from the right edge to the left one (the ramp moves right by its
# width), View and then Toolbar (the ramp moves up by the tool bar's depth), File and then Exit;
# the next start shows the ramp where the last one left it.
kill "$vpid" 2>/dev/null; wait "$vpid" 2>/dev/null || true
start() {
  "$viewer" "$work/ramp.kqf" >>"$work/viewer.log" 2>&1 &
  vpid=$!
  for i in $(seq 1 300); do xdotool search --name "^KQFViewer" >/dev/null 2>&1 && break; sleep 0.2; done
}
# Waits until the ramp stands at the row and x (within 3 pixels): ramp_at NAME ROW X.
ramp_at() {
  start_wait
  while waiting; do
    # The top left of the screen holds the ramp: a smaller picture is read faster.
    import -display "$display" -window root -crop 700x260+0+0 -depth 8 "$work/$1.ppm"
    python3 "$here/ramp_check.py" "$work/$1.ppm" >"$work/$1.txt" || true
    r=$(sed -n 's/^ramp at row \([0-9]*\), x \([0-9]*\)\..*/\1/p' "$work/$1.txt")
    x=$(sed -n 's/^ramp at row \([0-9]*\), x \([0-9]*\)\..*/\2/p' "$work/$1.txt")
    if [ -n "$r" ] && [ $((r - $2)) -le 3 ] && [ $(($2 - r)) -le 3 ] && [ $((x - $3)) -le 3 ] && [ $(($3 - x)) -le 3 ]; then
      cat "$work/$1.txt"; return 0
    fi
    sleep 0.3
  done
  echo "$1: timed out waiting for the ramp at row $2, x $3:"; cat "$work/$1.txt"; return 1
}
start
# Once the tab bar is there (its tab's icon), the ramp has its place; the image window's
# caption shows before the tab bar does, so the place must also hold for three looks.
# A loaded machine may take long to start the viewer: up to 90 s.
same=0 last=
deadline=$(($(date +%s) + 90))
while [ "$(date +%s)" -lt "$deadline" ]; do
  import -display "$display" -window root -crop 700x260+0+0 -depth 8 "$work/fresh.ppm"
  if python3 "$here/ramp_check.py" "$work/fresh.ppm" --colour 30 60 140 40 >/dev/null &&
    python3 "$here/ramp_check.py" "$work/fresh.ppm" >"$work/fresh.txt"; then
    place=$(sed -n 's/^ramp at row \([0-9]*\), x \([0-9]*\)\..*/\1 \2/p' "$work/fresh.txt")
    if [ -n "$place" ] && [ "$place" = "$last" ]; then same=$((same + 1)); else same=0; fi
    last=$place
    [ $same -ge 2 ] && break
  fi
  sleep 0.3
done
[ -f "$work/fresh.txt" ] || { echo "no ramp with its tab bar within 90 s of the fresh start"; exit 1; }
row0=$(sed -n 's/^ramp at row \([0-9]*\), x \([0-9]*\)\..*/\1/p' "$work/fresh.txt")
x0=$(sed -n 's/^ramp at row \([0-9]*\), x \([0-9]*\)\..*/\2/p' "$work/fresh.txt")
[ -n "$row0" ] || { echo "no ramp after the fresh start"; cat "$work/fresh.txt"; exit 1; }
# The palette bar's gripper is the band at its top, right of the 1260-pixel view, level with
# the image window's caption (a sizing border and a caption, 27 pixels, above the ramp).
xdotool mousemove 1350 $((row0 + 4 - 27)) mousedown 1
for i in $(seq 1 20); do xdotool mousemove_relative -- -67 10; sleep 0.02; done
xdotool mousemove 10 400 mouseup 1
ramp_at docked "$row0" $((x0 + 220))
# View (the third title), Toolbar (its first item).
xdotool mousemove 96 8 click 1
sleep 0.5
xdotool mousemove 130 30 click 1
ramp_at menu $((row0 - 32)) $((x0 + 220))
import -display "$display" -window root "$work/kqfviewer_x_menu_bar.png"
if [ -n "${TESSARO_GALLERY:-}" ]; then cp "$work/kqfviewer_x_menu_bar.png" "$TESSARO_GALLERY/"; fi
# File (the first title), Exit (its last item, the recent files above it vary: reached with Up).
xdotool mousemove 20 8 click 1
sleep 0.5
xdotool key Up Return
start_wait
while waiting; do kill -0 "$vpid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$vpid" 2>/dev/null && { echo "timed out waiting for File, Exit to end the viewer"; exit 1; }
start
ramp_at restarted $((row0 - 32)) $((x0 + 220))
grep -q "^\[BarState-Summary\]" "$TESSARO_PROFILE_DIR/Norvotek/KQFViewer.ini" ||
  { echo "no BarState in the profile"; exit 1; }
# The right button on the tab: its menu with the tool bar pictures (the disks of Save and Save
# As are navy).
xdotool mousemove 50 35 click 3
start_wait
while waiting; do
  import -display "$display" -window root -crop 400x300+0+0 -depth 8 "$work/tabmenu.ppm"
  python3 "$here/ramp_check.py" "$work/tabmenu.ppm" --colour 0 0 128 40 >"$work/tabmenu.txt" && break
  sleep 0.3
done
cat "$work/tabmenu.txt"
python3 "$here/ramp_check.py" "$work/tabmenu.ppm" --colour 0 0 128 40 >/dev/null ||
  { echo "timed out waiting for the tab menu's pictures"; exit 1; }
import -display "$display" -window root "$work/kqfviewer_x_tab_menu.png"
if [ -n "${TESSARO_GALLERY:-}" ]; then cp "$work/kqfviewer_x_tab_menu.png" "$TESSARO_GALLERY/"; fi
xdotool key Escape

# Last, framed by a window manager (twm) as a desktop shows it: the stored place over two
# restarts, the login dialog after a wrong password, a damaged file's box.
kill "$vpid" 2>/dev/null; wait "$vpid" 2>/dev/null || true
vpid=""
python3 "$here/KQFViewerWmRun.py" "$viewer" "$work/wm" "${TESSARO_GALLERY:-$work/gallery}"
