#!/usr/bin/env python3
"""A line detector module on the network, for tests: text commands on a command port, framed
diode lines on a data port.

Usage: detmodule_sim.py FOLDER [HOST [COMMAND_PORT DATA_PORT]] [--discovery SEARCH_PORT] [--adjacent]
       detmodule_sim.py FOLDER --serial PATH

With --serial the module is its USB serial gadget on the terminal PATH (the far end of a
pseudo-terminal pair): commands end with CR, and from the echo of "DetectorScanning=1" until
"DetectorScanning=0" the port carries the framed lines.

Listens on HOST (default 127.0.0.5) on the two ports given, or on two free ones, and writes "COMMAND DATA" to
FOLDER/ports. Commands end with CR LF: "Name=value" sets, "Name?" queries; every reply is
one line "Name=value" ended by CR (a set echoes name and value). Every command received is
appended to FOLDER/commands.log. FOLDER/control.json, read before every command and while
streaming, changes the module (FOLDER/read holds the text last read, once it has read it):
  config:        "id,modules,diode code,minor,major" (default "1,4,68,1,4")
  max_length:    DetectorMaxLength (default modules x diodes of the config)
  module_version, energy_bands, binning, firmware, name: replies of those queries
  silent:        names that get no reply (e.g. ["DetectorScanRate"] to play dead)
  lines:         lines sent in all while scanning (default 0)
  values:        values per line (default max_length)
  skip:          line numbers that are never sent (a gap)
  flags0:        value 0 of every line (its bits 15 and 14 are flags)
  value_or:      ORed into every value k >= 1 (bits a 14-bit module never sends)
  truncate_at:   after this many lines, half a frame and the data connection closed (once)
Each start of scanning numbers and counts the lines from 0; the stream goes on across data
connections.
While FOLDER/vanished exists the module is gone from the network: both ports refuse
connections and the open ones are closed; when the file goes, the module listens on the same
ports again. FOLDER/state says "gone" or "here" once the change is done.
Also in control.json:
  rate:          lines per second while scanning (default: as fast as the link takes them)
  fill:          every value k >= 1 of every line (in place of the numbered pattern)
  line:          the values of every line, as listed (in place of the numbered pattern)
  values_at:     {"line number": values} for single lines of another length
  text_after:    a line number after which a reply-like text comes amid the lines
  mute_after:    once this many lines of the run are sent, no replies and no lines (the
                 connections stay open) until the key is removed
  temperature, description: replies of DetectorTemperature? and DetectorDescription?
  drift:         degrees a minute by which both temperatures rise from their start (the CPU's
                 from 47.0), so that trends move
  pattern:       every line from a level in place of the numbered pattern: {"level": 2000,
                 "noise": 20 (uniform, +/-), "references": R (the first R values),
                 "reference": 1000 (their level), "diode": k, "hz": f, "amplitude": a (a
                 sine of f Hz at the line rate on value k, or on all but the reference values
                 with "all"), "ramp": 0 (added k x ramp), "rise": 0 and "period": 1
                 (added (n mod period) x rise on line n: a sawtooth down an image)}
  level, levels: an exposure level in place of the numbered pattern: every module's values
                 around level (or module m's around levels[m]) within +- spread
  spread:        the spread of the exposure level (default 0)
  dead, noisy:   module numbers that send 0, or ten times the spread (at least 2000)
With --discovery the module is also discoverable on HOST: a search datagram on SEARCH_PORT
(0: a free one; loopback stands in for the discovery group) whose ST matches its type
"urn:qdcvnq:device:detector:mx6" (exactly, or a prefix of it ended by "*") gets the reply after
a random wait below MX seconds; FOLDER/description.xml (written at start, naming both
ports) is served on a free HTTP port with GET and replaced with PUT (the body's length in a
header written exactly "CONTENT-LENGTH"). The ports file then says "COMMAND DATA SEARCH HTTP".
Searches answered are appended to FOLDER/searches.log.
A line numbered n carries value k = (3 n + k) AND 0x3FFF for k >= 1.
With --adjacent the data port is the command port + 1 (both chosen free).
The data port also takes UDP: an empty datagram (hello) is answered by an empty one, and
while scanning with "udp": true in control.json the lines go to the last hello's sender as
1032-byte datagrams of up to 512 values (byte 2 the packet index, bytes 4-5 the values in it,
6-7 those of the line); every 4-byte datagram (the host's acknowledgement) is counted in
FOLDER/acks.
Also in control.json:
  config_ex:     reply of DetectorConfigEx? (default "0,0,170,170,0"); "" answers an empty line
  raw:           {"name": "text"} sends the text (latin-1, as given) in place of the reply
  scanning:      true streams as if "DetectorScanning=1" had been sent
  cut:           names whose commands are lost on the way (the port cut mid-command):
                 neither stored nor answered
  cut_put:       a PUT of the description is cut half way: half its body read, then the
                 connection closed without an answer; the file stays (logged in puts.log)
  bench:         the bench pattern in place of the numbered one, as the bench USB board sends
                 it: value k reads 200 + (37 k mod 50) in the dark and, with {"xray": true},
                 that plus (2 + (k mod 8) x 0.375) x the exposure last set
                 (DetectorExposureTime, 1000 before any), cut to 16383; flags0 ORed into
                 value 0
"""
import json
import math
import os
import random
import socket
import struct
import sys
import threading
import time

DIODES = {4: 4, 32: 32, 33: 64, 34: 64, 64: 64, 65: 64, 68: 68, 128: 128, 132: 132, 170: 170,
          192: 128, 255: 256, 256: 256, 260: 260, 512: 512, 1024: 1024}


class Module:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.values = {"DetectorScanning": "0", "DetectorScanRate": "800",
                       "DetectorExposureTime": "0", "DetectorMode": "2"}
        self.generation = 0
        self.sent = 0
        self.number = 0
        self.truncated = False
        self.connections = []
        self.started = time.monotonic()
        self.read_lock = threading.Lock()
        self.last_read = None

    def control(self):
        try:
            with open(os.path.join(self.folder, "control.json")) as f:
                text = f.read()
        except OSError:
            return {}
        self.note_read(text)
        try:
            return json.loads(text or "{}")
        except ValueError:
            return {}

    def note_read(self, text):
        """Keeps the control text last read in FOLDER/read, for a test to wait on."""
        with self.read_lock:
            if text == self.last_read:
                return
            self.last_read = text
            path = os.path.join(self.folder, "read")
            with open(path + ".tmp", "w") as f:
                f.write(text)
            os.rename(path + ".tmp", path)

    def geometry(self, c):
        parts = [int(p) for p in c.get("config", "1,4,68,1,4").split(",")]
        return c.get("max_length", parts[1] * DIODES.get(parts[2], parts[2]))

    def log(self, line):
        with open(os.path.join(self.folder, "commands.log"), "a") as f:
            f.write(line + "\n")

    def muted(self, c):
        return "mute_after" in c and self.sent >= c["mute_after"]

    def answer(self, command):
        c = self.control()
        if self.muted(c):
            return None
        if command.split("=", 1)[0].rstrip("?") in c.get("cut", []):
            return None
        if "=" in command:
            name, value = command.split("=", 1)
            reply = name + "=" + value
            with self.lock:
                self.values[name] = value
            if name == "DetectorScanning" and value == "1":
                self.sent = self.number = 0
                self.truncated = False
        elif command.endswith("?"):
            name = command[:-1]
            fixed = {"DetectorConfig": c.get("config", "1,4,68,1,4"),
                     "DetectorConfigEx": c.get("config_ex", "0,0,170,170,0"),
                     "DetectorMaxLength": str(self.geometry(c)),
                     "DetectorMaxLineRate": "3000",
                     "DetectorModuleVersion": c.get("module_version", "MX6 module"),
                     "DetectorEnergyBands": str(c.get("energy_bands", 1)),
                     "DetectorBinning": str(c.get("binning", 1)),
                     "DetectorFirmwareVersion": c.get("firmware", "fw-2.7"),
                     "DetectorName": c.get("name", "X-Line"),
                     "DetectorTemperature": self.temperature(c, str(c.get("temperature", "31.5"))),
                     "DetectorCPUTemperature": self.temperature(c, "47.0"),
                     "HarnelModeHeight": "0",
                     "DetectorDescription": c.get(
                         "description", "<root><device><friendlyName>%s</friendlyName>"
                         "</device></root>" % c.get("name", "X-Line"))}
            with self.lock:
                value = self.values.get(name, fixed.get(name))
            if value is None:
                return None
            reply = name + "=" + value
            if name == "DetectorConfigEx" and value == "":
                reply = ""
        else:
            return None
        if name in c.get("silent", []):
            return None
        if name in c.get("raw", {}):
            return c["raw"][name].encode("latin-1")
        return (reply + "\r").encode("ascii")

    def temperature(self, c, start):
        if "drift" not in c:
            return start
        return "%.1f" % (float(start) + c["drift"] * (time.monotonic() - self.started) / 60.0)

    def exposure(self):
        with self.lock:
            value = self.values.get("DetectorExposureTime", "0")
        try:
            return int(value)
        except ValueError:
            return 0

    def scanning(self):
        if self.control().get("scanning"):
            return True
        with self.lock:
            return self.values.get("DetectorScanning") == "1"


def serve_commands(module, server):
    while True:
        try:
            conn, _ = server.accept()
        except OSError:
            return
        module.connections.append(conn)
        buffer = b""
        with conn:
            while True:
                try:
                    data = conn.recv(4096)
                except OSError:
                    break
                if not data:
                    break
                buffer += data
                while b"\r\n" in buffer:
                    line, buffer = buffer.split(b"\r\n", 1)
                    text = line.decode("ascii", "replace")
                    module.log(text)
                    reply = module.answer(text)
                    if reply is not None:
                        try:
                            conn.sendall(reply)
                        except OSError:
                            break


def pattern_values(number, count, c, rate):
    p = c["pattern"]
    level, noise, ramp = p.get("level", 2000), p.get("noise", 0), p.get("ramp", 0)
    refs, sine = p.get("references", 0), p.get("diode")
    tooth = (number % max(1, p.get("period", 1))) * p.get("rise", 0)
    values = []
    for k in range(count):
        v = p.get("reference", 1000) if k < refs else level + k * ramp + tooth
        if k == sine or (sine == "all" and k >= refs):
            v += p.get("amplitude", 1000) * math.sin(2 * math.pi * p.get("hz", 0) * number / rate)
        if noise:
            v += random.uniform(-noise, noise)
        values.append(min(max(int(v), 0), 0x3FFF))
    values[0] |= c.get("flags0", 0) & 0xC000
    return values


def exposed_values(number, count, c):
    """An exposure level: module m's values around its mean (level, or levels[m]) within the
    spread; a dead module sends 0, a noisy one ten times the spread (at least 2000)."""
    modules = max(1, int(c.get("config", "1,4,68,1,4").split(",")[1]))
    width = max(1, count // modules)
    levels = c.get("levels", [])
    spread = c.get("spread", 0)
    rnd = random.Random(number)
    values = [c.get("flags0", 0)]
    for k in range(1, count):
        m = min(k // width, modules - 1)
        if m in c.get("dead", []):
            values.append(0)
            continue
        mean = levels[m] if m < len(levels) else c["level"]
        s = max(2000, 10 * spread) if m in c.get("noisy", []) else spread
        values.append(max(0, min(0xFFFF, mean + rnd.randint(-s, s))))
    return values


def bench_values(count, c, exposure):
    xray = c["bench"].get("xray", False)
    values = []
    for k in range(count):
        v = 200 + (k * 37) % 50
        if xray:
            v += (2.0 + (k % 8) * 0.375) * (exposure or 1000)
        values.append(min(int(v), 16383))
    if values:
        values[0] |= c.get("flags0", 0) & 0xC000
    return values


def line_values(number, count, c, rate=0, module=None):
    if "bench" in c:
        return bench_values(count, c, module.exposure() if module else 0)
    if "line" in c:
        return list(c["line"])
    if "pattern" in c:
        return pattern_values(number, count, c, rate or c.get("rate") or 1000)
    if "level" in c or "levels" in c:
        return exposed_values(number, count, c)
    if "fill" in c:
        return [c.get("flags0", 0)] + [c["fill"]] * (count - 1)
    return [c.get("flags0", 0)] + \
        [((3 * number + k) & 0x3FFF) | c.get("value_or", 0) for k in range(1, count)]


def pace(state, sent, rate):
    """Seconds until line `sent` is due at `rate` lines/s, paced from the first line of the
    run or of its latest rate (0 without a rate); state holds where that pacing began."""
    if not rate:
        return 0
    if state[0] is None or state[0][2] != rate:
        state[0] = (time.monotonic(), sent, rate)
    return state[0][0] + (sent - state[0][1]) / rate - time.monotonic()


def next_turn(module, c, started, idle):
    """True once the next line of the run is due; else sleeps a moment (the pacing starts
    again while idle or not scanning)."""
    if idle or not module.scanning() or module.sent >= c.get("lines", 0) or module.muted(c):
        started[0] = None
        time.sleep(0.005)
        return False
    wait = pace(started, module.sent, c.get("rate", 0))
    if wait > 0:
        time.sleep(min(wait, 0.01))
        return False
    return True


def line_count(number, c, geometry):
    return c.get("values_at", {}).get(str(number), c.get("values", geometry))


def frame(number, values):
    return struct.pack("<BBHH", 0x55, 0xAA, number & 0xFFFF, len(values)) + \
        struct.pack("<%dH" % len(values), *values)


def stream(module, conn, generation):
    """Sends lines on the newest data connection; the stream goes on over a reconnect."""
    with conn:
        try:
            started = [None]
            while module.generation == generation:
                c = module.control()
                if not next_turn(module, c, started, c.get("udp")):
                    continue
                while module.number in c.get("skip", []):
                    module.number += 1
                count = line_count(module.number, c, module.geometry(c))
                values = line_values(module.number, count, c, module=module)
                data = frame(module.number, values)
                if c.get("truncate_at") == module.sent and not module.truncated:
                    module.truncated = True
                    conn.sendall(data[:len(data) // 2])
                    return
                conn.sendall(data)
                module.sent += 1
                module.number += 1
        except OSError:
            pass


def udp_packets(values):
    """The datagrams of one line: 512 values each, every datagram 1032 bytes."""
    out = []
    for k in range(0, max(1, (len(values) + 511) // 512)):
        part = values[k * 512:(k + 1) * 512]
        body = struct.pack("<%dH" % len(part), *part) + b"\0" * (1024 - 2 * len(part))
        out.append(struct.pack("<BBBBHH", 0, 0, k, 0, len(part), len(values)) + body)
    return out


def serve_udp(module, sock):
    peer = [None]
    acks = [0]

    def receive():
        while True:
            try:
                data, sender = sock.recvfrom(4000)
            except OSError:
                return
            if not data:
                peer[0] = sender
                try:
                    sock.sendto(b"", sender)
                except OSError:
                    pass
            elif len(data) == 4:
                acks[0] += 1
                tmp = os.path.join(module.folder, "acks.tmp")
                with open(tmp, "w") as f:
                    f.write("%d\n" % acks[0])
                os.rename(tmp, os.path.join(module.folder, "acks"))

    threading.Thread(target=receive, daemon=True).start()
    started = [None]
    while True:
        c = module.control()
        if not next_turn(module, c, started, not c.get("udp") or peer[0] is None):
            continue
        count = line_count(module.number, c, module.geometry(c))
        try:
            for packet in udp_packets(line_values(module.number, count, c, module=module)):
                sock.sendto(packet, peer[0])
        except OSError:
            return
        module.sent += 1
        module.number += 1
        if not c.get("rate"):
            time.sleep(0.0005)  # a loopback socket buffer is small


def serve_data(module, server):
    while True:
        try:
            conn, _ = server.accept()
        except OSError:
            return
        module.connections.append(conn)
        module.generation += 1
        threading.Thread(target=stream, args=(module, conn, module.generation),
                         daemon=True).start()


def serve_serial(module, path):
    import termios
    import tty
    import select
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    with open(os.path.join(module.folder, "ports.tmp"), "w") as f:
        f.write("serial\n")
    os.rename(os.path.join(module.folder, "ports.tmp"), os.path.join(module.folder, "ports"))
    buffer = b""
    streaming_since = None
    started = [None]
    while True:
        ready, _, _ = select.select([fd], [], [], 0.002)
        if ready:
            buffer += os.read(fd, 4096)
            while b"\r" in buffer:
                line, buffer = buffer.split(b"\r", 1)
                text = line.replace(b"\n", b"").decode("ascii", "replace")
                if not text:
                    continue
                module.log(text)
                reply = module.answer(text)
                if reply is not None:
                    os.write(fd, reply)
                if not module.scanning():
                    streaming_since = None
                    started = [None]
                elif streaming_since is None:
                    streaming_since = time.monotonic()
        c = module.control()
        # the host switches to lines after the echo; the first line waits a moment for it
        if streaming_since is None or time.monotonic() - streaming_since < 0.2:
            continue
        # paced: every line that is due goes now; unpaced: one line a pass
        rate = c.get("rate", 0)
        for _ in range(100 if rate else 1):
            if module.sent >= c.get("lines", 0) or pace(started, module.sent, rate) > 0:
                break
            while module.number in c.get("skip", []):
                module.number += 1
            count = line_count(module.number, c, module.geometry(c))
            os.write(fd, frame(module.number, line_values(module.number, count, c, module=module)))
            if c.get("text_after") == module.number:
                os.write(fd, b"DetectorScanRate=800\r")
            module.sent += 1
            module.number += 1


DEVICE_TYPE = "urn:qdcvnq:device:detector:mx6"
DESCRIPTION_FILE = "description.xml"


def headers_of(text):
    """Header lines as name -> value, names as written, the last of a name winning."""
    fields = {}
    for line in text.split("\r"):
        line = line.replace("\n", "")
        if ":" in line:
            name, value = line.split(":", 1)
            fields[name] = value.lstrip(" ")
    return fields


def aimed_at_me(target):
    if len(target) < 2:
        return False
    if target == DEVICE_TYPE:
        return True
    return target.endswith("*") and DEVICE_TYPE.startswith(target[:-1])


def serve_search(folder, sock, host, http_port):
    while True:
        try:
            data, sender = sock.recvfrom(1500)
        except OSError:
            return
        text = data.decode("ascii", "replace")
        if not text.startswith("M-SEARCH * "):
            continue
        fields = headers_of(text)
        if "ST" not in fields or not aimed_at_me(fields["ST"]):
            continue
        try:
            mx = min(int(fields.get("MX", "5")), 5)
        except ValueError:
            mx = 0
        if mx > 0:
            time.sleep(random.randrange(mx * 1000) / 1000.0)
        reply = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=3600\r\nDATE: %s\r\nEXT:\r\n"
                 "LOCATION: http://%s:%d/%s\r\nSERVER: QD CV-NQ Device, UPnP/1.0, QD CV-NQ\r\n"
                 "ST: %s\r\nContent-Length: 0\r\n"
                 "USN: uuid:e2accee7-b40e-5bb3-a238-2d593dc63507::%s\r\nSVER: v.20-08-18\r\n\r\n\r\n"
                 % (time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime()), host, http_port,
                    DESCRIPTION_FILE, DEVICE_TYPE, DEVICE_TYPE))
        with open(os.path.join(folder, "searches.log"), "a") as f:
            f.write(fields["ST"] + "\n")
        try:
            sock.sendto(reply.encode("ascii"), sender)
        except OSError:
            pass


def short_reply(conn, status):
    conn.sendall(("HTTP/1.1 %s\r\n\r\n" % status).encode("ascii"))


def serve_description(module, server):
    folder = module.folder
    path = os.path.join(folder, DESCRIPTION_FILE)
    while True:
        try:
            conn, _ = server.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(2.0)
            try:
                segment = conn.recv(1500)
                text = segment.decode("latin-1")
                if "\r\n" not in text or "\r\n\r\n" not in text or text.startswith("\r\n"):
                    continue
                words = [w.replace("/", "") for w in text.split("\r\n", 1)[0].split(" ")]
                words = [w for w in words if w]
                method = words[0]
                name = words[1] if len(words) > 1 else None
                fields = headers_of(text)
                body = segment[segment.index(b"\r\n\r\n") + 4:]
                length = int(fields["CONTENT-LENGTH"]) if "CONTENT-LENGTH" in fields else 0
                body = body[:length]
                # The module's own instance: its lock keeps this read's note from racing the
                # command threads' over the same file.
                cut = method == "PUT" and module.control().get("cut_put", False)
                wanted = length // 2 if cut else length
                body = body[:wanted]
                while len(body) < wanted:
                    more = conn.recv(wanted - len(body))
                    if not more:
                        break
                    body += more
                if method == "GET":
                    if name != DESCRIPTION_FILE:
                        short_reply(conn, "404.3 Not Found")
                        continue
                    try:
                        with open(path, "rb") as f:
                            content = f.read()
                    except OSError:
                        content = b""
                    if not content:
                        short_reply(conn, "404 Not Found")
                        continue
                    conn.sendall(("HTTP/1.1 200 OK\r\nDate: %s\r\nContent-Type: text/xml\r\n"
                                  "Content-Length: %d\r\nConnection: closed\r\n\r\n"
                                  % (time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime()),
                                     len(content))).encode("ascii") + content)
                elif method == "PUT":
                    if name != DESCRIPTION_FILE:
                        short_reply(conn, "403 Forbidden")
                        continue
                    if cut or len(body) < length:
                        with open(os.path.join(folder, "puts.log"), "a") as f:
                            f.write("cut %d of %d\n" % (len(body), length))
                        continue  # cut off: the file stays
                    with open(path + ".tmp", "wb") as f:
                        f.write(body)
                    os.rename(path + ".tmp", path)
                    short_reply(conn, "200 OK")
                else:
                    short_reply(conn, "501 NOT IMPLEMENTED")
            except (OSError, ValueError, IndexError):
                pass


def make_discoverable(module, host, search_port, ports):
    folder = module.folder
    description = os.path.join(folder, DESCRIPTION_FILE)
    if not os.path.exists(description):
        with open(description, "w") as f:
            f.write('<?xml version="1.0"?>\n<root xmlns="urn:schemas-upnp-org:device-1-0">\n'
                    "  <device>\n    <friendlyName>X-Line</friendlyName>\n"
                    "    <SerialNumber>XL-0042</SerialNumber>\n"
                    "    <NumberOfModules>4</NumberOfModules>\n"
                    "    <DiodesPerModule>64</DiodesPerModule>\n"
                    "    <PortCommands>%d</PortCommands>\n    <PortData>%d</PortData>\n"
                    "  </device>\n</root>\n" % (ports[0], ports[1]))
    search = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    search.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    search.bind((host, search_port))
    http = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    http.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    http.bind((host, 0))
    http.listen(5)
    http_port = http.getsockname()[1]
    threading.Thread(target=serve_search, args=(folder, search, host, http_port), daemon=True).start()
    threading.Thread(target=serve_description, args=(module, http), daemon=True).start()
    return [search.getsockname()[1], http_port]


def main():
    folder = sys.argv[1]
    if len(sys.argv) > 3 and sys.argv[2] == "--serial":
        serve_serial(Module(folder), sys.argv[3])
        return
    args = sys.argv[2:]
    search_port = None
    if "--discovery" in args:
        at = args.index("--discovery")
        search_port = int(args[at + 1])
        del args[at:at + 2]
    adjacent = "--adjacent" in args
    if adjacent:
        args.remove("--adjacent")
    host = args[0] if args else "127.0.0.5"
    ports = [int(p) for p in args[1:3]] if len(args) > 2 else [0, 0]
    module = Module(folder)
    if adjacent:
        ports = adjacent_ports(host)
    servers = listen(module, host, ports)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        udp.bind((host, servers[1].getsockname()[1]))
        threading.Thread(target=serve_udp, args=(module, udp), daemon=True).start()
    except OSError:
        udp.close()  # the port is taken for UDP: TCP lines only
    ports = [servers[0].getsockname()[1], servers[1].getsockname()[1]]
    shown = list(ports)
    if search_port is not None:
        shown += make_discoverable(module, host, search_port, ports)
    tmp = os.path.join(folder, "ports.tmp")
    with open(tmp, "w") as f:
        f.write(" ".join(str(p) for p in shown) + "\n")
    os.rename(tmp, os.path.join(folder, "ports"))
    vanished = os.path.join(folder, "vanished")
    while True:
        time.sleep(0.01)
        if servers and os.path.exists(vanished):
            for s in servers:
                s.shutdown(socket.SHUT_RDWR)
                s.close()
            servers = []
            for conn in module.connections:
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            module.connections = []
            module.generation += 1
            write_state(folder, "gone")
        elif not servers and not os.path.exists(vanished):
            servers = listen(module, host, ports)
            write_state(folder, "here")


def adjacent_ports(host):
    """A free command port whose next port is free for both TCP and UDP."""
    for _ in range(200):
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        probe.bind((host, 0))
        port = probe.getsockname()[1]
        probe.close()
        if port >= 65535:
            continue
        try:
            for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
                t = socket.socket(socket.AF_INET, kind)
                t.bind((host, port + 1))
                t.close()
        except OSError:
            continue
        return [port, port + 1]
    raise SystemExit("no adjacent ports")


def listen(module, host, ports):
    servers = []
    for port in ports:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((host, port))
        s.listen(4)
        servers.append(s)
    threading.Thread(target=serve_commands, args=(module, servers[0]), daemon=True).start()
    threading.Thread(target=serve_data, args=(module, servers[1]), daemon=True).start()
    return servers


def write_state(folder, state):
    # A name of this process's own: two simulators may share a folder, and a rename of a
    # shared name could find the other's already taken.
    tmp = os.path.join(folder, "state.%d.tmp" % os.getpid())
    with open(tmp, "w") as f:
        f.write(state + "\n")
    os.rename(tmp, os.path.join(folder, "state"))


if __name__ == "__main__":
    main()
