#!/usr/bin/python3
"""Simulated serial devices of the machine, each the far end of a pseudo-terminal pair.

Usage: serial_devices.py --device NAME --port PATH --control FILE --log FILE --ready FILE
       serial_devices.py --device com1-holder --lock FILE --event FILE --log FILE --ready FILE

Devices (written from the devices' documented behaviour, independent of the program):
  pnoz        PNOZ base unit: single-byte requests 0x40 version, 0x41 I/O, 0x2D diagnostic word
  pnozm2      PNOZmulti 2: 12-byte framed requests, framed responses with a check sum
  dov         power-down unit on COM1: logs every byte, sends what the control file asks
  c620, v610  Balluff BIS RFID readers with 2 and 4 heads
  mdrive      MDrive stepper controller of the calibration shutter (ASCII, framed answers)
  recorder    logs every chunk of bytes with its arrival time (marquee, inkjet printer)
  com1-holder the other program on COM1: holds the named lock until the request event
              file exists, then releases it

The control file (JSON) is re-read whenever it changes; every request seen is appended to
the log file as one JSON line.
"""
import argparse
import fcntl
import json
import os
import re
import time

import serial

ACK, NAK, STX = 6, 21, 2


class Control:
    def __init__(self, path):
        self.path = path
        self.stamp = None
        self.data = {}
        self.generation = 0

    def get(self):
        try:
            st = os.stat(self.path)
            stamp = (st.st_ino, st.st_size, st.st_mtime_ns)
        except OSError:
            return self.data
        if stamp != self.stamp:
            self.stamp = stamp
            try:
                with open(self.path, encoding="utf-8") as f:
                    self.data = json.load(f)
                self.generation += 1
            except (OSError, ValueError):
                pass
        return self.data


class Device:
    def __init__(self, port, control, log):
        self.port = port
        self.control = Control(control)
        self.log_path = log

    def log(self, **entry):
        entry["t"] = time.monotonic()
        with open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def read_exact(self, n, timeout=2.0):
        data = b""
        end = time.monotonic() + timeout
        while len(data) < n and time.monotonic() < end:
            data += self.port.read(n - len(data))
        return data

    def send(self, data):
        self.port.write(bytes(data))
        self.port.flush()


class Pnoz(Device):
    """Answers each request byte with the byte + 128, then its response."""

    def run(self):
        bad_left, seen_generation = 0, -1
        while True:
            b = self.port.read(1)
            if not b:
                continue
            c = self.control.get()
            if self.control.generation != seen_generation:
                seen_generation = self.control.generation
                bad_left = c.get("bad_confirm", 0)
            req = b[0]
            if c.get("silent"):
                self.log(req=f"{req:02x}", answered=False)
                continue
            if req == 0x40:
                r = bytearray(34)
                r[0:4] = c.get("product", 773100).to_bytes(4, "big")
                r[4:8] = c.get("device", 1).to_bytes(4, "big")
                r[8:12] = c.get("serial", 4711).to_bytes(4, "big")
                r[16], r[17] = 15, 3
                r[18:20] = (2024).to_bytes(2, "big")
                for m in range(c.get("modules", 0)):
                    r[21 + m] = 1
                self.send(bytes([0xC0]) + bytes(r))
                self.log(req="40", ack=self.read_exact(1).hex())
            elif req == 0x41:
                r = bytearray(34)
                inputs = c.get("inputs", 0)
                r[0], r[1], r[2] = inputs & 0xFF, (inputs >> 8) & 0xFF, (inputs >> 16) & 0x0F
                outputs = c.get("outputs", 0x3F)
                r[3] = outputs & 0x0F
                r[4] = (outputs >> 4) & 0x03
                for m, v in enumerate(c.get("module_states", [])):
                    r[5 + 2 * m] = v
                if bad_left > 0:
                    # A wrong confirmation with the response behind it: the master must drain.
                    bad_left -= 1
                    self.send(bytes([0x41]) + bytes(r))
                    self.log(req="41", confirm="41")
                    continue
                self.send(bytes([0xC1]) + bytes(r))
                self.log(req="41", confirm="c1", ack=self.read_exact(1).hex())
            elif req == 0x2D:
                self.send([0xAD])
                spec = self.read_exact(4)
                ok = len(spec) == 4 and sum(spec) % 256 == 0
                if not ok:
                    self.log(req="2d", spec=spec.hex(), ok=False)
                    continue
                self.send([0x60])
                state = c.get("elements", {}).get(str(spec[0]), 1)
                word = [state >> 8 & 0xFF, state & 0xFF, 0]
                word.append(word[0] ^ word[1] ^ word[2])
                self.send(word)
                self.log(req="2d", spec=spec.hex(), ok=True, ack=self.read_exact(1).hex())
            else:
                self.log(req=f"{req:02x}", unknown=True)


class PnozMulti2(Device):
    """Services 90 (identity), 20, 21 (states) and 70 (diagnostic words of a group)."""

    def payload(self, c, service, index):
        p = bytearray(13)
        if service == 90:
            p[0:4] = c.get("product", 1100000).to_bytes(4, "big")
            p[4:8] = c.get("serial", 31337).to_bytes(4, "big")
            p[8:10] = c.get("type", 0x0061).to_bytes(2, "big")
            p[10:12] = c.get("version", 0x0203).to_bytes(2, "big")
        elif service == 20:
            p[0:4] = bytes(c.get("io", [0, 0, 0, 0]))
            p[4:8] = bytes(c.get("alarm", [7, 0, 0, 0]))
        elif service == 21:
            p[0:4] = bytes(c.get("io2", [0, 0, 0, 0]))
        elif service == 70:
            words = c.get("words", {})
            for k in range(6):
                w = words.get(str(6 * index + 1 + k), 0)
                p[2 * k:2 * k + 2] = w.to_bytes(2, "big")
        return p

    def run(self):
        while True:
            first = self.port.read(1)
            if not first:
                continue
            frame = first + self.read_exact(11, 0.5)
            c = self.control.get()
            ok = (len(frame) == 12 and frame[:4] == bytes([5, 0x15, 0, 7]) and
                  sum(frame[4:11]) % 256 == 0 and frame[11] == 0x10)
            self.log(frame=frame.hex(), ok=ok)
            mode = c.get("mode", "ok")
            if not ok or mode == "silent":
                continue
            service, index = frame[8], frame[9]
            if mode == "refuse":
                self.send([5, 2, 0, 1, 0, 0x10])
                continue
            if mode == "error":
                body = [c.get("error", 17), 0, 0, 0]
                self.send([5, 0x15, 0, 5] + body + [(-sum(body)) & 0xFF, 0x10])
                continue
            if mode == "short":
                self.send([5, 0x15, 0, 2, 0x2F, 0xD1, 0x10])
                continue
            if mode == "bad_echo":
                index = (index + 1) & 0xFF
            body = [0x2F, 0, 0, 0, service, index] + list(self.payload(c, service, frame[9]))
            if mode == "truncated":
                body = body[:8]  # the echo and two payload bytes only
            check = (-sum(body)) & 0xFF
            if mode == "bad_sum":
                check = (check + 1) & 0xFF
            body.append(check)
            self.send([5, 0x15, 0, len(body)] + body + [0x10])


class PowerDownUnit(Device):
    def run(self):
        sent = 0
        while True:
            b = self.port.read(64)
            c = self.control.get()
            if b:
                self.log(rx=b.hex())
            out = c.get("send", [])
            while sent < len(out):
                self.send(bytes.fromhex(out[sent]))
                self.log(tx=out[sent])
                sent += 1


class Recorder(Device):
    def run(self):
        while True:
            b = self.port.read(4096)
            if b:
                self.log(rx=b.hex())


class MDrive(Device):
    """MDrive stepper controller: CR-terminated ASCII commands; PR prints its items (quoted
    texts as they stand, names as values). Homing (HM) and absolute moves (MA) keep MV at 1
    for move_ms; an unknown variable sets the error flag EF (code 20) and prints nothing.
    Control: silent, home_error (ER after homing), home_sensor (I4), enabled (DE),
    no_vars (P1..P14 missing at start), move_ms, oversized (answer PN with a 2046-byte
    frame), counter_after_home, mute (names whose queries get no answer), raw (name: the
    text printed in place of its value), velocity (V). "Pn = v" sets a stored position; AL
    prints four settings, one per CR LF line."""

    def __init__(self, port, control, log):
        super().__init__(port, control, log)
        self.vars = {}
        self.counter = 0
        self.ef = 0
        self.er = 0
        self.moving_until = 0.0
        self.after_move = None
        self.seen = -1

    def apply(self, c):
        if c.get("_gen") == self.seen:
            return
        self.seen = c.get("_gen")
        if not c.get("no_vars") and not self.vars:
            defaults = [0, 0, 4096, 6144, 8192, 10240, 12288, 0, 0, 4096, 6144, 8192, 10240, 12288]
            self.vars = {"P%d" % (i + 1): v for i, v in enumerate(defaults)}
        self.vars.update({k: int(v) for k, v in c.get("vars", {}).items()})

    def value(self, name, c):
        if time.monotonic() >= self.moving_until and self.after_move:
            self.after_move()
            self.after_move = None
        moving = time.monotonic() < self.moving_until
        fixed = {"P": self.counter, "EF": self.ef, "ER": self.er, "MV": 1 if moving else 0,
                 "DE": 1 if c.get("enabled", True) else 0,
                 "I4": 1 if c.get("home_sensor", True) else 0,
                 "PN": "MDI1FRD17", "SN": "123", "VR": "3.0", "V": c.get("velocity", 0),
                 "AL": "MS=256\r\nHC=25\r\nRC=75\r\nVM=6000"}
        if name == "ER":
            self.ef = 0  # reading the code clears the flag
        if name in fixed:
            return fixed[name]
        if name in self.vars:
            return self.vars[name]
        self.ef, self.er = 1, 20
        return None

    def execute(self, cmd, c):
        if cmd.startswith("PR "):
            out = ""
            for item in cmd[3:].rstrip(";").split(","):
                item = item.strip()
                if item.startswith('"'):
                    out += item.strip('"')
                    continue
                if item == "PN" and c.get("oversized"):
                    out += "x" * 2044
                    continue
                if item in c.get("mute", []):
                    return
                if item in c.get("raw", {}):
                    out += c["raw"][item]
                    continue
                v = self.value(item, c)
                if v is None:
                    return
                out += str(v)
            self.send(out.encode())
        elif cmd.startswith("VA "):
            name, _, v = cmd[3:].partition("=")
            self.vars[name.strip()] = int(v)
            self.ef = 0
        elif cmd == "HM 1":
            self.moving_until = time.monotonic() + c.get("move_ms", 50) / 1000.0

            def homed():
                self.counter = int(c.get("counter_after_home", 3))
                if c.get("home_error"):
                    self.ef, self.er = 1, int(c["home_error"])
            self.after_move = homed
        elif cmd == "P=0":
            self.counter = 0
        elif re.match(r"^P\d+ *= *-?\d+$", cmd):  # a stored position set directly
            name, _, v = cmd.partition("=")
            self.vars[name.strip()] = int(v)
        elif cmd.startswith("MA "):
            target = self.vars.get(cmd[3:].strip(), 0)
            self.moving_until = time.monotonic() + c.get("move_ms", 50) / 1000.0

            def arrived():
                self.counter = target
            self.after_move = arrived
        elif cmd == "\x1b":
            self.moving_until = 0.0

    def run(self):
        buf = b""
        while True:
            b = self.port.read(256)
            if not b:
                continue
            buf += b
            while b"\r" in buf:
                line, _, buf = buf.partition(b"\r")
                cmd = line.decode("latin-1")
                c = self.control.get()
                c["_gen"] = self.control.generation
                self.apply(c)
                self.log(cmd=cmd)
                if c.get("silent"):
                    continue
                self.execute(cmd, c)


class Balluff(Device):
    """BIS C620 (heads 1, 2) and V610 (heads 1..4): read telegrams answered with ACK and the
    carrier's bytes plus BCC, NAK for a head without carrier."""

    def __init__(self, port, control, log, heads):
        super().__init__(port, control, log)
        self.heads = heads

    @staticmethod
    def bcc(data):
        x = 0
        for b in data:
            x ^= b
        return x

    def run(self):
        telegram_length = 11 if self.heads == 2 else 15
        while True:
            first = self.port.read(1)
            if not first:
                continue
            c = self.control.get()
            if c.get("silent"):
                self.log(rx=first.hex(), answered=False)
                continue
            if first in (b"S", b"V"):
                rest = self.read_exact(1, 0.5)
                msg = first + rest
                self.log(rx=msg.hex(), ok=len(rest) == 1 and rest[0] == first[0])
                if first == b"S":
                    answer = b"S" + c.get("state", "L").encode()
                    self.send(answer + bytes([self.bcc(answer)]))
                else:
                    self.send(c.get("version", "BIS V-610 1.0").encode())
                continue
            if first == bytes([STX]):
                self.log(rx=first.hex())
                self.send([NAK, NAK])
                continue
            msg = first + self.read_exact(telegram_length, 0.5)
            ok = len(msg) == telegram_length + 1 and self.bcc(msg[:-1]) == msg[-1]
            self.log(rx=msg.hex(), ok=ok)
            if not ok or msg[0:1] != b"L":
                self.send([NAK, NAK])
                continue
            text = msg[:-1].decode("ascii", "replace")
            count = int(text[5:9] if self.heads == 2 else text[7:13])
            head = text[-2]
            code = c.get("heads", {}).get(head)
            if code is None:
                self.send([NAK, NAK])
                continue
            self.send([ACK, ACK])
            stx = self.read_exact(1, 1.0)
            if stx != bytes([STX]):
                continue
            data = bytes([code & 0xFF]) * count
            check = self.bcc(data)
            if c.get("bad_bcc"):
                check ^= 0xFF
            self.send(data + bytes([check]))


def com1_holder(args):
    fd = os.open(args.lock, os.O_RDWR | os.O_CREAT, 0o600)
    fcntl.flock(fd, fcntl.LOCK_EX)
    with open(args.ready, "w", encoding="utf-8") as f:
        f.write("ready\n")
    while not os.path.exists(args.event):
        time.sleep(0.01)
    fcntl.flock(fd, fcntl.LOCK_UN)
    with open(args.log, "a", encoding="utf-8") as f:
        f.write(json.dumps({"released": True}) + "\n")
    # Takes COM1 back once the program has let it go.
    while os.path.exists(args.event):
        time.sleep(0.01)
    fcntl.flock(fd, fcntl.LOCK_EX)
    with open(args.log, "a", encoding="utf-8") as f:
        f.write(json.dumps({"retaken": True}) + "\n")
    while True:
        time.sleep(1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--device", required=True)
    ap.add_argument("--port")
    ap.add_argument("--control")
    ap.add_argument("--log", required=True)
    ap.add_argument("--ready", required=True)
    ap.add_argument("--lock")
    ap.add_argument("--event")
    ap.add_argument("--baud", type=int, default=19200)
    args = ap.parse_args()
    if args.device == "com1-holder":
        com1_holder(args)
        return
    port = serial.Serial(args.port, args.baud, timeout=0.05)
    kinds = {
        "pnoz": lambda: Pnoz(port, args.control, args.log),
        "pnozm2": lambda: PnozMulti2(port, args.control, args.log),
        "dov": lambda: PowerDownUnit(port, args.control, args.log),
        "recorder": lambda: Recorder(port, args.control, args.log),
        "mdrive": lambda: MDrive(port, args.control, args.log),
        "c620": lambda: Balluff(port, args.control, args.log, 2),
        "v610": lambda: Balluff(port, args.control, args.log, 4),
    }
    device = kinds[args.device]()
    with open(args.ready, "w", encoding="utf-8") as f:
        f.write("ready\n")
    device.run()


if __name__ == "__main__":
    try:
        main()
    except (serial.SerialException, OSError):
        pass  # the line has gone: the test has ended it
