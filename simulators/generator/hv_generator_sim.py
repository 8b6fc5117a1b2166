#!/usr/bin/env python3
"""A high-voltage generator commanded by text frames over TCP, for tests on loopback.

Usage: hv_generator_sim.py FOLDER

Listens on 127.0.0.1 on a free port and writes it to FOLDER/port. Every command frame
received is appended to FOLDER/commands.log (without STX, ';' and CR LF); a frame of another
shape is logged as "malformed" with its text and not answered. FOLDER/control.json,
read before every command, changes the behaviour; a changed file starts its sequences over:
  faults:   fault codes answered to FLT in turn, then the last one again (default [0])
  silent:   commands that get no reply
  close_on: command after which the connection is closed (once)
  raw:      {command: reply} replies sent as given (\\u0002 for STX), in place of the normal one
  stuck:    true: VREF and IREF are not taken
  rrpt:     the recommended seasoning profile (default 99)
"""
import json
import os
import socket
import sys

STX = "\x02"


class Generator:
    def __init__(self, folder):
        self.folder = folder
        self.vref = 0
        self.iref = 0
        self.enbl = 0
        self.control_text = None
        self.control = {}
        self.fault_index = 0
        self.closed_once = False

    def reload(self):
        try:
            with open(os.path.join(self.folder, "control.json")) as f:
                text = f.read()
        except OSError:
            text = "{}"
        if text != self.control_text:
            self.control_text = text
            self.control = json.loads(text or "{}")
            self.fault_index = 0
            self.closed_once = False

    def log(self, command):
        with open(os.path.join(self.folder, "commands.log"), "a") as f:
            f.write(command + "\n")

    def reply(self, command):
        """The reply bytes, None for none."""
        name, _, value = command.partition(" ")
        c = self.control
        if name in c.get("raw", {}):
            return c["raw"][name].encode("latin-1")
        if name in c.get("silent", []):
            return None
        framed = None
        if name == "VREF":
            if not c.get("stuck"):
                self.vref = int(value)
        elif name == "IREF":
            if not c.get("stuck"):
                self.iref = int(value)
        elif name == "ENBL":
            self.enbl = int(value)
        elif name == "VSET":
            framed = str(self.vref)
        elif name == "ISET":
            framed = str(self.iref)
        elif name == "VMON":
            framed = str(self.vref if self.enbl else 0)
        elif name == "IMON":
            framed = str(self.iref if self.enbl else 0)
        elif name == "TMON":
            framed = "345"
        elif name == "FMON":
            framed = "1"
        elif name == "STAT":
            framed = str(self.enbl)
        elif name == "FLT":
            faults = c.get("faults", [0]) or [0]
            framed = str(faults[min(self.fault_index, len(faults) - 1)])
            self.fault_index += 1
        elif name == "FREV":
            framed = "2.10"
        elif name == "GETX":
            framed = "XRB160"
        elif name == "SNUG":
            return b"SN-4711"
        elif name in ("HVON", "HVOF", "IDLT", "OFTM"):
            framed = "1234,56"
        elif name == "RSS":
            framed = "0"
        elif name == "RRPT":
            framed = str(c.get("rrpt", 99))
        if framed is None:
            return None
        return (STX + framed + ";\r\n").encode("latin-1")


def serve(conn, gen):
    buffer = b""
    while True:
        data = conn.recv(1024)
        if not data:
            return
        buffer += data
        while b"\n" in buffer:
            frame, _, buffer = buffer.partition(b"\n")
            text = frame.decode("latin-1")
            if not (text.startswith(STX) and text.endswith(";\r")):
                gen.log("malformed " + repr(text))
                continue
            command = text[1:-2]
            gen.reload()
            gen.log(command)
            answer = gen.reply(command)
            if answer:
                conn.sendall(answer)
            name = command.partition(" ")[0]
            if gen.control.get("close_on") == name and not gen.closed_once:
                gen.closed_once = True
                return


def main():
    folder = sys.argv[1]
    gen = Generator(folder)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    temp = os.path.join(folder, "port.tmp")
    with open(temp, "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(temp, os.path.join(folder, "port"))
    while True:
        conn, _ = listener.accept()
        try:
            serve(conn, gen)
        except OSError:
            pass
        finally:
            conn.close()


if __name__ == "__main__":
    main()
