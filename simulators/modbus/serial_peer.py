#!/usr/bin/python3
"""A scripted far end of a serial line, for framing cases.

Usage: serial_peer.py --port PATH --script FILE --log FILE [--ready FILE]

Each line of the script is one reply, sent when the next request has arrived (a request
ends after 30 ms without a byte): hex bytes, then optionally "crc" to append the Modbus
RTU CRC of those bytes (low byte first) or "badcrc" for that CRC with its last byte
inverted. A line "silent" sends nothing; "repeat" makes the previous reply answer every
further request. Each request is appended to the log file as one line of hex bytes.
"""
import argparse

import serial


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def parse(line):
    words = line.split()
    if words and words[-1] in ("crc", "badcrc"):
        body = bytes.fromhex("".join(words[:-1]))
        tail = crc16(body)
        if words[-1] == "badcrc":
            tail = tail[:1] + bytes([tail[1] ^ 0xFF])
        return body + tail
    return bytes.fromhex("".join(words))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", required=True)
    ap.add_argument("--script", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--ready")
    args = ap.parse_args()
    with open(args.script, encoding="utf-8") as f:
        lines = [l.strip() for l in f if l.strip()]
    port = serial.Serial(args.port, 19200, timeout=0.03)
    if args.ready:
        with open(args.ready, "w", encoding="utf-8") as f:
            f.write("ready\n")
    reply = None
    index = 0
    while True:
        request = b""
        while True:
            chunk = port.read(256)
            if not chunk and request:
                break
            request += chunk
        with open(args.log, "a", encoding="utf-8") as f:
            f.write(request.hex() + "\n")
        if index < len(lines) and lines[index] == "repeat":
            pass
        elif index < len(lines):
            reply = None if lines[index] == "silent" else parse(lines[index])
            index += 1
        else:
            reply = None
        if reply:
            port.write(reply)
            port.flush()


if __name__ == "__main__":
    try:
        main()
    except serial.SerialException:
        pass  # the line has gone: the test has ended it
