/*
 * Formats a pixel's position, layer values and transmission ratio as short labelled texts.
 */
#include "tools/KQFViewer/analysis/Readout.h"

#include <cwchar>

namespace kqfv {

namespace {
std::wstring Value(const wchar_t* format, int value) {
    wchar_t text[64];
    std::swprintf(text, 64, format, value);
    return text;
}
}  // namespace

PixelTexts FormatPixel(double layer1, double layer2, bool hasLayer2, bool transmission, bool hex) {
    PixelTexts t;
    t.layer1 = Value(hex ? L"L1: %5x" : L"L1: %5d", int(layer1));
    if (!hasLayer2) return t;
    t.layer2 = Value(hex ? L"L2: %5x" : L"L2: %5d", int(layer2));
    if (!transmission) return t;
    // Tested first, so two layers both at 65535 give 0.0; the next case keeps a zero divisor out.
    // Values 45535 and 25535 give 20000 / 40000, shown as "C: 0.50000".
    if (65535.0 - layer1 == 0) {
        t.ratio = L"C: 0.0";
    } else if (65535.0 - layer2 == 0) {
        t.ratio = L"C: 1.0";
    } else {
        wchar_t text[64];
        std::swprintf(text, 64, L"C: %6.5lf", (65535.0 - layer1) / (65535.0 - layer2));
        t.ratio = text;
    }
    return t;
}

std::wstring FormatPosition(int x, int y) {
    wchar_t text[64];
    std::swprintf(text, 64, L"Pos: %4d/%4d", x, y);
    return text;
}

}  // namespace kqfv
