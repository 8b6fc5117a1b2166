# Sourced by the run tests.

# scratch_run WORK SAMPLES: a fresh work folder with its own runtime folder, a COM1 that leads
# nowhere and a copy of the samples as the configuration folder (WORK/config).
scratch_run() {
    rm -rf "$1"
    mkdir -p "$1/rt"
    export TESSARO_RUNTIME_DIR="$1/rt"
    printf 'COM1=%s\n' "$1/no-com1" > "$1/serialports"
    export TESSARO_SERIAL_PORTS="$1/serialports"
    cp -r "$2" "$1/config"
}

# program_folder TESSARO FOLDER gives the program a folder of its own
# (a hard link of the program file, or a copy, with links to the libraries and files beside it),
# so that the gui.ini it keeps there is this test's and no other run's. Prints the new path.
program_folder() {
    mkdir -p "$2"
    for f in "$(dirname "$1")"/*; do
        case $(basename "$f") in
        test_* | gui.ini | gui~.ini | gui+.ini | access.ini | access~.ini | access+.ini) ;;
        "$(basename "$1")") ln -f "$f" "$2/" 2> /dev/null || cp "$f" "$2/" ;;
        *) ln -sf "$f" "$2/" ;;
        esac
    done
    echo "$2/$(basename "$1")"
}

# feed_capture WORK SECONDS: the trace-data feed of the configuration WORK/config on a free
# loopback port (written into its machine.ini), captured by socat into WORK/feed.bin for at most
# SECONDS; socat's process id in $feed.
feed_capture() {
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    printf '[Database]\r\nDatabaseConnection=1\r\nPort=%s\r\nListenAddress=127.0.0.1\r\n\r\n' "$port" |
        iconv -f UTF-8 -t UTF-16LE >> "$1/config/machine.ini"
    timeout "$2" socat -u "TCP:127.0.0.1:$port,retry=1200,interval=0.1" "OPEN:$1/feed.bin,creat" &
    feed=$!
}

# crop REGION: a checksum of the screen's region (WxH+X+Y, as ImageMagick's import takes it).
crop() { import -silent -window root -crop "$1" -depth 8 ppm:- 2> /dev/null | md5sum; }
# tap_until_changes X Y REGION: taps and waits (at most 30 s, ended as soon as it shows) until the
# region shows something else; the caller's `fail` otherwise.
tap_until_changes() {
    before=$(crop "$3")
    xdotool mousemove "$1" "$2" click 1
    i=0
    while [ $i -lt 150 ] && [ "$(crop "$3")" = "$before" ]; do sleep 0.2; i=$((i + 1)); done
    [ $i -lt 150 ] || fail "no change in $3 after the tap at $1,$2"
}
