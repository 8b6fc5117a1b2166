/*
 * Computes numbers and texts for the monitor views and dialogs from the arguments and constant
 * tables alone, keeping no state between calls. Results come back as values or through reference
 * parameters. The diode configuration functions share one numbering, the index into kDiodeConfigs.
 */
#include "tools/Harnel/app/ViewLogic.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/Harnel/app/Grabber.h"

namespace harnel {

ScrollRange CapturedScroll(int imageSize, int zoom, int viewSize) {
    ScrollRange range;
    const int zoomed = imageSize * zoom;
    range.enabled = zoomed > viewSize;
    range.maximum = range.enabled ? zoomed : 0;
    return range;
}

// The scale only grows here: a maximum of 16999 can raise it, 17000 leaves it alone. Without
// values the statistics stay 0 and the scale is untouched.
ScopeStats ScopeScale(const uint16_t* values, int count, float& scaleMax) {
    ScopeStats s;
    if (count <= 0) return s;
    s.max = 0;
    s.min = 65535;
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        s.max = std::max<int>(s.max, values[i]);
        s.min = std::min<int>(s.min, values[i]);
        sum += values[i];
    }
    s.mean = sum / count;
    if (s.max > scaleMax && s.max < 17000) scaleMax = static_cast<float>(s.max);
    return s;
}

// Each column is measured by itself, so a brightness step between columns doesn't count: columns
// spanning 10..50 and 40..60 give 40, not 50. Both edges of the box are included; a box without
// width gives 0.
Spread SelectionSpread(const Grabber& grab, Box box, bool infoPanel) {
    Spread spread;
    if (box.right == box.left) return spread;
    int top = std::min(box.top, box.bottom), bottom = std::max(box.top, box.bottom);
    // Image rows start 100 pixels down when the panel is shown; a drag that begins inside the
    // panel counts from row 0.
    if (infoPanel) top = std::max(top - 100, 0), bottom = std::max(bottom - 100, 0);
    bottom = std::min(bottom, grab.Rows() - 1);
    const int left = std::max(std::min(box.left, box.right), 0);
    const int right = std::min(std::max(box.left, box.right), grab.Width() - 1);
    for (int x = left; x <= right; ++x) {
        int lo8 = 255, hi8 = 0, lo16 = 65535, hi16 = 0;
        for (int y = top; y <= bottom; ++y) {
            lo8 = std::min<int>(lo8, grab.PixelRow(y)[x]);
            hi8 = std::max<int>(hi8, grab.PixelRow(y)[x]);
            lo16 = std::min<int>(lo16, grab.DiodeRow(y)[x]);
            hi16 = std::max<int>(hi16, grab.DiodeRow(y)[x]);
        }
        if (top <= bottom) {
            spread.pixels = std::max(spread.pixels, hi8 - lo8);
            spread.diodes = std::max(spread.diodes, hi16 - lo16);
        }
    }
    return spread;
}

std::vector<TextAt> LineIdTexts(const std::vector<uint16_t>& lineIds, uint16_t word, bool infoPanel) {
    std::vector<TextAt> texts;
    char text[64];
    for (size_t i = 0; i < lineIds.size(); ++i) {
        std::snprintf(text, sizeof text, "LineId= %05d", lineIds[i]);
        texts.push_back({static_cast<int>(100 * i), infoPanel ? 90 : 0, text});
    }
    std::snprintf(text, sizeof text, "Diode Data = %04x", word);
    texts.push_back({0, infoPanel ? 120 : 20, text});
    // Highest bit first: bit 15 at x = 0, bit 0 at x = 300.
    for (int bit = 15; bit >= 0; --bit)
        texts.push_back({20 * (15 - bit), infoPanel ? 140 : 40, (word >> bit) & 1 ? "1" : "0"});
    return texts;
}

// Trailing blanks pass, any other trailing character fails: "12 " is 12, "12a" is refused. On
// failure value keeps what it held. errno is cleared first because strtol sets it on overflow but
// never resets it.
bool ParseEntry(const std::string& text, long low, long high, long& value, std::string& error) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (end == begin || (end && *end) || errno == ERANGE || v < low || v > high) {
        error = "Enter a number from " + std::to_string(low) + " to " + std::to_string(high);
        return false;
    }
    value = v;
    return true;
}

bool ParseDecimal(const std::string& text, double low, double high, double& value, std::string& error) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    // NaN fails both comparisons and is refused with the rest.
    if (end == begin || (end && *end) || errno == ERANGE || !(v >= low && v <= high)) {
        char range[96];
        std::snprintf(range, sizeof range, "Enter a number from %.2f to %.2f", low, high);
        error = range;
        return false;
    }
    value = v;
    return true;
}

// The order matters: ConfigToWrite indexes this table by list choice and PresetConfig returns its
// positions as plain numbers. The 0.2mm entry writes 255 because the 256 it shows doesn't fit the
// DPM byte.
const DiodeConfig kDiodeConfigs[9] = {
        {"AUTO", 255, 0, 0},      {"0.2mm", 4, 255, 256},   {"0.4mm", 1, 128, 128},
        {"0.8mm", 0, 64, 64},     {"1.5mm", 2, 32, 32},     {"1.6mm", 5, 34, 32},
        {"0.8mm TDI", 6, 68, 68}, {"0.4mm TDI", 7, 132, 132}, {"CUSTOM", 8, -1, -1},
};
const uint8_t kDetectorIds[5] = {0x01, 0x11, 0x21, 0x41, 0x81};

// A choice outside the table writes the same pair as "0.4mm". Only "CUSTOM" uses customDpm,
// limited to a byte: 300 becomes 255.
void ConfigToWrite(int choice, long customDpm, uint8_t& code, uint8_t& dpm) {
    if (choice < 0 || choice > 8) {
        code = 1, dpm = 128;
        return;
    }
    code = kDiodeConfigs[choice].code;
    dpm = static_cast<uint8_t>(kDiodeConfigs[choice].writtenDpm >= 0
                                       ? kDiodeConfigs[choice].writtenDpm
                                       : std::clamp(customDpm, 0L, 255L));
}

// Extended sets 0xC0, which contains the clamp's 0x40, so clamp changes nothing once extended is
// on. Slave, pitch and extended together give 0xC3.
uint8_t OptionByte(bool slave, bool pitch, bool clamp, bool extended, bool linearity) {
    return static_cast<uint8_t>((slave ? 0x01 : 0) | (pitch ? 0x02 : 0) | (linearity ? 0x04 : 0) |
                                (clamp ? 0x40 : 0) | (extended ? 0xC0 : 0));
}

// The pitch must equal the float literal exactly; any other value selects "AUTO", or "0.8mm TDI"
// with tdi set.
int PresetConfig(float p, bool tdi) {
    if (tdi) return p == 0.4f ? 7 : 6;
    return p == 0.4f ? 2 : p == 0.8f ? 3 : p == 1.5f ? 4 : p == 1.6f ? 5 : p == 0.2f ? 1 : 0;
}

}  // namespace harnel
