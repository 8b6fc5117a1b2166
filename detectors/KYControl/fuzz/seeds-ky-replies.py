# Seeds of the reply readers: byte 0 even for bracket replies (bits 1-7 the piece size less
# one), odd for a register answer; the replies are those of the network detector simulator.
import os, struct, sys
out = sys.argv[1]
cases = {
    'replies': b'\x06' + b'[ 0,1A2B]\r\n[ 0,FF,10,3]\r\n junk [ 1]\r\n',
    'sysinfo': b'\x00' + b'[ 0,14,3,100,2,XR-0042]',
    'long': b'\x02' + b'[ 0' + b',FFFF' * 50 + b']',
    'register': b'\x01' + struct.pack('<HHH', 0x0100, 0x1234, 0x00FF),
    'status': b'\x01' + b'\x00\x05',
    'info': b'\x01' + b'\x00\x00' + b'\x00' * 4 + b'XR-0042 v1.2 2048 pixels' + b'\x00' * 40,
}
for name, data in cases.items():
    open(os.path.join(out, name), 'wb').write(data)
