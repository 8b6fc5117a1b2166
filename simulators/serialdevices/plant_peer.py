#!/usr/bin/python3
"""A plant system on the far end of a serial line: sends what the test asks, logs replies.

Usage: plant_peer.py (--port PATH | --tcp PORT) [--raw] --requests FILE --log FILE --ready FILE

The requests file is read again whenever it grows; each new line is hex bytes to send, or
"vanish" to close the port at once and end (a peer gone mid-frame). With --tcp the peer is a
client of 127.0.0.1:PORT instead, and "reconnect" drops the connection and opens a new one. Every reply frame
(bytes up to and including ETX 0x03) is appended to the log as one line of hex bytes; with
--raw every chunk read is one line, whatever it holds (a device that gets single bytes).
"""
import argparse
import os
import socket

import serial


class TcpClient:
    """The few calls of serial.Serial the loop uses, on a TCP connection."""

    def __init__(self, port):
        self.port = port
        self.connect()

    def connect(self):
        self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.sock.settimeout(0.02)

    def write(self, data):
        self.sock.sendall(data)

    def flush(self):
        pass

    def read(self, size):
        try:
            return self.sock.recv(size)
        except socket.timeout:
            return b""

    def close(self):
        self.sock.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port")
    ap.add_argument("--tcp", type=int)
    ap.add_argument("--raw", action="store_true")
    ap.add_argument("--requests", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--ready", required=True)
    args = ap.parse_args()
    if args.tcp:
        port = TcpClient(args.tcp)
    else:
        port = serial.Serial(args.port, 9600, timeout=0.02)
    with open(args.ready, "w", encoding="utf-8") as f:
        f.write("ready\n")
    done = 0
    pending = b""
    while True:
        try:
            size = os.path.getsize(args.requests)
        except OSError:
            size = 0
        if size > done:
            with open(args.requests, "rb") as f:
                f.seek(done)
                text = f.read().decode("utf-8")
            complete = text[: text.rfind("\n") + 1]
            done += len(complete.encode("utf-8"))
            for line in complete.splitlines():
                line = line.strip()
                if line == "vanish":
                    port.close()
                    return
                if line == "reconnect":
                    port.close()
                    port.connect()
                    continue
                if line:
                    port.write(bytes.fromhex(line))
                    port.flush()
        pending += port.read(256)
        if args.raw and pending:
            with open(args.log, "a", encoding="utf-8") as f:
                f.write(pending.hex() + "\n")
            pending = b""
        while b"\x03" in pending:
            end = pending.index(b"\x03") + 1
            with open(args.log, "a", encoding="utf-8") as f:
                f.write(pending[:end].hex() + "\n")
            pending = pending[end:]


if __name__ == "__main__":
    main()
