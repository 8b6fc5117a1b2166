#!/usr/bin/env python3
"""A plant controller's view of the Modbus TCP transport, in plain sockets.

Usage: modbus_transport_check.py PORT

Written from the transport's description alone: MBAP header (transaction, protocol,
length, unit) and PDU; at most two clients, a third closed at once; a length of 256 or
more closes the connection without a reply; unknown function codes get exception 1 with
the function code plus 128 (modulo 256); requests split or coalesced in TCP segments;
one cursor (holding register 255) shared by all clients, kept across reconnects.
Register 15 is read to see whether a client is served. Exits 0 when all hold.
"""
import socket
import struct
import sys
import time

PORT = int(sys.argv[1])
UNIT = 0x2A


def frame(pdu, transaction=0x1234, protocol=0x5555, length=None):
    if length is None:
        length = len(pdu) + 1
    return struct.pack(">HHH", transaction, protocol, length) + bytes([UNIT]) + bytes(pdu)


def answer(pdu, transaction=0x1234):
    return frame(pdu, transaction, protocol=0)


def receive(sock, n):
    data = b""
    while len(data) < n:
        part = sock.recv(n - len(data))
        if not part:
            return None
        data += part
    return data


def reply(sock):
    header = receive(sock, 6)
    if header is None:
        return None
    rest = receive(sock, header[5])
    return None if rest is None else header + rest


def closed(sock):
    try:
        return sock.recv(1) == b""
    except (ConnectionResetError, BrokenPipeError):
        return True


def connect():
    sock = socket.create_connection(("127.0.0.1", PORT), timeout=10)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def served():
    """A client that holds a slot: a slot that a client just left goes free a moment later."""
    deadline = time.monotonic() + 20
    while True:
        sock = connect()
        try:
            sock.sendall(frame([3, 0, 15, 0, 1]))
            if reply(sock) is not None:
                return sock
        except OSError:
            pass
        sock.close()
        if time.monotonic() > deadline:
            raise AssertionError("no slot became free")
        time.sleep(0.01)


def exchange(sock, pdu):
    sock.sendall(frame(pdu))
    return reply(sock)


def check(what, seen, expected):
    if seen != expected:
        raise AssertionError(f"{what}: got {seen!r}, expected {expected!r}")
    print("ok", what)


a = served()
b = served()
# Unknown function codes; the unit identifier comes back, the protocol identifier is 0.
check("function code 2", exchange(a, [2, 0, 0, 0, 1]), answer([130, 1]))
check("function code 129", exchange(a, [129]), answer([1, 1]))
check("function code 0", exchange(b, [0]), answer([128, 1]))

# A third client is closed at once; the two others go on.
c = connect()
check("third client closed", closed(c), True)
c.close()
check("first still served", exchange(a, [3, 0, 15, 0, 1]), answer([3, 2, 0, 2]))
check("second still served", exchange(b, [3, 0, 15, 0, 1]), answer([3, 2, 0, 2]))

# One request byte by byte; two requests in one segment, answered in order.
for byte in frame([6, 0, 255, 0, 1], transaction=7):
    a.send(bytes([byte]))
    time.sleep(0.001)
check("split request", reply(a), answer([6, 0, 255, 0, 1], transaction=7))
a.sendall(frame([3, 0, 255, 0, 1], transaction=1) + frame([3, 0, 15, 0, 1], transaction=2))
check("first of two", reply(a), answer([3, 2, 0, 1], transaction=1))
check("second of two", reply(a), answer([3, 2, 0, 2], transaction=2))

# One cursor for both clients.
check("second sees the first's cursor", exchange(b, [3, 0, 255, 0, 1]), answer([3, 2, 0, 1]))
check("second sets the cursor", exchange(b, [6, 0, 255, 0, 0]), answer([6, 0, 255, 0, 0]))
check("first sees the second's cursor", exchange(a, [3, 0, 255, 0, 1]), answer([3, 2, 0, 0]))
check("first sets the cursor", exchange(a, [6, 0, 255, 0, 1]), answer([6, 0, 255, 0, 1]))

# A length of 256 closes that connection without a reply; the other is not affected.
b.sendall(frame([3, 0, 15, 0, 1], length=256))
check("length 256 closes", closed(b), True)
b.close()
check("the other goes on", exchange(a, [3, 0, 15, 0, 1]), answer([3, 2, 0, 2]))

# Clients that come later find the cursor as it was left.
a.close()
d = served()
check("cursor kept across reconnects", exchange(d, [3, 0, 255, 0, 1]), answer([3, 2, 0, 1]))
d.close()
print("all transport cases hold")
