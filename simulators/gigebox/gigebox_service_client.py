#!/usr/bin/env python3
"""A service tool's client of the GigE interface box, written from the box's service procedure.

Control channel: UDP datagrams to the box's port 5555, one reply each, up to 512 bytes, a
receive time-out of 500 ms. A reply 0x00 followed by a nonzero byte is a failure, so is no
reply; any other reply is the answer. Before every request the client waits in steps of
50 ms until at least 100 ms have passed since its previous one.

Capture: print "Capturing Mac", send the probe 0x05; on success print "Captured!" and pause
500 ms; on failure print "Attempts = N" and, up to five attempts, capture again.

query ADDRESS: capture; 0x00 (reply not examined); register read 0x02 15, then 0x02 14: a reply
0x01, the register and at least one data byte gives the first data byte, else 0.
Prints "query R reg15=X reg14=Y" (R 0 when the box answered the probe, else 1).

program ADDRESS SECOND THIRD GUARD: THIRD's bytes then SECOND's (two hexadecimal digits a byte,
in text order) must make 10 bytes, else result 1 and nothing is sent; GUARD's 6 bytes follow
them. Capture; 0x00; read register 6 (answer unused); pause 500 ms; 0x01, 6 and the 16 bytes:
result 0 when the reply holds at least two bytes and both are 0. Prints "program R".

Every request sent is printed first as "request" and its bytes in upper-case hexadecimal.
"""
import socket
import sys
import time


class Client:
    def __init__(self, address):
        self.device = (address, 5555)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.5)
        self.last = None

    def exchange(self, request):
        while self.last is not None and time.monotonic() - self.last < 0.1:
            time.sleep(0.05)
        self.last = time.monotonic()
        print("request " + " ".join("%02X" % b for b in request), flush=True)
        self.sock.sendto(bytes(request), self.device)
        try:
            while True:
                reply, sender = self.sock.recvfrom(512)
                if sender == self.device:
                    break
        except (socket.timeout, OSError):
            return None
        if len(reply) >= 2 and reply[0] == 0 and reply[1] != 0:
            return None
        return reply

    def capture(self):
        for attempt in range(1, 6):
            print("Capturing Mac", flush=True)
            if self.exchange([0x05]) is not None:
                print("Captured!", flush=True)
                time.sleep(0.5)
                return True
            print("Attempts = %d" % attempt, flush=True)
        return False

    def register(self, number):
        reply = self.exchange([0x02, number])
        if reply is not None and len(reply) >= 3 and reply[0] == 0x01 and reply[1] == number:
            return reply[2]
        return 0


def hex_bytes(text):
    if len(text) % 2:
        return None
    try:
        return [int(text[i:i + 2], 16) for i in range(0, len(text), 2)]
    except ValueError:
        return None


def query(address):
    client = Client(address)
    if not client.capture():
        return 1, 0, 0
    client.exchange([0x00])
    reg15 = client.register(15)
    reg14 = client.register(14)
    return 0, reg15, reg14


def program(address, second, third, guard):
    third_bytes, second_bytes = hex_bytes(third), hex_bytes(second)
    if third_bytes is None or second_bytes is None or len(third_bytes + second_bytes) != 10:
        return 1
    identity = third_bytes + second_bytes + hex_bytes(guard)
    client = Client(address)
    if not client.capture():
        return 1
    client.exchange([0x00])
    client.register(6)
    time.sleep(0.5)
    reply = client.exchange([0x01, 0x06] + identity)
    return 0 if reply is not None and len(reply) >= 2 and reply[0] == 0 and reply[1] == 0 else 1


def main():
    if sys.argv[1] == "query":
        result, reg15, reg14 = query(sys.argv[2])
        print("query %d reg15=%d reg14=%d" % (result, reg15, reg14))
    else:
        print("program %d" % program(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
