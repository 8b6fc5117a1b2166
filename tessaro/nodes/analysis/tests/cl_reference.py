#!/usr/bin/env python3
"""Independent numpy computation of the chemical-lean calculators, for the tests.

  cl_reference.py KIND IMAGE key=value ...
KIND: gv5p (GV5P_DK16), gv5s (GV5S_DK16/GV5W_DK16), default (GV5_default), gv7 (GV7).
IMAGE: raw little-endian uint16, the low layer then the high layer, each width x lines.
Keys: width lines offset first_col first_line cols rows calib unit pixels and the request's
corrections (gold_slope gold_offset cl_slope cl_offset quad lin off w_quad w_slope w_off).
Prints "CL WEIGHT" with 17 significant digits.
"""
import sys

import numpy as np

EDGES = [10000, 15000, 20000, 25000, 30000, 35000, 40000, 45000, 50000, 55000, 57500, 60000,
         62000, 63000, 63500, 64500, 65500]
THR = [1.27, 1.27, 1.27, 1.26, 1.24, 1.25, 1.25, 1.24, 1.23, 1.22, 1.22, 1.21, 1.2, 1.2, 1.2, 1.19]
DK16 = [
    (796.4, -5.248, -948.8, 849.2, -2.43, -1027.3), (818.6, -6.101, -974.5, 823.8, -4.061, -989.3),
    (831.1, -7.852, -986.3, 879.5, -6.62, -1051.9), (872.3, -10.84, -1032.7, 912.3, -8.1, -1089.5),
    (937.6, -17, -1106.2, 954.7, -13.36, -1133.7), (981.5, -25.9, -1149.9, 989.3, -19.96, -1167.9),
    (1030.7, -38.22, -1198.9, 1058, -28.47, -1243.1), (1109.8, -57.69, -1281.9, 1124.3, -45.87, -1309.7),
    (1216.5, -90.23, -1393.1, 1214.7, -64, -1407.5), (1316.6, -126.2, -1497.5, 1291.7, -82.64, -1490.2),
    (1418.5, -168.5, -1603.6, 1397.9, -128.2, -1596.8), (1522.5, -231.4, -1705.8, 1503.6, -157.6, -1711.5),
    (1743.2, -277.3, -1957.5, 1609.5, -218, -1816.8), (1754.2, -370.3, -1942.8, 1794.7, -325, -2005.3),
    (1834.8, -487.7, -2007.6, 1774.1, -467.3, -1941.2), (2006.4, -577.3, -2195.4, 2025.7, -571.4, -2220.6)]
SCALARS = {
    "gv5p": (24.213, 0.056081, 6.9725e-7, 0.014193, -3.9456e-7, -0.0022829, 1.2033, -0.0015663, 3.0637e-6),
    "gv5s": (4.6626, 0.079333, 4.0657e-7, -0.0075666, -1.9852e-7, -0.0010651, 1.1189, -0.00093498, 1.8601e-6),
}


GV7_EDGES = [15000, 20000, 25000, 30000, 35000, 40000, 45000, 50000, 55000, 57500, 60000, 62000,
             63000, 63500, 64500, 65000]
GV7_THR = [1.27, 1.27, 1.27, 1.26, 1.24, 1.25, 1.25, 1.24, 1.23, 1.22, 1.22, 1.21, 1.2, 1.2, 1.2, 1.2]
GV7_COEF = [
    (796.4, -5.2, -948.8, 849.2, -2.4, -1027.3), (818.6, -6.1, -974.5, 823.8, -4.1, -989.3),
    (831.1, -7.9, -986.3, 879.5, -6.6, -1051.9), (872.3, -10.8, -1032.7, 912.3, -8.1, -1089.5),
    (937.6, -17, -1106.2, 954.7, -13.4, -1133.7), (981.5, -25.9, -1149.9, 989.3, -20, -1167.9),
    (1030.7, -38.2, -1198.9, 1058, -28.5, -1243.1), (1109.8, -57.7, -1281.9, 1124.3, -45.9, -1309.7),
    (1216.5, -90.2, -1393.1, 1214.7, -64, -1407.5), (1316.6, -126.2, -1497.5, 1291.7, -82.6, -1490.2),
    (1418.5, -168.5, -1603.6, 1397.9, -128.2, -1596.8), (1522.5, -231.4, -1705.8, 1503.6, -157.6, -1711.5),
    (1743.2, -277.3, -1957.5, 1609.5, -218, -1816.8), (1754.2, -370.3, -1942.8, 1794.7, -325, -2005.3),
    (1834.8, -487.7, -2007.6, 1774.1, -467.3, -1941.2), (1834.8, -487.7, -2007.6, 1774.1, -467.3, -1941.2)]


def gv7(p, lo_img, hi_img, barcode):
    calib = int(p["calib"]) == 1
    off = int(p["offset"])
    fc, fl, nc, nl = int(p["first_col"]), int(p["first_line"]), int(p["cols"]), int(p["rows"])
    first, last = fc, fc + nc - 1
    if calib:
        if fc + off < 160:
            first = 160 - off
        if fc + nc + off > 351:
            last = 351 - off
    cols = np.arange(first, last + 1)
    lo = lo_img[fl:fl + nl, first:last + 1]
    hi = hi_img[fl:fl + nl, first:last + 1]
    ok = (lo >= 10000) & (lo <= 65000) & (hi >= 101) & (hi <= 65000)
    alo = np.log(65535.0 / (65535.0 - lo[ok]))
    ahi = np.log(65535.0 / (65535.0 - hi[ok]))
    z = np.abs(np.broadcast_to(cols + off - 255, lo.shape)[ok]).astype(np.float64)
    n, L, S = int(ok.sum()), alo.sum(), ahi.sum()
    band = np.searchsorted(np.array(GV7_EDGES), lo[ok], side="right")  # 16: exactly 65000
    inb = band < 16
    b, a, r, z = band[inb], alo[inb], (alo / ahi)[inb], z[inb]
    coef = np.array(GV7_COEF)
    use_a = r >= np.array(GV7_THR)[b]
    v = np.where(use_a, coef[b, 0], coef[b, 3]) * r + np.where(use_a, coef[b, 1], coef[b, 4]) / a + \
        np.where(use_a, coef[b, 2], coef[b, 5]) - 5e-5 * z * z
    group = np.array([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 10, 10, 10, 10, 11])[b]
    cnt = np.bincount(group, minlength=12)
    sa = np.bincount(group, weights=a, minlength=12)
    sva = np.bincount(group, weights=v * a, minlength=12)
    M = np.where(cnt > 0, ((sva / np.where(sa > 0, sa, 1)) * p["gold_slope"] + p["gold_offset"]) *
                 p["cl_slope"] + p["cl_offset"], 0.0)
    X = 5 if calib else 6 if barcode[:4] in ("SHPH", "shph") else 2
    d = 0.0
    if n > 0:
        D = sa[:11].sum()
        num = den = 0.0
        if D != 0:
            for g in range(11):
                share = sa[g] / D
                inc = share > (0.005 if g <= 7 else 0.01 if g == 8 else 0.05)
                if g <= 5 and X >= 4:
                    inc = False
                if inc:
                    num += M[g] * sa[g]
                    den += sa[g]
        d = num / den if den != 0 else 0.0
        if n <= 100:
            d = 0.0
        elif d != 0 and X < 4:
            d = p["quad"] * d * d + p["lin"] * d + p["off"]
    row = lo_img[(2 * fl + nl) // 2, first:last + 1]
    above = np.nonzero(row > 10000)[0]
    x = (int(cols[above[0]]) + int(cols[above[-1]])) // 2 if above.size else 0
    weight = 0.0
    if L != 0 and n > 100:
        ka, kb, ke, kk = (7.09e-5, 3e-12, 0.00719, 0.0486) if d > 80 else \
            (7.23e-5, 4.69e-12, 0.00739, 0.1765) if d > 55 else (7.45e-5, 7.56e-12, 0.00505, 0.2802)
        s, o = p["w_slope"], p["w_off"]
        weight = (o + s * ka * L - s * s * kb * L * L + (100 - d) * ke - kk) * (1 + 1.4e-6 * (x - 255) ** 2)
    if int(p["unit"]) == 1:
        weight *= 2.205
    weight = max(weight, 0.0)
    if d > 98 and calib:
        cl = d
    else:
        cl = min(97.9 + 0.76 * np.sqrt(d - 98) if d > 98 else max(d, 0.0), 100.0)
    return np.floor(cl * 10 + 1e-9) / 10, weight


def main():
    kind, path = sys.argv[1], sys.argv[2]
    p = {k: float(v) for k, v in (a.split("=") for a in sys.argv[3:] if not a.startswith("barcode="))}
    barcode = "".join(a[8:] for a in sys.argv[3:] if a.startswith("barcode="))
    w, h = int(p["width"]), int(p["lines"])
    raw = np.fromfile(path, dtype="<u2")
    lo_img = raw[:w * h].reshape(h, w).astype(np.int64)
    hi_img = raw[w * h:].reshape(h, w).astype(np.int64)
    if kind == "gv7":
        print("%.17g %.17g" % gv7(p, lo_img, hi_img, barcode))
        return
    calib = int(p["calib"]) == 1
    off = int(p["offset"])
    fc, fl, nc, nl = int(p["first_col"]), int(p["first_line"]), int(p["cols"]), int(p["rows"])
    if kind == "default":
        mid, wfrom, wto = 255, 160, 351
    else:
        half = int(p["pixels"]) // 2
        mid, wfrom, wto = half // 2, half // 3, (2 * half) // 3
    first, last = fc, fc + nc - 1
    if calib:
        if fc + off < wfrom:
            first = wfrom - off
        if fc + nc + off > wto:
            last = wto - off
    cols = np.arange(first, last + 1)
    lo = lo_img[fl:fl + nl, first:last + 1]
    hi = hi_img[fl:fl + nl, first:last + 1]
    ok = (lo >= 10000) & (hi > 100) & (lo <= 65500) & (hi <= 65500)
    alo = np.log(65535.0 / (65535.0 - lo[ok]))
    ahi = np.log(65535.0 / (65535.0 - hi[ok]))
    z = np.abs(np.broadcast_to(cols + off - mid, lo.shape)[ok]).astype(np.float64)
    r = alo / ahi
    edges = np.array(EDGES[1:16])
    b = np.searchsorted(edges, lo[ok], side="right")  # first bin whose upper edge exceeds lo
    coef = np.array(DK16)
    use_a = r >= np.array(THR)[b]
    rf = np.where(use_a, coef[b, 0], coef[b, 3])
    inv = np.where(use_a, coef[b, 1], coef[b, 4])
    const = np.where(use_a, coef[b, 2], coef[b, 5])
    v = inv / alo + r * rf + const - 5e-5 * z * z
    n = int(ok.sum())
    L, S = alo.sum(), ahi.sum()
    W = np.bincount(b, weights=alo, minlength=16)
    V = np.bincount(b, weights=v * alo, minlength=16)
    Q = 0.0
    if n > 0:
        tot = W.sum()
        inc = np.zeros(16, bool)
        inc[:8] = W[:8] / tot > 0.005
        inc[8] = W[8] / tot > 0.01
        inc[9:11] = (W[9] + W[10]) / tot > 0.05
        inc[11:15] = W[11:15].sum() / tot > 0.05
        inc[15] = W[15] / tot > 0.05
        if calib:
            inc[:6] = False
        den = W[inc].sum()
        K = 0.0
        if den != 0:
            K = (V[inc].sum() / den * p["gold_slope"] + p["gold_offset"]) * p["cl_slope"] + p["cl_offset"]
        if n > 100:
            if calib:
                Q = K
            elif K != 0:
                Q = p["quad"] * K * K + p["lin"] * K + p["off"]
    row = lo_img[(2 * fl + nl) // 2, first:last + 1]
    above = np.nonzero(row > 10000)[0]
    x = (int(cols[above[0]]) + int(cols[above[-1]])) // 2 if above.size else 0
    if kind == "default":
        weight = 0.0
        if L != 0 and n > 100:
            a, bb, e, d = (1e-11, 6.62e-5, 0.0087, 0.28) if Q > 80 else \
                (1.28e-11, 6.59e-5, 0.0045, 0.29) if Q > 55 else (1.87e-11, 6.68e-5, 0.0074, 0.58)
            s, o = p["w_slope"], p["w_off"]
            weight = (o + s * s * a * L * L + s * bb * L + (100 - Q) * e - d) * (1 + 1.4e-6 * (x - 255) ** 2)
    else:
        k = SCALARS[kind]
        wraw = (k[0] + k[1] * S + k[2] * S * S + k[3] * L + k[4] * L * L + k[5] * n) * \
            (k[6] + k[7] * x + k[8] * x * x) * 0.001
        weight = p["w_quad"] * wraw * wraw + p["w_slope"] * wraw + p["w_off"]
    if int(p["unit"]) == 1:
        weight *= 2.205
    weight = max(weight, 0.0)
    if Q > 98 and calib:
        cl = Q
    else:
        cl = 97.9 + 0.76 * np.sqrt(Q - 98) if Q > 98 else max(Q, 0.0)
        cl = min(cl, 100.0)
    print("%.17g %.17g" % (cl, weight))


main()
