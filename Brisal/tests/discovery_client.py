#!/usr/bin/env python3
"""Sends one datagram to the detector's discovery port on loopback and prints each reply.

Usage: discovery_client.py PORT WAIT_SECONDS MESSAGE
MESSAGE is sent with Python escapes decoded (\\r\\n). Prints "REPLY <seconds> <repr>" for
every datagram that came back within WAIT_SECONDS, then "DONE <count>"."""
import socket
import sys
import time

port, wait = int(sys.argv[1]), float(sys.argv[2])
message = sys.argv[3].encode().decode("unicode_escape").encode("latin-1")
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
start = time.time()
s.sendto(message, ("127.0.0.1", port))
count = 0
while True:
    left = wait - (time.time() - start)
    if left <= 0:
        break
    s.settimeout(left)
    try:
        data, _ = s.recvfrom(2048)
    except socket.timeout:
        break
    count += 1
    print("REPLY %.3f %r" % (time.time() - start, data.decode("latin-1")), flush=True)
print("DONE %d" % count, flush=True)
