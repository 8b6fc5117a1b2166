#!/usr/bin/env python3
"""An independent reader of the trace feed: decodes its records with struct, checks that each
record's length field ends exactly after its last part, and prints one line per record.

  trace_feed_peer.py connect PORT COUNT [KIND]
                                          read COUNT records from the feed on 127.0.0.1:PORT
                                          (with KIND, e.g. DT_EVENT: until COUNT of that kind)
  trace_feed_peer.py file PATH            decode every record of a captured stream
  trace_feed_peer.py values PATH          decode a captured stream and print one line per
                                          object record: its results by the names and units
                                          of its product's value records
"""
import ast
import hashlib
import socket
import struct
import sys

NAMES = ["DT_LANE", "DT_MACHINESTATE", "DT_MACHINE", "DT_OBJECT", "DT_PHYSVALUE",
         "DT_PHYSVALUETYPE", "DT_OPERATOR", "DT_PRODUCT", "DT_REJECTSYSTEM", "DT_REJECTER",
         "DT_RESULT", "DT_DISPLAY", "DT_EVENT", "DT_SAVEDIMAGE", "DT_CLOSEBATCH",
         "DT_BATCHRESULT", "DT_REJECTREASON", "DT_OBJECTREASON", "DT_VALIDATIONIMAGE",
         "DT_INPUTSIGNAL", "DT_GVQUALITYLOG", "DT_MEASUREDDIODES", "DT_UPS"]


class Record:
    def __init__(self, data):
        self.data = data
        self.end = 0  # furthest byte read
        self.fields = []
        self.named = {}  # field name -> decoded value

    def get(self, fmt, offset):
        size = struct.calcsize("<" + fmt)
        if offset + size > len(self.data):
            raise ValueError("field at %d beyond the record" % offset)
        self.end = max(self.end, offset + size)
        values = struct.unpack_from("<" + fmt, self.data, offset)
        return values if len(values) > 1 else values[0]

    def add(self, name, value):
        self.fields.append("%s=%s" % (name, value))
        self.named[name] = value

    def text(self, offset):
        end = offset
        while True:
            if end + 2 > len(self.data):
                raise ValueError("text at %d not terminated" % offset)
            if self.data[end:end + 2] == b"\0\0":
                break
            end += 2
        self.end = max(self.end, end + 2)
        return repr(self.data[offset:end].decode("utf-16-le"))

    def ansi(self, offset):
        end = self.data.index(b"\0", offset)
        self.end = max(self.end, end + 1)
        return repr(self.data[offset:end].decode("cp1252"))

    def blob(self, offset, size):
        if offset + size > len(self.data):
            raise ValueError("image beyond the record")
        self.end = max(self.end, offset + size)
        return "%d:%s" % (size, hashlib.sha256(self.data[offset:offset + size]).hexdigest()[:16])

    def uuid(self, offset):
        d1, d2, d3 = self.get("IHH", offset)
        d4 = self.get("8s", offset + 8)
        return "%08x-%04x-%04x-%s-%s" % (d1, d2, d3, d4[:2].hex(), d4[2:].hex())

    def time(self, offset):
        return "%04d-%02d-%02d(%d)%02d:%02d:%02d.%03d" % tuple(
            self.get("8H", offset)[i] for i in (0, 1, 3, 2, 4, 5, 6, 7))

    def subs(self, offset, count, size, kind, fmt, name):
        items = []
        for i in range(count):
            at = offset + i * size
            length, t, version, _ = self.get("4I", at)
            if (length, t, version) != (size, kind, 406):
                raise ValueError("bad sub-record header at %d" % at)
            items.append(self.get(fmt, at + 16))
            self.end = max(self.end, at + size)
        self.add(name, items)


def ids(r):
    for name, at in (("lane", 32), ("setup", 36), ("product", 40)):
        r.add(name, r.get("i", at))


def decode(data):
    name, r = decode_record(data)
    return name + " " + " ".join(r.fields)


def decode_record(data):
    r = Record(data)
    length, kind, version, reserved = r.get("4I", 0)
    if version != 406 or reserved != 0:
        raise ValueError("bad header")
    name = NAMES[kind] if kind < len(NAMES) else str(kind)
    r.add("len", length)
    if kind != 12:
        r.add("uuid", r.uuid(16))
    if kind == 0:
        r.add("lane", r.get("i", 32))
        r.add("pixels", r.get("2i", 36))
        r.add("name", r.text(r.get("I", 44)))
    elif kind == 1:
        r.add("state", r.get("I", 32))
        r.get("16s", 36)
    elif kind == 2:
        r.add("type", r.get("i", 32))
        for field, at in (("name", 36), ("note", 40), ("serial", 44)):
            r.add(field, r.text(r.get("I", at)))
    elif kind == 3:
        ids(r)
        r.add("throughput", r.get("i", 44))
        r.add("bank", r.get("i", 48))
        r.add("stamp", r.time(52))
        barcode, image, results, nres, displays, ndisp = r.get("6I", 68)
        start, batch, reasons, nreas, setup = r.get("QiIII", 92)
        r.add("barcode", r.text(barcode))
        r.add("image", r.blob(image, results - image))
        r.subs(results, nres, 52, 10, "Idd", "results")
        if displays != results + 52 * nres:
            raise ValueError("display offset")
        r.subs(displays, ndisp, 40, 11, "ii", "marks")
        r.add("batchstart", start)
        r.add("batch", batch)
        if reasons != displays + 40 * ndisp:
            raise ValueError("reason offset")
        r.subs(reasons, nreas, 44, 16, "IiI", "reasons")
        if setup != reasons + 44 * nreas:
            raise ValueError("setup name offset")
        r.add("setupname", r.ansi(setup))
    elif kind == 4:
        ids(r)
        r.add("values", r.get("3i", 44))
        r.add("limits", r.get("6d", 56))
        r.add("decimals", r.get("i", 104))
        r.time(108)
        r.add("name", r.text(r.get("I", 124)))
        r.add("unit", r.text(r.get("I", 128)))
        r.get("16s", 132)
    elif kind in (6, 7):
        ids(r)
        r.add("id", r.get("i", 44))
        r.add("name", r.text(r.get("I", 48)))
    elif kind == 8:
        r.add("lane", r.get("i", 32))
        r.add("bank", r.get("i", 36))
        r.add("name", r.text(r.get("I", 40)))
    elif kind == 9:
        ids(r)
        r.add("bank", r.get("2i", 44))
        r.get("16s", 52)
    elif kind == 12:
        r.add("code", r.get("i", 16))
        r.time(20)
        r.add("uuid", r.uuid(36))
        r.add("values", r.get("4i", 52))
        r.add("fifth", repr(r.get("d", 68)))
        r.add("text", r.text(r.get("I", 76)))
    elif kind == 13:
        ids(r)
        r.time(44)
        offset = r.get("I", 60)
        r.get("16s", 64)
        r.add("image", r.blob(offset, length - offset))
    elif kind == 14:
        ids(r)
        r.time(44)
        first, count, batch, start, charge = r.get("IIiQI", 60)
        r.add("batch", batch)
        r.add("batchstart", start)
        blocks = []
        for i in range(count):
            at = first + 304 * i
            if r.get("4I", at)[:3] != (304, 15, 406):
                raise ValueError("bad batch result header")
            vid, mean = r.get("Id", at + 16)
            bands = [r.get("ddII", at + 16 + 144 + 24 * b) for b in range(6)]
            r.get("d", at + 16 + 136)
            blocks.append((vid, mean, r.get("d", at + 16 + 104), bands[5]))
            r.end = max(r.end, at + 304)
        r.add("blocks", blocks)
        if charge != first + 304 * count:
            raise ValueError("charge offset")
        r.add("charge", r.text(charge))
    elif kind == 17:
        ids(r)
        r.add("index", r.get("i", 44))
        r.add("name", r.text(r.get("I", 48)))
    elif kind == 18:
        ids(r)
        r.add("number", r.get("i", 44))
        r.add("bank", r.get("i", 48))
        r.time(52)
        barcode, image, results, nres, start, batch, vname = r.get("IIIIQiI", 68)
        r.add("barcode", r.text(barcode))
        r.add("image", r.blob(image, results - image))
        r.subs(results, nres, 52, 10, "Idd", "results")
        r.add("batchstart", start)
        r.add("batch", batch)
        r.add("name", r.text(vname))
    elif kind == 19:
        r.add("start", r.time(32))
        r.add("end", r.time(48))
    elif kind == 20:
        r.add("time", r.time(32))
        r.add("calibration", r.get("B", 48))
        r.add("values", r.get("6d", 52))
        r.add("recommended", r.get("B", 100))
        r.add("lane", r.text(r.get("I", 104)))
    elif kind == 21:
        r.add("time", r.time(32))
        r.add("nodefect", r.get("B", 48))
        r.add("groups", [r.get("dddidi", 52 + 40 * g) for g in range(4)])
        r.add("text", r.text(r.get("I", 212)))
    elif kind == 22:
        r.add("time", r.time(32))
        r.add("replace", r.get("B", 48))
        r.add("runtime", r.get("i", 52))
        r.add("readings", r.get("11d", 56))
        r.add("packed", "%08x" % r.get("I", 144))
        r.get("12s", 148)
    else:
        raise ValueError("unknown type %d" % kind)
    if r.end != length:
        raise ValueError("%s: length %d but its last part ends at %d" % (name, length, r.end))
    return name, r


def object_values(stream):
    """Lines 'OBJECT lane=L setup=S product=P bank=B NAME=VALUE UNIT ...' of the object records,
    the values named by the value records of their product that came before them."""
    described = {}
    for rec in records(stream):
        name, r = decode_record(rec)
        key = tuple(r.named.get(k) for k in ("lane", "setup", "product"))
        if name == "DT_PHYSVALUE":
            value_id = r.named["values"][0]
            described[key + (value_id,)] = (ast.literal_eval(r.named["name"]),
                                           ast.literal_eval(r.named["unit"]))
        elif name == "DT_OBJECT":
            parts = ["OBJECT lane=%d setup=%d product=%d bank=%d" % (key + (r.named["bank"],))]
            for value_id, value, _ in r.named["results"]:
                if key + (value_id,) not in described:
                    raise ValueError("result %d without a value record" % value_id)
                label, unit = described[key + (value_id,)]
                parts.append("%s=%.6g %s" % (label.replace(" ", "_"), value, unit))
            yield " ".join(parts)


def records(stream):
    pos = 0
    while pos < len(stream):
        if pos + 16 > len(stream):
            raise ValueError("partial header at the end")
        length = struct.unpack_from("<I", stream, pos)[0]
        if length < 16 or pos + length > len(stream):
            raise ValueError("bad length %d at %d" % (length, pos))
        yield stream[pos:pos + length]
        pos += length


def main():
    if sys.argv[1] == "file":
        with open(sys.argv[2], "rb") as f:
            stream = f.read()
        for rec in records(stream):
            print(decode(rec))
        return
    if sys.argv[1] == "values":
        with open(sys.argv[2], "rb") as f:
            stream = f.read()
        for line in object_values(stream):
            print(line)
        return
    port, count = int(sys.argv[2]), int(sys.argv[3])
    kind = sys.argv[4] + " " if len(sys.argv) > 4 else ""
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    while count > 0:
        header = b""
        while len(header) < 4:
            chunk = s.recv(4 - len(header))
            if not chunk:
                raise SystemExit("connection closed early")
            header += chunk
        length = struct.unpack("<I", header)[0]
        body = header
        while len(body) < length:
            chunk = s.recv(min(1 << 20, length - len(body)))
            if not chunk:
                raise SystemExit("connection closed inside a record")
            body += chunk
        line = decode(body)
        print(line, flush=True)
        if line.startswith(kind):
            count -= 1
    s.close()


if __name__ == "__main__":
    main()
