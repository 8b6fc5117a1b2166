#!/bin/sh
# The user levels of a real installation, run after run: a fresh start closes the levels above
# the first and says so; "--set-password" opens one; a gui.ini damaged by one stray byte, or
# cut at an odd byte, is reported, keeps every level above the first closed and is left byte
# for byte as it was, also by "--set-password"; and
# the README's run command starts each run from the sample's gui.ini, not the last run's.
# The damaged file's balloon is looked for on the screen: run it under run-under-xvfb.
# Usage: TessaroUsersRun.sh TESSARO SAMPLES WORKDIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
SAMPLES=$2
WORK=$3
fail() { echo "FAIL: $*"; exit 1; }
. "$here/RunFolders.sh"
scratch_run "$WORK" "$SAMPLES"
TESSARO=$(program_folder "$1" "$WORK/bin")
GUI=$WORK/bin/gui.ini
cd "$WORK/config" || exit 1
ODBCSYSINI=$(sh "$here/../../../scripts/sample-odbc" "$WORK/config") || fail "no sample database"
export ODBCSYSINI

# One start, until the user levels are logged (right after the machine's UUID; at most 60 s),
# closed by SIGINT; its log in $1. With $2, the screen (the run is under an X server) once the
# balloon of a damaged gui.ini shows on it, grabbed into the picture $2. The balloon comes with
# the main frame, which a loaded machine may take many seconds to show: at most 90 s.
start() {
    "$TESSARO" -CONSOLE 2> "$1" &
    run=$!
    for i in $(seq 600); do
        grep -q "Machine UUID: " "$1" && break
        kill -0 $run 2> /dev/null || break
        sleep 0.1
    done
    sleep 1
    if [ -n "${2:-}" ]; then
        end=$(($(date +%s) + 90))
        while [ "$(date +%s)" -lt "$end" ]; do
            import -silent -window root -depth 8 "ppm:$2" 2> /dev/null
            python3 "$here/DamagedBalloon.py" "$2" > /dev/null && break
            sleep 0.3
        done
    fi
    kill -INT $run
    wait $run || { tail -20 "$1"; fail "exit code of the run of $1"; }
}
closed() { grep -F "NOTE: User levels closed until a password is set" "$1"; }

# A fresh installation: no gui.ini beside the program.
start ../fresh.log
[ "$(closed ../fresh.log)" != "" ] || fail "the closed levels are not logged"
closed ../fresh.log | grep -qF "'Production Technician' (UL_PT), 'Member of QS' (UL_QS), 'Service Technician' (UL_SERVICE)" ||
    fail "not every level above the first is closed: $(closed ../fresh.log)"

# The service level's password at installation: only the other two stay closed.
printf 'mw82\n' | "$TESSARO" --set-password 3 2> ../set.log || fail "--set-password: $(cat ../set.log)"
grep -q "pbkdf2-sha256" "$GUI" && fail "gui.ini is UTF-16, a plain grep should not see it"
iconv -f UTF-16LE -t UTF-8 "$GUI" | grep -q "UL_SERVICE_PW=pbkdf2-sha256\\$" || fail "no digest stored"
iconv -f UTF-16LE -t UTF-8 "$GUI" | grep -q "mw82" && fail "the password is stored in the clear"
printf '\n' | "$TESSARO" --set-password 2 2> /dev/null && fail "an empty password was taken"
printf 'x\n' | "$TESSARO" --set-password 7 2> /dev/null && fail "level 7 was taken"
start ../set.log
closed ../set.log | grep -qF ": 'Production Technician' (UL_PT), 'Member of QS' (UL_QS)" ||
    fail "after --set-password 3: $(closed ../set.log)"
closed ../set.log | grep -q UL_SERVICE && fail "level 3 is still closed"

# One stray byte before the file's byte order mark.
{ printf 'x'; cat "$GUI"; } > ../damaged.ini
cp ../damaged.ini "$GUI"
start ../damaged.log ../damaged.ppm
grep -qF "ERROR: User levels: '" ../damaged.log || fail "the damaged gui.ini is not reported"
python3 "$here/DamagedBalloon.py" ../damaged.ppm || fail "no balloon over the status bar"
grep -qF "stay closed" ../damaged.log || fail "the levels are not said to stay closed"
printf 'new\n' | "$TESSARO" --set-password 1 2> /dev/null && fail "--set-password wrote a damaged file"
cmp -s ../damaged.ini "$GUI" || fail "the damaged gui.ini was written over"

# The whole file cut at an odd byte: half its last character is gone.
tail -c +2 ../damaged.ini | head -c -1 > ../cut.ini
[ $(($(wc -c < ../cut.ini) % 2)) -eq 1 ] || fail "the cut file is not odd"
cp ../cut.ini "$GUI"
start ../cut.log
grep -qF "ERROR: User levels: '" ../cut.log || fail "the cut gui.ini is not reported"
printf 'new\n' | "$TESSARO" --set-password 3 2> ../cut-set.log && fail "--set-password wrote a cut file"
cmp -s ../cut.ini "$GUI" || fail "the cut gui.ini was written over"

# Two runs of the run command in a row: each starts with the sample's gui.ini.
for n in 1 2; do
    sh "$here/../../../scripts/fresh-gui-ini" "$SAMPLES" "$WORK/bin" || fail "fresh-gui-ini"
    cmp -s "$SAMPLES/gui.ini" "$GUI" || fail "run $n: not the sample's gui.ini"
    [ -e "$WORK/bin/access.ini" ] && fail "run $n: the last run's access.ini is still there"
    start ../run$n.log
    closed ../run$n.log && fail "run $n: the sample's passwords were not there"
    printf 'changed\n' | "$TESSARO" --set-password 1 2> /dev/null || fail "run $n: --set-password"
done
echo "user levels: fresh, set, damaged and two runs checked"
