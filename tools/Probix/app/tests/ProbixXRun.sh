#!/bin/sh
# Probix's X run (ProbixScreen.py: its windows at the screen's corner, no window manager), then
# on the same X server Probix framed by a window manager (ProbixWmRun.py). Both run; either
# failing fails the whole.
#
#     ProbixXRun.sh PROBIX DETMODULE_SIM WORKDIR GALLERY USBBOARD_SERVE
here=$(dirname "$0")
status=0
/usr/bin/python3 "$here/ProbixScreen.py" "$@" || status=$?
/usr/bin/python3 "$here/ProbixWmRun.py" "$1" "$2" "$3/wm" "$4" || status=$?
exit "$status"
