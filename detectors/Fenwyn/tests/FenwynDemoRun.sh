#!/bin/sh
# The demo as the README runs it, then with one bad input each: every failure names what is
# wrong (the file, the key, Q71_SDK, the line count).
#   FenwynDemoRun.sh FENWYN_DEMO SIMULATOR_FOLDER CAMERA_FILE WORKDIR
set -u
demo=$1 sdk=$2 camera=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
failed=0
expect() {  # what, expected exit code, text the output holds, command...
    what=$1 code=$2 text=$3
    shift 3
    "$@" >"$work/out" 2>&1
    got=$?
    if [ "$got" -eq "$code" ] && grep -qF -- "$text" "$work/out"; then
        echo "ok   $what"
    else
        echo "FAIL $what (exit $got, wanted $code and \"$text\"):"
        cat "$work/out"
        failed=1
    fi
}
expect "the demo configures the camera and prints four lines" 0 "fenwyn_config() success." \
    env Q71_SDK="$sdk" "$demo" "$camera" 4
grep -c '^line ' "$work/out" | grep -qx 4 || { echo "FAIL four lines"; failed=1; }
expect "without Q71_SDK the demo says so" 1 "Q71_SDK is not set" env -u Q71_SDK "$demo" "$camera" 4
expect "a missing file is named" 1 "cannot open the configuration file $work/none.txt" \
    env Q71_SDK="$sdk" "$demo" "$work/none.txt"
grep -v '^timeout' "$camera" >"$work/notimeout.txt"
expect "a missing key is named, and the file" 1 "Check config file for timeout." \
    env Q71_SDK="$sdk" "$demo" "$work/notimeout.txt"
grep -qF "configuration file $work/notimeout.txt" "$work/out" || { echo "FAIL the file named"; failed=1; }
for count in x 0 -3 4x 99999999999; do
    expect "the line count \"$count\" is refused" 2 "the line count must be a number" \
        env Q71_SDK="$sdk" "$demo" "$camera" "$count"
done
exit $failed
