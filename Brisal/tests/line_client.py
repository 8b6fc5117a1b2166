#!/usr/bin/env python3
"""Reads line records from the detector's data port with struct, as a host would.

Usage: line_client.py PORT COUNT [IDLE_SECONDS [PAUSE_AFTER PAUSE_SECONDS [FIRST_SECONDS]]]
Prints one line per record: "header-hex number length v0 v1 ...", then "END <bytes after
the last record>" once COUNT records came, the port closed or nothing came for IDLE_SECONDS
(default 20). With PAUSE_AFTER, stops reading for PAUSE_SECONDS after that many records (a
host that falls behind; its receive buffer is kept small). FIRST_SECONDS, when given, is the
wait for the first record instead of IDLE_SECONDS (a loaded machine is slow to start)."""
import socket
import struct
import sys
import time

port, count = int(sys.argv[1]), int(sys.argv[2])
idle = float(sys.argv[3]) if len(sys.argv) > 3 else 20
pause_after = int(sys.argv[4]) if len(sys.argv) > 4 else -1
pause = float(sys.argv[5]) if len(sys.argv) > 5 else 0
first = float(sys.argv[6]) if len(sys.argv) > 6 else idle
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.settimeout(first)
s.connect(("127.0.0.1", port))
print("CONNECTED", flush=True)
data = b""


def need(n):
    global data
    while len(data) < n:
        chunk = s.recv(65536)
        if not chunk:
            return False
        data += chunk
        s.settimeout(idle)
    return True


got = 0
try:
    while got < count:
        if got == pause_after:
            time.sleep(pause)
            pause_after = -1
        if not need(6):
            break
        sync0, sync1, number, length = struct.unpack("<BBHH", data[:6])
        if (sync0, sync1) != (0x55, 0xAA):
            print("BADSYNC", data[:6].hex())
            break
        if not need(6 + 2 * length):
            break
        values = struct.unpack("<%dH" % length, data[6:6 + 2 * length])
        print(data[:6].hex(), number, length, *values)
        data = data[6 + 2 * length:]
        got += 1
except (socket.timeout, ConnectionError) as e:
    print("STOPPED", type(e).__name__)
print("END", len(data))
