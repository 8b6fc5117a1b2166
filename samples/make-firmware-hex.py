#!/usr/bin/env python3
"""Writes samples/joskar/firmware.hex, a firmware image for the generator board's bootloader
(Joskar): Intel-HEX, 16 data bytes a record, an extended linear address record for every
64 KiB block, CR LF line ends.

Program memory starts at 0x1000, above the bootloader. The word at 0x1006-0x1007 stays blank
(0xFF): after verifying, the board writes its signature there, and flash can only clear bits,
so an image with code in that word fails the check after signing. The image carries a few
bytes of EEPROM data (0xF00000) and no configuration bits."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "joskar", "firmware.hex")


def goto(target):
    """The two words of a PIC18 GOTO, little-endian."""
    k = target // 2
    return bytes([k & 0xFF, 0xEF, (k >> 8) & 0xFF, 0xF0 | ((k >> 16) & 0x0F)])


program = bytearray([0xFF] * 0x400)
program[0x00:0x04] = goto(0x1040)          # reset
program[0x04:0x06] = b"\x00\x00"           # NOP
# 0x06-0x07: the signature word, left blank
program[0x08:0x0C] = goto(0x1200)          # high-priority interrupt
program[0x18:0x1C] = goto(0x1280)          # low-priority interrupt
state = 0x5A
for i in range(0x40, 0x3C0):                # the main program and the two handlers
    state = (state * 73 + 41) & 0xFF
    program[i] = state
eeprom = bytes(range(0x10, 0x20))           # the board's defaults


def records(address, data):
    lines, upper = [], None

    def record(kind, offset, body):
        head = bytes([len(body), offset >> 8, offset & 0xFF, kind]) + body
        lines.append(":" + head.hex().upper() + "%02X" % ((-sum(head)) & 0xFF))

    for i in range(0, len(data), 16):
        at = address + i
        if at >> 16 != upper:
            upper = at >> 16
            record(4, 0, bytes([upper >> 8, upper & 0xFF]))
        record(0, at & 0xFFFF, bytes(data[i:i + 16]))
    return lines


lines = records(0x1000, program) + records(0xF00000, eeprom)
lines.append(":00000001FF")
os.makedirs(os.path.dirname(OUT), exist_ok=True)
with open(OUT, "w", newline="") as f:
    f.write("\r\n".join(lines) + "\r\n")
