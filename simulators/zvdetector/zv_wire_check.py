#!/usr/bin/env python3
"""Independent check of the photon-counting detector's request packets.

Written from the packet and dump descriptions alone (PCI Express style headers, little-endian
double words, no framing): listens on ADDRESS:45001, takes one connection, checks every
request's layout and answers each with one completion carrying the request's requester ID and
tag. Reads are answered with a 4-DW completion (value in DW4) and a 3-DW one (value in DW3) in
turn, so both places of the value are exercised. Enough of a detector for a bring-up: three
boards (register 0x50000F8C), links that report "not implemented" (register 146).

The read value is board * 0x10000 + (address & 0xFFFF) for every other register.

With DUMPFILE, after the connection ends it reads the protocol library's communication dump
and checks that its lines, in order, are exactly the exchanges it saw (reads with the value it
answered, general commands with their argument word and the low byte of their data).

Usage: zv_wire_check.py ADDRESS LOGFILE [DUMPFILE]
Every request is logged as "read B A", "write B A V" or "cmd I A D"; anything malformed as
"BAD ..."; the exit status is 1 when there was any.
"""
import re
import socket
import struct
import sys

VALUES = {0x50000F8C: 3, 146: 0xDEADBEEF}
DUMP_LINE = re.compile(
    r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t(Write| CMD|Read)\t: *(\S+)\t0x([0-9a-f]{8})\t0x([0-9a-f]{8})$")
FILE_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\tFile\t.+$")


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


def value_of(board, addr):
    return VALUES.get(addr, board * 0x10000 + (addr & 0xFFFF))


def serve(conn, log):
    seen = []
    bad = False
    reads = 0
    while True:
        head = recv_exact(conn, 4)
        if head is None:
            break
        (dw0,) = struct.unpack("<I", head)
        rest = recv_exact(conn, wire_length(dw0) - 4)
        if rest is None:
            log.write("BAD truncated\n")
            return seen, True
        words = struct.unpack("<%dI" % (len(head + rest) // 4), head + rest)
        value = 0
        if dw0 == 0x00000001 and len(words) == 4:
            board, addr = (words[1] >> 16) & 0xFF, words[2]
            ok = (words[1] & 0xFF00FFFF) == 0x010001FF and words[3] == 0
            value = value_of(board, addr)
            log.write("read %d %x\n" % (board, addr) if ok else "BAD read %r\n" % (words,))
            seen.append(("Read", board, addr, value, None))
            reads += 1
        elif dw0 == 0x42000001 and len(words) == 4:
            board = (words[1] >> 16) & 0xFF
            ok = (words[1] & 0xFF00FFFF) == 0x010001FF
            log.write("write %d %x %d\n" % (board, words[2], words[3]) if ok else "BAD write\n")
            seen.append(("Write", board, words[2], words[3], None))
        elif dw0 == 0x6A000001 and len(words) == 5:
            ident = (words[1] >> 16) & 0xFF
            ok = (words[1] & 0xFF00FFFF) == 0x01000000 and words[2] >> 29 == 0 and words[3] == 0
            ok = ok and (words[2] >> 16) & 0xFF == ident and words[2] & 0x100
            log.write("cmd %d %x %d\n" % (ident, words[2], words[4]) if ok else "BAD cmd\n")
            seen.append((" CMD", ident, words[2], words[4] & 0xFF, ident))
        else:
            log.write("BAD packet %r\n" % (words,))
            ok = False
        bad |= not ok
        log.flush()
        dw2 = (words[1] & 0xFFFF0000) | (words[1] & 0xFF00)
        if dw0 == 0x00000001 and reads % 2:
            reply = struct.pack("<5I", 0x6A000001, 0, dw2, 0, value)
        else:
            reply = struct.pack("<4I", 0x4A000001, 0, dw2, value)
        conn.sendall(reply)
    return seen, bad


def check_dump(path, seen, log):
    with open(path) as f:
        lines = [l.rstrip("\n") for l in f]
    exchanges = [l for l in lines if not FILE_LINE.match(l)]
    if len(exchanges) != len(seen):
        log.write("BAD dump has %d exchange lines for %d requests\n" % (len(exchanges), len(seen)))
        return False
    for line, (op, board, addr, value, ident) in zip(exchanges, seen):
        m = DUMP_LINE.match(line)
        if not m or m.group(1) != op:
            log.write("BAD dump line %r for %s\n" % (line, op))
            return False
        target, daddr, dvalue = m.group(2), int(m.group(3), 16), int(m.group(4), 16)
        if target != "ALL" and target != str(board):
            log.write("BAD dump target %r for board %d\n" % (line, board))
            return False
        if ident is not None:  # the argument word becomes the packet's third word
            daddr = ((daddr & 0xFF00FFFF) | ident << 16 | 0x100) & 0x1FFFFFFF
        if daddr != addr or dvalue != value:
            log.write("BAD dump values %r for %x %x\n" % (line, addr, value))
            return False
    log.write("dump lines checked %d\n" % len(exchanges))
    return True


def main():
    address, log_path = sys.argv[1], sys.argv[2]
    dump_path = sys.argv[3] if len(sys.argv) > 3 else None
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, 45001))
    server.listen(1)
    server.settimeout(30)
    conn, _ = server.accept()
    conn.settimeout(30)
    with open(log_path, "w") as log:
        seen, bad = serve(conn, log)
        conn.close()
        server.close()
        if dump_path:
            bad |= not check_dump(dump_path, seen, log)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
