# Seeds of the USB unit's replies, as the simulated unit answers: a V3 read's two bytes to a
# serial read, the FIFO overrun reply (its count in bytes 6 and 7), whole bulk reads of lines
# (0xFFFE: as much as asked), one read that fails or comes short, a stalled request.
import os, struct, sys
out = sys.argv[1]
def seed(name, reads, length, line, lines, queued, blocks, control, bulk):
    head = struct.pack('<6BH', reads, length, (line - 16) // 16, lines - 1, queued - 1, blocks, len(control))
    open(os.path.join(out, name), 'wb').write(head + control + bulk)
overrun = bytes([8]) + bytes(6) + struct.pack('>H', 3)
full = struct.pack('<H', 0xFFFE)
seed('stream', 1, 16, 4096, 4, 8, 6, bytes([2, 0x34, 0x12]) + overrun, full * 24)
seed('serial-stall', 3, 2, 512, 1, 2, 2, bytes([2, 1, 0, 0xFF, 20]) + bytes(20) + overrun, full * 8)
seed('failed-read', 0, 0, 1024, 2, 4, 8, overrun, full * 2 + struct.pack('<H', 0xFFFF) + full * 6 + struct.pack('<H', 100) + full * 8)
seed('short-overrun', 1, 255, 16, 8, 16, 4, bytes([255]) + bytes([3, 1, 2, 3]), full * 4)
