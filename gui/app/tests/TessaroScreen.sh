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
. "$here/RunFolders.sh"
scratch_run "$WORK" "$SAMPLES"
mkdir -p "$WORK/shots"
# The program in a folder of its own, with the sample's user levels and passwords beside it.
TESSARO=$(program_folder "$TESSARO" "$WORK/bin")
sh "$here/../../../scripts/fresh-gui-ini" "$SAMPLES" "$WORK/bin" || exit 1
cd "$WORK/config" || exit 1
# Level 2's password as the installation sets it.
printf '7777777777\n' | "$TESSARO" --set-password 2 2> ../set-password.log ||
    { cat ../set-password.log; echo "FAIL: --set-password"; exit 1; }

"$TESSARO" -CONSOLE -UL_PT 2> ../run.log &
run=$!
n=0
seen=0
after=0
# Until several images have passed the lane after start-up (at most 90 s), and then until the
# pictures show what the checks look for (seven pictures at least, 40 at most): on a loaded
# machine the screen shows the lane's images later than the log, and the clock and the
# counters need 1.4 s to show that they move.
while [ $n -lt 450 ]; do
    kill -0 $run 2> /dev/null || break
    import -silent -window root -depth 8 "ppm:../shots/$(printf %04d $n).ppm" 2> /dev/null
    n=$((n + 1))
    seen=$(grep -c "Runtime Tp .* Processor Pipe: " ../run.log)
    if [ "$seen" -ge 6 ]; then
        after=$((after + 1))
        [ $after -gt 40 ] && break
        [ $((after % 8)) -eq 0 ] && python3 "$here/TessaroScreen.py" ../shots $CHECKS > /dev/null &&
            break
    fi
    sleep 0.2
done

# The operator's taps on the panel strip, each awaited on what the screen or the log shows.
# Binary pictures: ImageMagick's text form costs thirty times the processor time.
crop() { import -silent -window root -crop "$1" -depth 8 ppm:- 2> /dev/null | md5sum; }
# The waits are long for a loaded machine, which may answer a tap many seconds late; they end
# as soon as the awaited change shows.
until_changes() {  # region[, its picture before]; at most 300 looks (30 s and more)
    before=${2:-$(crop "$1")}
    i=0
    while [ $i -lt 300 ] && [ "$(crop "$1")" = "$before" ]; do sleep 0.1; i=$((i + 1)); done
}
until_logged() {  # pattern, count[, tenths of a second: 40 s unless given]
    i=0
    while [ $i -lt "${3:-400}" ] && [ "$(grep -c "$1" ../run.log)" -lt "$2" ]; do
        sleep 0.1
        i=$((i + 1))
    done
}
# The region once three grabs 0.4 s apart agree (never a half-painted picture: a loaded
# machine may leave a new window unpainted for a moment).
settled() {
    a=$(crop "$1")
    sleep 0.4
    b=$(crop "$1")
    same=0
    i=0
    while [ $i -lt 50 ] && [ $same -lt 1 ]; do
        sleep 0.4
        c=$(crop "$1")
        if [ "$a" = "$b" ] && [ "$b" = "$c" ]; then same=1; fi
        a=$b
        b=$c
        i=$((i + 1))
    done
    # A region that never stands still is a wrong region or a screen that flickers.
    [ $same -eq 1 ] || echo "the region $1 never stood still" >> $TAPS
    echo "$b"
}
# Until the region shows the picture it showed before (a panel come back), at most 300 looks.
until_is() {  # region, its picture, what it shows
    i=0
    while [ $i -lt 300 ] && [ "$(crop "$1")" != "$2" ]; do sleep 0.1; i=$((i + 1)); done
    [ "$(crop "$1")" = "$2" ] || echo "the screen never showed $3 again" >> $TAPS
}
tap() { xdotool mousemove "$1" "$2" click 1; }
# Taps until the state comes (a command that succeeds), again every 15 s while it has not: on
# a loaded machine a tap may come before the window takes input and be lost. At most 2 min;
# a state that never came is told with what was waited for.
tap_until() {  # x, y, what is waited for, command...
    tx=$1 ty=$2 what=$3
    shift 3
    t=0
    while [ $t -lt 8 ]; do
        tap "$tx" "$ty"
        k=0
        while [ $k -lt 150 ]; do
            "$@" && return 0
            sleep 0.1
            k=$((k + 1))
        done
        t=$((t + 1))
    done
    echo "tapped ($tx,$ty) for 2 min without $what" >> $TAPS
    return 1
}
logged() { [ "$(grep -c "$1" ../run.log)" -ge "$2" ]; }  # pattern, count
differs() { [ "$(crop "$1")" != "$2" ]; }                 # region, its picture before
# Taps until the region shows something else.
tap_until_changes() { before=$(crop "$3") && tap_until "$1" "$2" "a change of $3" differs "$3" "$before"; }
# Percent of the region's pixels that are green (the validation overlay) or yellow (the text
# of a latched button).
share() {
    import -silent -window root -crop "$2" -depth 8 ppm:- 2> /dev/null | python3 -c "
import sys
d = sys.stdin.buffer.read()
parts, pos = [], 0
while len(parts) < 4:
    while d[pos:pos + 1].isspace(): pos += 1
    end = pos
    while not d[end:end + 1].isspace(): end += 1
    parts.append(d[pos:end]); pos = end
w, h = int(parts[1]), int(parts[2])
px = d[pos + 1:pos + 1 + w * h * 3]
want = '$1'
n = 0
for i in range(0, len(px), 3):
    r, g, b = px[i], px[i + 1], px[i + 2]
    if want == 'green' and g > r + 60 and g > b + 60: n += 1
    if want == 'yellow' and r > 180 and g > 150 and b < 100: n += 1
    if want == 'tip' and r > 245 and g > 245 and 130 < b < 165: n += 1
    if want == 'white' and r == 255 and g == 255 and b == 255: n += 1
print(n if '${3:-}' == 'count' else n * 100 // max(1, w * h))"
}
CAPTION=230x20+778+10
PROMPT=440x30+290+25
VALIDATE_TEXT=100x26+787+268
LEVEL_LINE=200x26+780+202
LEVEL_LINES=200x56+780+202  # the second and third lines
CLOCK=150x49+527+719
LCD=216x45+786+120
VIEWAREA=700x300+50+250
# Inside the message box, clear of the lane's moving picture around it.
VIEW_CENTRE=230x120+290+300
VIEW_TOP=700x60+50+0
TOOLBAR=44x720+0+0
# The panel's buttons below its counters: the counters and the value rows below the buttons
# move with every product.
PANEL_STILL=256x125+768+255
# The keys, clear of the picture's last rows above them.
KEYBOARD=760x290+0+425
TAPS=../taps.log
: > $TAPS
HELD_TIP=260x110+42+595
if kill -0 $run 2> /dev/null; then
    # A finger held on the user-level button (its glyph in place of the caption): the caption
    # shows beside it on the tips' pale yellow; slid off before it lifts, the press is no click
    # (the login panel does not come).
    until_tip() {  # test, count; at most 60 s (a cold two-core run needed over 10)
        i=0
        while [ $i -lt 300 ] && ! [ "$(share tip $HELD_TIP count)" "$1" "$2" ]; do
            sleep 0.2
            i=$((i + 1))
        done
    }
    panel=$(settled $CAPTION)
    xdotool mousemove 22 648 mousedown 1
    until_tip -gt 300
    import -silent -window root -depth 8 ppm:../held-tip.ppm 2> /dev/null
    [ "$(share tip $HELD_TIP count)" -gt 300 ] || echo "no tip beside the held button" >> $TAPS
    xdotool mousemove 400 400 mouseup 1
    until_tip -eq 0
    [ "$(share tip $HELD_TIP count)" -eq 0 ] || echo "the tip stays after the lift" >> $TAPS
    [ "$(settled $CAPTION)" = "$panel" ] || echo "a press slid off its button clicked" >> $TAPS

    tap_until_changes 890 742 $CAPTION     # "Menu..."
    tap_until_changes 890 265 $CAPTION     # "Machine..."
    tap_until 890 167 "'Stop Acquisition' clicked" logged "'Stop Acquisition' clicked" 1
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
    tap_until 890 118 "'Start Acquisition' clicked" logged "'Start Acquisition' clicked" 1
    until_logged "Runtime Tp .* Processor Pipe: " $((images + 2))
    until_changes $LCD "$stopped"
    [ "$(settled $LCD)" != "$stopped" ] || echo "counters stand after Start" >> $TAPS
    tap_until 890 70 "'Normalize' clicked" logged "'Normalize' clicked" 1
    [ "$(grep -c "'Stop Acquisition' clicked" ../run.log)" -eq 1 ] ||
        echo "Stop while stopped was not ignored" >> $TAPS
    grep -q "'Normalize' clicked" ../run.log || echo "Normalize not logged" >> $TAPS

    # The info panel's "Log File...": the viewer starts with no signal blocked (the program
    # blocks its closing signals), and the second press ends it.
    tap_until_changes 890 742 $CAPTION     # "Back" to the menu
    tap_until_changes 890 314 $CAPTION     # "Info..."
    settled $CAPTION > /dev/null
    viewer_started() { viewer=$(pgrep -P $run -x TextViewer | head -n 1) && [ -n "$viewer" ]; }
    viewer=""
    tap_until 890 167 "a text viewer after 'Log File...'" viewer_started
    if [ -n "$viewer" ]; then
        # Read until clear: the viewer's main thread blocks every signal for a moment as it
        # starts each of its threads, while a mask it took over from the program would stay.
        i=0
        blocked=""
        while [ $i -lt 300 ]; do
            blocked=$(grep ^SigBlk /proc/$viewer/status 2> /dev/null)
            echo "$blocked" | grep -q "^SigBlk:[[:space:]]*0*$" && break
            sleep 0.1
            i=$((i + 1))
        done
        [ $i -lt 300 ] || echo "the viewer starts with blocked signals: $blocked" >> $TAPS
        viewer_ended() { ! [ -d /proc/$viewer ] || grep -q "^State:[[:space:]]*Z" /proc/$viewer/status 2> /dev/null; }
        # "Log File..." again: ends it
        tap_until 890 167 "the viewer's end after the second 'Log File...'" viewer_ended
    fi
    tap_until_changes 890 742 $CAPTION     # "Back" to the menu

    # Validation mode (from level 2, with the sample's password): the prompt comes at the top,
    # OK turns the counters green and latches "Validate"; a second touch ends it at once.
    # A login brings the menu back, with the tool bar of the new level: awaited on the screen,
    # which on a loaded machine may show the login panel long after the log tells of it.
    menu=$(settled $CAPTION)
    bar1=$(settled $TOOLBAR)
    tap_until_changes 890 216 $CAPTION     # "User Level..."
    settled $LEVEL_LINE > /dev/null
    tap_until_changes 890 215 $LEVEL_LINE  # the second line: "Member of QS"
    # A wrong password (three taps of the keyboard's "7"): the box takes the keyboard, its
    # button carries the focus mark (amber) and the tool bar gains none; Return answers it.
    settled $KEYBOARD > /dev/null
    import -silent -window root -depth 8 ppm:../login.ppm 2> /dev/null
    bar=$(share yellow $TOOLBAR count)
    xdotool mousemove 405 450 click --repeat 3 --delay 100 1
    tap_until_changes 890 694 $VIEW_CENTRE  # "Login": "Wrong Password!"
    settled $VIEW_CENTRE > /dev/null
    i=0
    while [ $i -lt 50 ] && [ "$(share yellow $VIEW_CENTRE count)" -le 20 ]; do
        sleep 0.2
        i=$((i + 1))
    done
    import -silent -window root -depth 8 ppm:../wrong-password.ppm 2> /dev/null
    [ "$(share yellow $VIEW_CENTRE count)" -gt 20 ] || echo "no focus mark on the box" >> $TAPS
    [ "$(share yellow $TOOLBAR count)" -le "$bar" ] || echo "focus mark on the tool bar" >> $TAPS
    before=$(crop $VIEW_CENTRE)
    xdotool key Return
    until_changes $VIEW_CENTRE "$before"
    [ "$(crop $VIEW_CENTRE)" != "$before" ] || echo "Return did not answer the box" >> $TAPS
    grep -q "Switched to user level" ../run.log && echo "a wrong password logged in" >> $TAPS
    # The password set at installation (ten sevens), tapped at ten taps a second, masked.
    settled $KEYBOARD > /dev/null
    xdotool mousemove 405 450 click --repeat 10 --delay 100 1
    tap 890 694 && until_logged "Switched to user level" 1 1200   # "Login"
    grep -q "Switched to user level 'Member of QS'" ../run.log ||
        echo "the login went elsewhere: $(grep "Switched to user level" ../run.log)" >> $TAPS
    until_is $CAPTION "$menu" "the menu after the login"
    until_changes $TOOLBAR "$bar1"
    settled $TOOLBAR > /dev/null
    import -silent -window root -depth 8 ppm:../level2.ppm 2> /dev/null
    tap_until_changes 890 742 $CAPTION     # "Back" to the main panel
    settled $PANEL_STILL > /dev/null
    import -silent -window root -depth 8 ppm:../main2.ppm 2> /dev/null
    tap_until_changes 840 282 $PROMPT      # "Validate"
    # "OK" once the prompt is there: the header band under the prompt's place changes with
    # every rejected product, so the change seen may not be the prompt's yet; the tap is
    # repeated until the log tells (a tap beside the prompt falls on the picture).
    i=0
    while [ $i -lt 8 ] && [ "$(grep -c "Validation enabled for product" ../run.log)" -lt 1 ]; do
        tap 535 366
        j=0
        while [ $j -lt 50 ] && [ "$(grep -c "Validation enabled for product" ../run.log)" -lt 1 ]; do
            sleep 0.1
            j=$((j + 1))
        done
        i=$((i + 1))
    done
    until_shows() {  # colour, region, test; at most 30 s
        i=0
        while [ $i -lt 150 ] && ! [ "$(share "$1" "$2")" "$3" "$4" ]; do
            sleep 0.2
            i=$((i + 1))
        done
        [ "$(share "$1" "$2")" "$3" "$4" ]
    }
    until_shows green $LCD -gt 50 || echo "counters not green in validation mode" >> $TAPS
    until_shows yellow $VALIDATE_TEXT -gt 0 || echo "Validate not latched in validation mode" >> $TAPS
    tap_until 840 282 "validation disabled" logged "Validation disabled for product" 1
    until_shows green $LCD -eq 0 || echo "counters stay green after validation" >> $TAPS

    # "Reject Statistic": the lane's statistics frame takes the image frame's slot, the tool
    # bar its statistics mode; "Report", then "Time Up" in the place of "Auto-Adjust"; a second
    # tap brings the image frame back. TessaroScreen.py checks the pictures.
    # The tool bar changes its mode after the frame, button by button: the "Save Image"
    # button's place and the whole bar are awaited before each grab.
    SAVE_IMAGE_BUTTON=36x36+4+334
    until_toolbar_changes() {
        i=0
        while [ $i -lt 150 ] && [ "$(crop $SAVE_IMAGE_BUTTON)" = "$1" ]; do sleep 0.2; i=$((i + 1)); done
        settled $TOOLBAR > /dev/null
    }
    bar=$(crop $SAVE_IMAGE_BUTTON)
    tap_until_changes 950 364 $VIEW_TOP    # "Reject Statistic"
    settled $VIEWAREA > /dev/null
    until_toolbar_changes "$bar"
    import -silent -window root -depth 8 ppm:../statistic.ppm 2> /dev/null
    tap_until_changes 208 15 $VIEWAREA     # the "Report" tab
    until_shows white 78x22+172+4 -gt 16 || echo "the Report tab is not selected" >> $TAPS
    settled $VIEWAREA > /dev/null
    import -silent -window root -depth 8 ppm:../report.ppm 2> /dev/null
    # The notice fades within a second and a half: the screen is grabbed until a picture shows
    # it (on a loaded machine the first grab after the tap may come when it has faded).
    # "Time Down" is enabled on the tool bar's own turn, which a loaded machine gives later:
    # awaited for a picture of its own.
    TIME_DOWN_BUTTON=36x36+4+48
    down=$(crop $TIME_DOWN_BUTTON)
    notice_grabbed() {
        import -silent -window root -depth 8 ppm:../timeup.ppm 2> /dev/null &&
            python3 "$here/TessaroScreen.py" --notice ../timeup.ppm
    }
    tap_until 22 22 "the notice of 'Time Up'" notice_grabbed
    until_changes $TIME_DOWN_BUTTON "$down"
    import -silent -window root -depth 8 ppm:../timedown.ppm 2> /dev/null
    bar=$(crop $SAVE_IMAGE_BUTTON)
    tap_until_changes 950 364 $VIEW_TOP    # "Reject Statistic" again
    until_toolbar_changes "$bar"  # the header band turns red over a rejected product
    import -silent -window root -depth 8 ppm:../image-again.ppm 2> /dev/null

    # The service level (the sample's password, typed on the keys): the desktop, with the main
    # tab's buttons as at level 2; there the statistics frame is a window with its caption, and
    # a right click into it opens "Time Frame" with "5 mins" checked.
    tap_until_changes 890 742 $CAPTION     # "Menu..."
    tap_until_changes 890 216 $CAPTION     # "User Level..."
    settled $LEVEL_LINE > /dev/null
    tap_until_changes 890 245 $LEVEL_LINES  # the third line: "Service Technician"
    xdotool type --delay 100 mw82
    # The login checks the typed password against the stored digests: on two loaded cores
    # under the sanitizers it took over 40 s once, so the logins get 120.
    tap 890 694 && until_logged "Switched to user level" 2 1200   # "Login"
    grep -q "Switched to user level 'Service Technician'" ../run.log ||
        echo "no login to the service level: $(grep "Switched to user level" ../run.log)" >> $TAPS
    until_is $CAPTION "$menu" "the menu after the service login"
    tap_until_changes 890 742 $CAPTION     # "Back" to the main panel
    settled $PANEL_STILL > /dev/null
    import -silent -window root -depth 8 ppm:../main3.ppm 2> /dev/null
    tap_until_changes 950 364 $VIEW_TOP    # "Reject Statistic"
    settled $VIEWAREA > /dev/null
    import -silent -window root -depth 8 ppm:../service.ppm 2> /dev/null
    before=$(crop $VIEWAREA)
    xdotool mousemove 300 300 click 3
    until_changes $VIEWAREA "$before"
    settled $VIEWAREA > /dev/null
    import -silent -window root -depth 8 ppm:../service-menu.ppm 2> /dev/null
    xdotool key Escape
fi

kill -INT $run
wait $run
code=$?
# The message box's template probe and the panels not in this program are no errors.
grep -E "Resource not found: dialog 3029|LoadDialogs: Failed to create" ../run.log >> $TAPS
[ $code -eq 0 ] || { tail -20 ../run.log; echo "FAIL: exit code $code"; exit 1; }
# A failed tap check shows what the program logged of the taps, to tell a missed tap from a
# wrong answer.
[ -s $TAPS ] && {
    cat $TAPS | sed 's/^/FAIL: /'
    grep -E "clicked|Validation|user level|ERROR" ../run.log | tail -30
    exit 1
}
python3 "$here/TessaroScreen.py" ../shots $CHECKS
