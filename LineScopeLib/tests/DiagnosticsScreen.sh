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
tap() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-1}"; }
logged "Lane position:"
sleep 4
tap 890 742            # "Menu..."
tap 890 216            # "User Level..."
tap 890 215            # "Member of QS"
xdotool mousemove 405 450 click --repeat 10 --delay 100 1
tap 890 694            # "Login"
logged "Switched to user level"
tap 890 742            # "Back"
tap 890 742            # "Menu..."
tap 890 265            # "Machine..."
shot machine
tap 890 362 3          # "Peripheral Diagnostics..."
logged "Opening PeripheralDiagnostics"
tap 943 365            # the status "Update"
shot monitor
tap 500 18             # "Inputs, Outputs"
tap 332 388            # "Update" of the inputs
shot inout
tap 840 18             # "Rejects"
tap 27 118             # "Rejecter 3 ( Channel 3 )"
tap 27 164             # "Rejecter 5 ( Channel 5 )"
shot rejects
tap 962 721 3          # OK
logged "Closing PeripheralDiagnostics"
shot closed
kill $run
wait $run 2> /dev/null
echo "done"
