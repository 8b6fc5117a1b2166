#!/bin/sh
# Runs the main program briefly on a copy of the sample configuration, the way the README's
# run command does, and checks its start-up, its command line and its shut-down.
# Usage: TessaroRun.sh TESSARO SAMPLES WORKDIR
set -u
TESSARO=$1
SAMPLES=$2
WORK=$3
first=""
fail() { echo "FAIL: $*"; [ -n "$first" ] && kill -KILL "$first"; exit 1; }
expect() { grep -qF -- "$2" "$1" || fail "'$2' not in $1"; }

# COM1 of the power-down unit leads nowhere: the start-up reports it and goes on.
. "$(dirname "$0")/RunFolders.sh"
scratch_run "$WORK" "$SAMPLES"
cd "$WORK/config" || exit 1
# The lane's blend processor finds its customer database as the run command gives it.
ODBCSYSINI=$(sh "$(dirname "$0")/../../../scripts/sample-odbc" "$WORK/config") || fail "no sample database"
export ODBCSYSINI

# The trace-data feed is switched on for this run, confined to the loopback address; socat
# takes the stream into a file, as the plant's trace database would read it.
peer=$(dirname "$0")/../../../tessaro/pipe/tests/trace_feed_peer.py
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[Database]\r\nDatabaseConnection=1\r\nPort=%s\r\nListenAddress=127.0.0.1\r\n\r\n' "$port" |
    iconv -f UTF-8 -t UTF-16LE >> machine.ini
timeout 120 socat -u "TCP:127.0.0.1:$port,retry=1200,interval=0.1" "OPEN:$WORK/feed.bin,creat" &
feed=$!

# A run until the demo images have passed the lane (at most 60 s), closed by SIGINT.
"$TESSARO" -CONSOLE /UL_SERVICE ignored.kqf /MetaDataAsText 2> ../run.log &
run=$!
for i in $(seq 600); do
    grep -q "Runtime Tp 2 Processor Pipe: " ../run.log && break
    kill -0 $run 2> /dev/null || break
    sleep 0.1
done
kill -INT $run
wait $run
code=$?
[ $code -eq 0 ] || { cat ../run.log; fail "exit code $code"; }
for line in "Proceeding in Demo Mode" "ERROR: DOV: Error opening COM-Port for DOV" "Lane position: [0 - 320[" \
    "Allocating resources:" "Tessaro: closing (signal 2)." \
    "Resource statistics:" "Tessaro: shut down."; do
    expect ../run.log "$line"
done
# The day's log file: the system report at its head, the start banner, the lines behind time
# prefixes and, after SIGINT, the end banner.
slog=log/$(date +%Y%m%d).slog
[ -s "$slog" ] || fail "no log file $slog"
expect "$slog" "OS is 64-bit"
expect "$slog" "Start of Tessaro"
expect "$slog" "Processor: "
expect "$slog" "Machine Type: Veska A (Demo)"
expect "$slog" "End of Tessaro"
# The computer's identity comes first, in order, then the machine's.
order=$(grep -n -e "^Processor: " -e "^Disk C: .* MiB free of .* MiB" -e "^Machine UUID: " \
    -e "^Machine Type: Veska A (Demo)" ../run.log | cut -d: -f2 | tr '\n' ,)
[ "$order" = "Processor,Disk C,Machine UUID,Machine Type," ] || fail "identity lines: $order"
# The parameter documentation lands in the configuration folder; start-up went on.
[ -s Metadata4.0.0.txt ] || fail "no Metadata4.0.0.txt in the configuration folder"
# The demo acquisition's images went through the lane.
expect ../run.log "NOTE: ContainerAcquisition(1): WindowSize = "
expect ../run.log "Runtime Tp 1 Processor Pipe: "
# The current setup's graph marks small dense spots, labels and counts them: the demo
# images hold none.
expect ../run.log "LabelObjects in Peak Product (Peak Check): Number of objects: 0"
expect ../run.log "Peak Check: Count = 0.000000"
# The lane's blend processor reached the sample's customer database and left the system's
# ODBC files alone.
expect ../run.log "NOTE: BraktonDBConnector: Database connection localhost/SQLEXPRESS established."
expect odbc/odbc.ini "[Tessaro_Brakton_DB]"
# The feed: the configuration records, then object records of the counted images, each with
# the machine's UUID, decoded by an independent reader that checks every record's length.
wait $feed
python3 "$peer" file "$WORK/feed.bin" > ../feed.txt || fail "feed stream: $(tail -n 3 ../feed.txt)"
uuid=$(sed -n 's/^Machine UUID: //p' ../run.log | head -n 1 | tr -d '\r')
[ -n "$uuid" ] || fail "no machine UUID line"
for kind in DT_MACHINE DT_LANE DT_PRODUCT DT_OBJECT; do
    grep -q "^$kind " ../feed.txt || fail "no $kind record in the feed: $(cut -d' ' -f1 ../feed.txt | sort | uniq -c)"
done
first_object=$(grep -n "^DT_OBJECT " ../feed.txt | head -n 1 | cut -d: -f1)
last_config=$(grep -n -e "^DT_MACHINE " -e "^DT_LANE " -e "^DT_PRODUCT " ../feed.txt | tail -n 1 | cut -d: -f1)
[ "$last_config" -lt "$first_object" ] || fail "an object record before the configuration"
grep "^DT_OBJECT " ../feed.txt | grep -qv "uuid=$uuid" && fail "an object record without the UUID $uuid"
objects=$(grep -c "^DT_OBJECT " ../feed.txt)
images=$(grep -c "Runtime Tp [0-9]* Processor Pipe: " ../run.log)
[ "$objects" -le "$images" ] || fail "$objects object records for $images images"

# Every pool record is back: the statistics' "used" is the most in use at once, a pool
# destroyed with records out says so.
stats=$(sed -n '/Resource statistics:/,$p' ../run.log | grep "used:")
[ "$(echo "$stats" | wc -l)" -ge 11 ] || fail "pool lines: $stats"
grep -q "objects in use\|Destroying RefCntObject" ../run.log &&
    fail "records still in use: $(grep "objects in use\|Destroying RefCntObject" ../run.log)"

# The UPS queue file is replayed at start and deleted; the UPS pipe hears a notifier.
printf '\r\n[UPS]\r\nQueueFile=%s\r\n' "$WORK/UpsQueue" | iconv -f UTF-8 -t UTF-16LE >> Tessaro.ini
printf '1\n10\n' > "$WORK/UpsQueue"

# A repository file of another program whose table has our name, not our columns: logged on
# the console, used for nothing, left byte for byte across the whole run.
rm -rf _repository && mkdir _repository
python3 -c "
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
con.execute('CREATE TABLE productruns (id INTEGER PRIMARY KEY, customer TEXT, amount INTEGER)')
con.execute(\"INSERT INTO productruns VALUES (1, 'Meier', 7)\")
con.commit()" _repository/repository.edb || fail "no foreign repository file"
cp _repository/repository.edb ../foreign.edb

# SIGTERM closes it the same way; a second start meanwhile leaves the first running.
"$TESSARO" -console 2> ../first.log &
first=$!
# Started once the queue file has been replayed (at most 60 s).
for i in $(seq 600); do
    grep -q "NOTE: UPS: Battery discharged!" ../first.log && break
    sleep 0.1
done
if command -v socat > /dev/null; then
    printf '\007\000' | socat -u - "UNIX-CONNECT:$WORK/rt/NorvoUpsPipe" || fail "no UPS pipe"
    # Awaited in the log (at most 60 s): a loaded machine may take its time to read the pipe.
    for i in $(seq 600); do
        grep -qF "NOTE: UPS: Smart boost!" ../first.log && break
        sleep 0.1
    done
    expect ../first.log "NOTE: UPS: Smart boost!"
fi
[ -e "$WORK/UpsQueue" ] && fail "UPS queue file left"
expect ../first.log "NOTE: UPS: Replace battery!"
expect ../first.log "NOTE: UPS: Battery discharged!"
"$TESSARO" -CONSOLE 2> ../second.log
[ $? -ne 0 ] || fail "second instance ran"
expect ../second.log "Tessaro™ is already running!"
kill -0 $first || fail "first instance ended"
kill -TERM $first
wait $first
code=$?
[ $code -eq 0 ] || fail "SIGTERM exit code $code"
expect ../first.log "Tessaro: closing (signal 15)."
expect ../first.log "Tessaro: shut down."
expect ../first.log "Repository not used: "
cmp -s _repository/repository.edb ../foreign.edb || fail "the foreign repository file was changed"
[ "$(ls _repository)" = "repository.edb" ] || fail "files beside the foreign repository: $(ls _repository)"
# The runs at levels 3 and 0 find every text and picture they ask for.
grep -h "Resource not found" ../run.log ../first.log && fail "unknown resource ids"

# The balloon list: TeX only, exit 0 at once, in the configuration folder.
"$TESSARO" -dump_balloon_list_tex 2> ../dump.log
[ $? -eq 0 ] || fail "balloon dump exit code"
ls Tessaro*_BalloonMessages.tex > /dev/null 2>&1 || fail "no TeX balloon list"
ls Tessaro*_BalloonMessages.csv > /dev/null 2>&1 && fail "CSV written too"
expect Tessaro*_BalloonMessages.tex "Balloon Number & Priority & Message"
"$TESSARO" /DUMP_BALLOON_LIST 2> ../dump.log
expect Tessaro*_BalloonMessages.csv "13;45;Out of Memory"
expect Tessaro*_BalloonMessages.csv "58;134;MultiSidedEdgeFilter configuration problem:  Invalid number of filter-pixels!"
expect Tessaro*_BalloonMessages.csv "26;83;No machine hardware detected! Proceeding in Demo Mode."
# A closing signal in the middle of the start-up (right after the identity lines, before the
# core and the panels): the program starts, then closes in order, within a minute.
"$TESSARO" -CONSOLE 2> ../early.log &
early=$!
for i in $(seq 600); do
    grep -q "Machine UUID: " ../early.log && break
    kill -0 $early 2> /dev/null || break
    sleep 0.1
done
kill -TERM $early
for i in $(seq 600); do
    kill -0 $early 2> /dev/null || break
    sleep 0.1
done
kill -0 $early 2> /dev/null && { kill -KILL $early; tail -20 ../early.log; fail "a signal during the start-up left the program running"; }
wait $early
code=$?
[ $code -eq 0 ] || { tail -20 ../early.log; fail "exit code $code after a signal during the start-up"; }
expect ../early.log "Tessaro: closing (signal 15)."
expect ../early.log "Tessaro: shut down."
echo "PASS"
