#!/usr/bin/env python3
"""Independent writer and reader of the material library's table files.

Written from the file layouts alone (little-endian, IEEE doubles, UTF-16LE names), with
nothing shared with the library's code; the learned factors are recomputed here from the
sampled means.

  tables.py fixtures DIR
      DIR/mat1: Acryl.lut with entry i = 100 + 16 i, Fe.lut with 20000 + 16 i;
      DIR/mat2: Acryl.lut with 300 + 16 i, Fe.lut with 30000 + 15 i;
      DIR/install/bin: MatLine.lut ("KB07"), MatStab.lut ("KB06"), CatLine.lut ("KB05");
      DIR: KB04.lut and KB03.lut, learned tables made for those line tables (KB03 with 1280
      channels), KB04big.lut with 4096 channels.
  tables.py check-dual FILE STATS GEO     learned "KB04" against the fixtures and STATS
  tables.py check-single FILE STATS GEO   learned "KB03" likewise
      STATS: one line per channel: count mean [count mean] (low, then high energy).
"""
import math
import struct
import sys
from pathlib import Path

ENTRIES = 4096
CHANNELS = 2048
RATIOS = 256

# Line tables of the fixtures: 6 channels.
LINE_LO = [2000, 30000, 60000, 40000, 65535, 50000]
LINE_HI = [3000, 31000, 50000, 41000, 20000, 50000]
CAT = [2000, 30000, 60000, 40000, 0, 50000]
GEO = (2.0 ** -40, 2.0 ** -20, 0.5, 3.0)  # cubic term first


def stab_tables():
    lo_slope = [1.0 + r / 1024 for r in range(RATIOS)]
    hi_slope = [2.0 + r / 1024 for r in range(RATIOS)]
    lo_offset = [100.0 + r for r in range(RATIOS)]
    hi_offset = [200.0 + r for r in range(RATIOS)]
    return lo_slope, hi_slope, lo_offset, hi_offset


def name_field(text):
    units = text.encode("utf-16-le")
    assert len(units) < 1024
    return units + b"\0" * (1024 - len(units))


def doubles(values, count):
    values = list(values) + [0.0] * (count - len(values))
    return struct.pack("<%dd" % count, *values)


def words(values, count):
    values = list(values) + [0] * (count - len(values))
    return struct.pack("<%dH" % count, *values)


def write_mat(folder, a0, a1, f0, f1):
    for name, c0, c1 in (("Acryl.lut", a0, a1), ("Fe.lut", f0, f1)):
        data = doubles([c0 + c1 * i for i in range(ENTRIES)], ENTRIES)
        assert len(data) == 32768
        (folder / name).write_bytes(data)


def kb07(channels):
    data = b"KB07" + bytes(range(128)) + struct.pack("<I", channels)
    data += words(LINE_LO, CHANNELS) + words(LINE_HI, CHANNELS)
    assert len(data) == 8328
    return data


def kb06():
    lo_slope, hi_slope, lo_offset, hi_offset = stab_tables()
    data = b"KB06" + b"\x55" * 132
    data += doubles(lo_slope, RATIOS) + doubles(hi_slope, RATIOS)
    data += doubles(lo_offset, RATIOS) + doubles(hi_offset, RATIOS)
    assert len(data) == 8328
    return data


def kb05():
    data = b"KB05" + b"\xAA" * 128 + struct.pack("<I", len(CAT)) + struct.pack("<4d", *GEO)
    data += b"\x11" * 4096 + words(CAT, CHANNELS) + b"\x22" * 8192
    assert len(data) == 16552
    return data


def kb04(channels, name):
    data = b"KB04" + struct.pack("<I", channels)
    data += doubles([0.25 * k for k in range(CHANNELS)], CHANNELS)
    data += doubles([-0.5 * k for k in range(CHANNELS)], CHANNELS)
    data += doubles([1.0 + r for r in range(RATIOS)], RATIOS)   # low slope
    data += doubles([2.0 + r for r in range(RATIOS)], RATIOS)   # low offset
    data += doubles([3.0 + r for r in range(RATIOS)], RATIOS)   # high slope
    data += doubles([4.0 + r for r in range(RATIOS)], RATIOS)   # high offset
    data += name_field(name)
    assert len(data) == 41992
    return data


def kb03(channels, name):
    data = b"KB03" + struct.pack("<I", channels)
    data += doubles([1.0 + k / 8 for k in range(CHANNELS)], CHANNELS)
    data += doubles([g * 1e-9 for g in range(65536)], 65536)
    data += name_field(name)
    assert len(data) == 541704
    return data


def fixtures(root):
    for sub, coeffs in (("mat1", (100, 16, 20000, 16)), ("mat2", (300, 16, 30000, 15))):
        (root / sub).mkdir(parents=True, exist_ok=True)
        write_mat(root / sub, *[float(c) for c in coeffs])
    bin_folder = root / "install" / "bin"
    bin_folder.mkdir(parents=True, exist_ok=True)
    (bin_folder / "MatLine.lut").write_bytes(kb07(len(LINE_LO)))
    (bin_folder / "MatStab.lut").write_bytes(kb06())
    (bin_folder / "CatLine.lut").write_bytes(kb05())
    (root / "MatLineBig.lut").write_bytes(kb07(2049))
    prefix = str(root / "install") + "\\bin\\"
    (root / "KB04.lut").write_bytes(kb04(6, prefix + "MatLine.lut"))
    (root / "KB04big.lut").write_bytes(kb04(4096, prefix + "MatLine.lut"))
    (root / "KB03.lut").write_bytes(kb03(1280, prefix + "CatLine.lut"))


def target(u, t):
    if t == 0:  # the limit of the formula
        return 0.0
    return 65535.0 * math.exp(-u * math.log(65535.0 / t))


def read_stats(path):
    rows = []
    for line in Path(path).read_text().split("\n"):
        if line.strip():
            f = line.split()
            rows.append([int(f[0]), float(f[1])] + ([int(f[2]), float(f[3])] if len(f) > 2 else []))
    return rows


def close(a, b):
    return a == b or (math.isnan(a) and math.isnan(b)) or abs(a - b) <= 1e-9 * max(abs(a), abs(b))


def check(cond, what):
    if not cond:
        sys.exit("mismatch: " + what)


def check_dual(path, stats_path, geo):
    data = Path(path).read_bytes()
    check(len(data) == 41992, "size %d" % len(data))
    check(data[:4] == b"KB04", "magic")
    channels, = struct.unpack_from("<I", data, 4)
    check(channels == len(LINE_LO), "channels %d" % channels)
    lo_f = struct.unpack_from("<2048d", data, 8)
    hi_f = struct.unpack_from("<2048d", data, 16392)
    lo_slope, hi_slope, lo_offset, hi_offset = stab_tables()
    got = [struct.unpack_from("<256d", data, off) for off in (32776, 34824, 36872, 38920)]
    check(list(got[0]) == lo_slope and list(got[1]) == lo_offset, "low slope/offset")
    check(list(got[2]) == hi_slope and list(got[3]) == hi_offset, "high slope/offset")
    name = data[40968:41992].decode("utf-16-le").split("\0")[0]
    check(name.endswith("\\bin\\MatLine.lut"), "name " + name)

    stats = read_stats(stats_path)
    usable = [s[0] > 25 and s[1] != 0 and s[2] > 25 and s[3] != 0 for s in stats]
    u_lo = u_hi = 1.0
    n = 0
    for j in range(channels):
        t_lo, t_hi = LINE_LO[j], LINE_HI[j]
        if usable[j] and 0 < t_lo < 65535 and 0 < t_hi < 65535:
            u_lo *= math.log(65535.0 / stats[j][1]) / math.log(65535.0 / t_lo)
            u_hi *= math.log(65535.0 / stats[j][3]) / math.log(65535.0 / t_hi)
            n += 1
    if n:
        u_lo = math.exp(math.log(u_lo) / n)
        u_hi = math.exp(math.log(u_hi) / n)
    centre = len(LINE_LO) // 2
    for k in range(channels):
        if not usable[k]:
            check(lo_f[k] == 0.0 and hi_f[k] == 0.0, "unusable channel %d" % k)
            continue
        low, high = stats[k][1], stats[k][3]
        goal = centre if geo else k
        t_lo, t_hi = target(u_lo, LINE_LO[goal]), target(u_hi, LINE_HI[goal])
        r = min(255, int(255 * low / high))
        want_lo = (t_lo - low) / (lo_slope[r] * low + lo_offset[r])
        want_hi = (t_hi - high) / (hi_slope[r] * high + hi_offset[r])
        check(close(lo_f[k], want_lo), "low factor %d: %r, want %r" % (k, lo_f[k], want_lo))
        check(close(hi_f[k], want_hi), "high factor %d: %r, want %r" % (k, hi_f[k], want_hi))


def check_single(path, stats_path, geo):
    data = Path(path).read_bytes()
    check(len(data) == 541704, "size %d" % len(data))
    check(data[:4] == b"KB03", "magic")
    channels, = struct.unpack_from("<I", data, 4)
    check(channels == len(CAT), "channels %d" % channels)
    factors = struct.unpack_from("<2048d", data, 8)
    coeff = struct.unpack_from("<65536d", data, 16392)
    a3, a2, a1, a0 = GEO
    for g in (0, 1, 1000, 65535):
        want = a3 * g ** 3 + a2 * g ** 2 + a1 * g + a0 if geo else 0.0
        check(close(coeff[g], want), "geo %d: %r, want %r" % (g, coeff[g], want))
    name = data[540680:541704].decode("utf-16-le").split("\0")[0]
    check(name.endswith("\\bin\\CatLine.lut"), "name " + name)

    stats = read_stats(stats_path)
    usable = [s[0] > 25 and s[1] != 0 for s in stats]
    u, n = 1.0, 0
    for j in range(channels):
        if usable[j] and 0 < CAT[j] < 65535:
            u *= math.log(65535.0 / stats[j][1]) / math.log(65535.0 / CAT[j])
            n += 1
    if n:
        u = math.exp(math.log(u) / n)
    for k in range(channels):
        want = target(u, CAT[k]) / stats[k][1] if usable[k] else 1.0
        check(close(factors[k], want), "factor %d: %r, want %r" % (k, factors[k], want))


def main(argv):
    cmd = argv[1]
    if cmd == "fixtures":
        fixtures(Path(argv[2]))
    elif cmd == "check-dual":
        check_dual(argv[2], argv[3], argv[4] == "1")
    elif cmd == "check-single":
        check_single(argv[2], argv[3], argv[4] == "1")
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
