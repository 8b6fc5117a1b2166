#!/usr/bin/env python3
"""Independent check of the simulated network line detector, written from the detector's
wire descriptions.

Text form: a command is ASCII in square brackets ("[ST,R]"); the answer is also in square
brackets, a status field first ("0" is success, a space may stand before it), then the
fields, hexadecimal, separated by commas.

Register form (register-based detectors): a request is 16-bit little-endian words: the
operation (low byte: number of consecutive registers, 1, 2, 3 or 0x32; 0x4000 added for a
write), the register address, then for a write one value per register. The answer is 16-bit
little-endian words: a header whose high byte is 1 and whose low byte counts the value
words that follow; an answer without a header carries a status in the high byte of its first
word. The 50-register system information comes back as text after its header.

Usage: kynet_wire_check.py TEXT_ADDRESS PORT REGISTER_ADDRESS PORT
Prints "tcp CMD -> REPLY", "udp CMD -> REPLY", "register ADDR -> VALUE" and any breach as
"BAD ..." with exit status 1.
"""
import socket
import struct
import sys

bad = []


def text_reply(receive):
    data = b""
    while b"]" not in data:
        piece = receive()
        if not piece:
            break
        data += piece
    start = data.find(b"[")
    end = data.find(b"]", start)
    if start < 0 or end < 0:
        bad.append("no bracketed reply in %r" % data)
        return ""
    return data[start:end + 1].decode("ascii")


def status_of(reply):
    return reply[1:].lstrip(" ")[:1]


def check_text(address, port):
    tcp = socket.create_connection((address, port), timeout=3)
    for command, want in (("[ST,W,3E8]", "0"), ("[ST,R]", "0"), ("[NO,SUCH,THING]", None)):
        tcp.sendall(command.encode("ascii"))
        reply = text_reply(lambda: tcp.recv(200))
        print("tcp %s -> %s" % (command, reply))
        if want is not None and status_of(reply) != want:
            bad.append("tcp %s status %r" % (command, reply))
        if want is None and status_of(reply) == "0":
            bad.append("an unknown command was accepted: %r" % reply)
    tcp.close()
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.settimeout(3)
    udp.bind(("127.0.0.1", 0))
    udp.sendto(b"[ST,R]", (address, port))
    reply = text_reply(lambda: udp.recvfrom(200)[0])
    print("udp [ST,R] -> %s" % reply)
    fields = reply[1:-1].split(",")
    if len(fields) != 2 or int(fields[1], 16) != 0x3E8:
        bad.append("udp reply fields %r" % fields)
    udp.close()


def words(data):
    return list(struct.unpack("<%dH" % (len(data) // 2), data[: len(data) // 2 * 2]))


def register_exchange(send, receive, frame):
    send(frame)
    return receive()


def check_registers(address, port):
    tcp = socket.create_connection((address, port), timeout=3)
    send, receive = tcp.sendall, lambda: tcp.recv(200)
    answer = words(register_exchange(send, receive, struct.pack("<HHH", 0x4001, 0x0301, 0x0535)))
    if not answer or answer[0] >> 8 != 1 or answer[0] & 0xFF != 0:
        bad.append("write answer %r" % answer)
    answer = words(register_exchange(send, receive, struct.pack("<HH", 0x0001, 0x0301)))
    if len(answer) != 2 or answer[0] != 0x0101:
        bad.append("read answer %r" % answer)
    else:
        print("register 0301 -> %04X" % answer[1])
    answer = words(register_exchange(send, receive, struct.pack("<HH", 0x0002, 0x8180)))
    if len(answer) != 3 or answer[0] != 0x0102:
        bad.append("two-register answer %r" % answer)
    info = register_exchange(send, receive, struct.pack("<HH", 0x0032, 0x8182))
    if len(info) < 60 or words(info[:2])[0] >> 8 != 1:
        bad.append("system information of %d bytes" % len(info))
    else:
        print("information %s" % info[2:].split(b"\0")[0].decode("ascii"))
    # Not a frame at all: an answer without a header, its status not 0.
    answer = words(register_exchange(send, receive, b"[RI]"))
    if not answer or answer[0] >> 8 in (0, 1):
        bad.append("a text command got %r" % answer)
    tcp.close()
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.settimeout(3)
    udp.bind(("127.0.0.1", 0))
    answer = words(register_exchange(lambda f: udp.sendto(f, (address, port)), lambda: udp.recvfrom(200)[0],
                                     struct.pack("<HH", 0x0001, 0x0301)))
    if answer != [0x0101, 0x0535]:
        bad.append("udp read answer %r" % answer)
    udp.close()


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    check_text(sys.argv[1], int(sys.argv[2]))
    check_registers(sys.argv[3], int(sys.argv[4]))
    for b in bad:
        print("BAD " + b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
