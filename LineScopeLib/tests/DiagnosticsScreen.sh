#!/bin/sh
# The peripheral diagnostics sheet in the running program on the simulated board, as a
# service engineer opens it: level 2 login, "Menu...", "Machine...", "Peripheral
# Diagnostics...", the three I/O board tabs, "Rejecter 3" and "Rejecter 5", OK. Run under
# gui/testsupport/run-under-xvfb; the pictures go to WORK/shots.
# Usage: DiagnosticsScreen.sh REPO BUILD WORK
set -u
REPO=$1
BUILD=$2
WORK=$3
here=$REPO/gui/app/tests
. "$here/RunFolders.sh"
scratch_run "$WORK" "$REPO/samples/config"
mkdir -p "$WORK/shots"
chmod 700 "$WORK/rt"  # the driver serves its devices only from a private folder
trap 'BUILD_DIR=$BUILD sh "$REPO/scripts/tavo3-sim" stop > /dev/null 2>&1' EXIT
BUILD_DIR=$BUILD sh "$REPO/scripts/tavo3-sim" start > "$WORK/sim.log" 2>&1 || { cat "$WORK/sim.log"; exit 1; }
TESSARO=$(program_folder "$BUILD/bin/Tessaro" "$WORK/bin")
sh "$REPO/scripts/fresh-gui-ini" "$REPO/samples/config" "$WORK/bin" || exit 1
cd "$WORK/config" || exit 1
printf '7777777777\n' | "$TESSARO" --set-password 2 2> ../set-password.log || exit 1
crop() { import -silent -window root -crop "$1" -depth 8 ppm:- 2> /dev/null | md5sum; }
CAPTION=240x24+776+2  # the panel strip's caption
blank=$(crop $CAPTION)  # the screen before the program shows
"$TESSARO" -CONSOLE -UL_PT 2> ../run.log &
run=$!
mkdir -p "$BUILD/bin/gallery"
shot() {
    import -silent -window root -depth 8 "png:../shots/$1.png" 2> /dev/null
    cp "../shots/$1.png" "$BUILD/bin/gallery/diagnostics-x-$1.png"
}
logged() {  # pattern; at most 60 s
    i=0
    while [ $i -lt 600 ] && ! grep -q "$1" ../run.log; do sleep 0.1; i=$((i + 1)); done
    grep -q "$1" ../run.log || { echo "not logged: $1"; kill $run; exit 1; }
}
# The taps are awaited on what the screen shows, never for a fixed time: a loaded machine may
# answer a tap many seconds late. Each wait ends as soon as the change shows, 60 s at most.
gave_up() { echo "timed out waiting for $1"; kill $run; exit 1; }
until_changes() {  # region, its picture before, what it waits for
    i=0
    while [ $i -lt 600 ] && [ "$(crop "$1")" = "$2" ]; do sleep 0.1; i=$((i + 1)); done
    [ "$(crop "$1")" != "$2" ] || gave_up "$3"
}
settled() {  # region, what it waits for: three grabs 0.4 s apart agree
    a=$(crop "$1")
    sleep 0.4
    b=$(crop "$1")
    i=0
    while [ $i -lt 150 ]; do
        sleep 0.4
        c=$(crop "$1")
        [ "$a" = "$b" ] && [ "$b" = "$c" ] && return 0
        a=$b
        b=$c
        i=$((i + 1))
    done
    gave_up "$2 to stand still"
}
# tap X Y REGION WHAT: taps and waits until the region shows the change and stands still. The
# regions leave out the tapped button, whose look changes under the pointer before the tap is taken.
tap() {
    before=$(crop "$3")
    xdotool mousemove "$1" "$2" click 1
    until_changes "$3" "$before" "$4"
    settled "$3" "$4"
}
STRIP=240x500+776+40       # the panel strip below its caption, above Login and Cancel
KEYBOARD=760x280+0+440     # the on-screen keyboard
TABS=1000x28+0+0           # the diagnostics sheet's tabs (the main window's caption before)
STATUS=90x300+765+60       # the values of the status group
PAGE=480x350+0+40          # the left group of the sheet's page
INPUTS=120x300+170+60      # the values of the inputs
REJECTS=200x300+0+100      # the standard rejecters' boxes
logged "Lane position:"
i=0
while [ $i -lt 600 ] && [ "$(crop $CAPTION)" = "$blank" ]; do sleep 0.1; i=$((i + 1)); done
[ "$(crop $CAPTION)" != "$blank" ] || gave_up "the main panel"
settled $CAPTION "the main panel"
tap 890 742 $CAPTION "the menu"                       # "Menu..."
tap 890 216 $CAPTION "the user level panel"           # "User Level..."
tap 890 215 $KEYBOARD "the keyboard for the password" # "Member of QS"
before=$(crop $STRIP)
xdotool mousemove 405 450 click --repeat 10 --delay 100 1
until_changes $STRIP "$before" "the typed password"
settled $STRIP "the typed password"
tap 890 694 $CAPTION "the menu after the login"       # "Login"
logged "Switched to user level"
tap 890 742 $CAPTION "the main panel"                 # "Back"
tap 890 742 $CAPTION "the menu"                       # "Menu..."
tap 890 265 $CAPTION "the machine panel"              # "Machine..."
shot machine
tap 890 362 $TABS "the diagnostics sheet"             # "Peripheral Diagnostics..."
logged "Opening PeripheralDiagnostics"
tap 943 365 $STATUS "the updated status"              # the status "Update"
shot monitor
tap 500 18 $PAGE "the inputs and outputs"             # "Inputs, Outputs"
tap 332 388 $INPUTS "the updated inputs"              # "Update" of the inputs
shot inout
tap 840 18 $PAGE "the rejects"                        # "Rejects"
tap 27 118 $REJECTS "Rejecter 3 ticked"               # "Rejecter 3 ( Channel 3 )"
tap 27 164 $REJECTS "Rejecter 5 ticked"               # "Rejecter 5 ( Channel 5 )"
shot rejects
tap 962 721 $TABS "the main window"                   # OK
logged "Closing PeripheralDiagnostics"
shot closed
kill $run
wait $run 2> /dev/null
echo "done"
