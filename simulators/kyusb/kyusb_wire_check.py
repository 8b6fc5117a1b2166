#!/usr/bin/env python3
"""Independent check of the simulated bracket-command USB detector, written from its
descriptions: a bracket command goes out as vendor request 0xB0 (type 0x40) with the text as
data, its reply comes back by vendor request 0xB0 in (type 0xC0) in pieces until "]"; image
lines arrive on a bulk endpoint as KYP stream packets: marker 0x00, a big-endian 16-bit length
of the whole packet (6 to 16390), a sequence number that counts lines modulo 256, the packet
type (0 an image line) and the energy index, then the payload.

Usage: kyusb_wire_check.py FOLDER ENDPOINT PIXELS LINES
ENDPOINT is 0x86 (the F5 detector) or 0x82 (the directly attached one). Sends "[RI]",
"[SD,W,5]", "[SD,R]" and prints each reply as "reply TEXT"; on 0x86, whose stream flows only
while it is switched on, sends "[SF,1]" and expects "[ 0]"; reads LINES packets of PIXELS
little-endian values and prints "line SEQ FIRST LAST" for each, "gap N" where sequence numbers
skip; any breach as "BAD ..." with exit status 1.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "usbboard"))
import served_usb  # noqa: E402


def command(ep0, text, bad):
    result, _ = ep0.control_out(0xB0, 0, 0, text.encode())
    if result != len(text):
        bad.append("command %s took %d bytes" % (text, result))
    reply = b""
    for _ in range(64):
        result, piece = ep0.control_in(0xB0, 0, 0, 64)
        if result <= 0:
            break
        reply += piece
        if reply.endswith(b"]"):
            break
    text = reply.decode("ascii", "replace")
    if not (text.startswith("[") and text.endswith("]")):
        bad.append("reply %r not bracketed" % text)
    print("reply " + text)
    return text


def main():
    folder, endpoint, pixels, lines = (sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3]),
                                       int(sys.argv[4]))
    bad = []
    ep0 = served_usb.Endpoint(served_usb.find(folder, 0x04B4, 0x00F5))
    command(ep0, "[RI]", bad)
    if command(ep0, "[SD,W,5]", bad) != "[ 0]":
        bad.append("write not acknowledged")
    if command(ep0, "[SD,R]", bad) != "[ 0,5]":
        bad.append("read back wrong")

    if endpoint == 0x86 and command(ep0, "[SF,1]", bad) != "[ 0]":
        bad.append("stream not switched on")

    bulk = served_usb.Endpoint(ep0.path)
    want = lines * (6 + 2 * pixels)
    stream = b""
    while len(stream) < want:
        result, data = bulk.bulk_in(endpoint, want - len(stream))
        if result < 0:
            bad.append("bulk read failed: %d" % result)
            break
        stream += data
    offset, previous = 0, None
    while offset + 6 <= len(stream):
        marker, length, sequence, kind, energy = struct.unpack(">BHBBB", stream[offset:offset + 6])
        if marker != 0 or not 6 <= length <= 16390:
            bad.append("packet at %d: marker %d length %d" % (offset, marker, length))
            break
        if kind != 0 or energy != 0:
            bad.append("packet type %d energy %d" % (kind, energy))
        if length != 6 + 2 * pixels:
            bad.append("length %d for %d pixels" % (length, pixels))
        values = struct.unpack("<%dH" % pixels, stream[offset + 6:offset + 6 + 2 * pixels])
        if previous is not None and sequence != (previous + 1) & 0xFF:
            print("gap %d" % ((sequence - previous - 1) & 0xFF))
        previous = sequence
        print("line %d %d %d" % (sequence, values[0], values[-1]))
        offset += length
    if offset != len(stream):
        bad.append("%d bytes left over" % (len(stream) - offset))
    for b in bad:
        print("BAD " + b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
