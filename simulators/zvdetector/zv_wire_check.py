#!/usr/bin/env python3
"""Independent check of the photon-counting detector's request packets.

Written from the packet description (PCI Express style headers, little-endian double words,
no framing): listens on ADDRESS:45001, takes one connection, checks every request's layout and
answers each with one completion. Reads are answered with a 4-DW completion (value in DW4) and
a 3-DW one (value in DW3) in turn, so both places of the value are exercised.

Usage: zv_wire_check.py ADDRESS LOGFILE
The read value is 3 for register 0x50000F8C (imaging units) and board * 0x10000 + (address &
0xFFFF) otherwise. Every request is logged as "read B A", "write B A V" or "cmd I A D"; any
malformed packet is logged as "BAD ..." and makes the exit status 1.
"""
import socket
import struct
import sys


def wire_length(dw0):
    return ((dw0 & 0x1FF) + ((dw0 >> 29) & 1) + 3) * 4


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def main():
    address, log_path = sys.argv[1], sys.argv[2]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, 45001))
    server.listen(1)
    server.settimeout(30)
    conn, _ = server.accept()
    conn.settimeout(30)
    bad = False
    reads = 0
    with open(log_path, "w") as log:
        while True:
            head = recv_exact(conn, 4)
            if head is None:
                break
            (dw0,) = struct.unpack("<I", head)
            rest = recv_exact(conn, wire_length(dw0) - 4)
            if rest is None:
                log.write("BAD truncated\n")
                bad = True
                break
            words = struct.unpack("<%dI" % (len(head + rest) // 4), head + rest)
            fmt, typ, length = dw0 >> 29, (dw0 >> 24) & 0x1F, dw0 & 0x1FF
            value = 0
            if dw0 == 0x00000001 and len(words) == 4:
                board = (words[1] >> 16) & 0xFF
                ok = (words[1] & 0xFF00FFFF) == 0x010001FF and words[3] == 0
                addr = words[2]
                value = 3 if addr == 0x50000F8C else board * 0x10000 + (addr & 0xFFFF)
                log.write("read %d %x\n" % (board, addr) if ok else "BAD read %r\n" % (words,))
                bad |= not ok
            elif dw0 == 0x42000001 and len(words) == 4:
                board = (words[1] >> 16) & 0xFF
                ok = (words[1] & 0xFF00FFFF) == 0x010001FF
                log.write("write %d %x %d\n" % (board, words[2], words[3]) if ok else "BAD write\n")
                bad |= not ok
            elif dw0 == 0x6A000001 and len(words) == 5:
                ident = (words[1] >> 16) & 0xFF
                ok = (words[1] & 0xFF00FFFF) == 0x01000000 and words[2] >> 29 == 0
                ok = ok and (words[2] >> 16) & 0xFF == ident and words[2] & 0x100
                log.write("cmd %d %x %d\n" % (ident, words[2], words[4]) if ok else "BAD cmd\n")
                bad |= not ok
            else:
                log.write("BAD packet fmt=%d type=%d len=%d words=%d\n" % (fmt, typ, length, len(words)))
                bad = True
            log.flush()
            if dw0 == 0x00000001:
                reads += 1
            # The completion carries the request's requester ID and tag.
            dw2 = (words[1] & 0xFFFF0000) | (words[1] & 0xFF00)
            if reads % 2:
                reply = struct.pack("<5I", 0x6A000001, 0, dw2, 0, value)
            else:
                reply = struct.pack("<4I", 0x4A000001, 0, dw2, value)
            conn.sendall(reply)
    conn.close()
    server.close()
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
