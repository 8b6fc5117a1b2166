#!/usr/bin/env python3
"""Independent check of the simulated GigE interface box, written from its description.

Control: UDP datagrams to port 5555, one reply each. Probe 0x05; register write 0x01, register,
value little-endian (register 1 line bytes, 16 bits; 2 acquisition, 8 bits; 5 image data port,
16 bits); serial send 0x03 and the bytes; serial receive 0x04. A status reply is 0x00 and a
status byte (0 success); a serial receive answers 0x02 and the data bytes.
Data: datagrams of an 8-byte header (line id little-endian at 2, packet index at 4) and up to
1464 payload bytes; a line of L bytes takes ceil(L / 1464) packets, payload k at byte 1464 k.

Service requests (the box set up from a service tool): 0x00 after the probe (reply not
examined); register read 0x02 and the register (6, 14 or 15), answered 0x01, the register, its
data bytes; register 6 written as 0x01, 6 and 16 bytes (10 identity bytes, 6 guard bytes),
answered by a status. Requests at least 100 ms apart.

Usage: gigebox_wire_check.py ADDRESS LINEBYTES LINES
Sets the box up, sends the V3 integration time command C0 03 00 03 0E 08 (1000 us), runs it,
reads LINES whole lines and expects 16-bit word i of the line counted n from the box's first
line to be (n * 7 + i) & 0xFFFF. Prints "line ID N" for each line. Then the service requests:
reads registers 15 and 14 (expects 0x37 and 0x12), writes register 6 and reads it back;
prints "service ok". Breaches "BAD ...", exit 1.
"""
import time
import socket
import struct
import sys


def main():
    address, line_bytes, lines = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    bad = []
    control = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    control.bind(("127.0.0.1", 0))
    control.settimeout(5)
    data = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    data.bind(("127.0.0.1", 0))
    data.settimeout(5)
    port = data.getsockname()[1]

    def exchange(request, expect=b"\x00\x00"):
        control.sendto(request, (address, 5555))
        reply, sender = control.recvfrom(512)
        if sender != (address, 5555):
            bad.append("reply from %r" % (sender,))
        if expect is not None and reply != expect:
            bad.append("request %s answered %s" % (request.hex(), reply.hex()))
        return reply

    exchange(b"\x05")
    exchange(struct.pack("<BBB", 1, 2, 0))
    exchange(struct.pack("<BBH", 1, 5, port))
    exchange(struct.pack("<BBH", 1, 1, line_bytes))
    exchange(bytes([0x03, 0xC0, 0x03, 0x00, 0x03, 0x0E, 0x08]))
    if not exchange(b"\x04", None).startswith(b"\x02"):
        bad.append("serial receive without 0x02")
    exchange(struct.pack("<BBB", 1, 2, 1))

    packets = (line_bytes + 1463) // 1464
    got, first_id, number = 0, None, None
    line, expected_index, line_id = b"", 0, None
    while got < lines:
        datagram, sender = data.recvfrom(2048)
        if sender[0] != address:
            bad.append("data from %s" % sender[0])
        ident, index = struct.unpack("<HH", datagram[2:6])
        payload = datagram[8:]
        if index == 0:
            line, expected_index, line_id = b"", 0, ident
        if index != expected_index or ident != line_id:
            bad.append("packet %d of line %d out of order" % (index, ident))
            break
        size = min(1464, line_bytes - 1464 * index)
        if len(payload) != size:
            bad.append("packet %d of %d bytes, not %d" % (index, len(payload), size))
        line += payload
        expected_index += 1
        if expected_index < packets:
            continue
        if first_id is None:
            first_id = ident
        elif ident != (first_id + got) & 0xFFFF:
            bad.append("line id %d after %d lines from %d" % (ident, got, first_id))
        words = struct.unpack("<%dH" % (line_bytes // 2), line)
        if number is None:
            number = (words[0]) // 7  # the box's own count of this line
        for i in (0, 1, len(words) - 1):
            if words[i] != ((number + got) * 7 + i) & 0xFFFF:
                bad.append("line %d word %d is %d" % (ident, i, words[i]))
        print("line %d %d" % (ident, number + got))
        got += 1
    exchange(struct.pack("<BBB", 1, 2, 0))

    last = [0.0]

    def paced(request, expect=b"\x00\x00"):
        wait = last[0] + 0.1 - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        last[0] = time.monotonic()
        return exchange(request, expect)

    paced(b"\x05")
    paced(b"\x00", None)
    for register, value in ((15, 0x37), (14, 0x12)):
        reply = paced(bytes([0x02, register]), None)
        if reply[:2] != bytes([0x01, register]) or len(reply) < 3 or reply[2] != value:
            bad.append("register %d read as %s" % (register, reply.hex()))
    identity = bytes(range(10)) + bytes([0x5A, 0xA5, 0x3C, 0xC3, 0x96, 0x69])
    paced(bytes([0x01, 0x06]) + identity)
    reply = paced(b"\x02\x06", None)
    if reply != bytes([0x01, 0x06]) + identity:
        bad.append("register 6 read back as %s" % reply.hex())
    if not bad:
        print("service ok")
    for b in bad:
        print("BAD " + b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
