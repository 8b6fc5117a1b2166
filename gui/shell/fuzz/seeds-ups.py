# Seeds of the UPS readers: byte 0 even for a pipe message (the notifier's code byte), odd for
# the queue file (a decimal code a line).
import os, sys
out = sys.argv[1]
cases = {'power-failed': b'\0\0', 'battery': b'\0\x05', 'unknown': b'\0\x0c\x00', 'long': b'\0' + bytes(range(12)),
         'queue': b'\1' + b'3\n11\r\n\nabc\n-1\n99999999999999999999\n7'}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
