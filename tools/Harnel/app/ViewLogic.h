#pragma once
// What the monitor views compute before they draw: scroll ranges of the zoomed captured image,
// the scope's scale, the spread inside a selection, the line-id texts and the dialog entries'
// checks and tables. No drawing here; the window draws with the results.
#include <cstdint>
#include <string>
#include <vector>

namespace harnel {

class Grabber;

struct ScrollRange {
    bool enabled = false;
    int maximum = 0;  // 0 .. zoomed size, a page of the view size
};
// One direction: enabled when the zoomed image is larger than the view.
ScrollRange CapturedScroll(int imageSize, int zoom, int viewSize);

struct ScopeStats {
    int max = 0, min = 0;
    double mean = 0;
};
// Takes the first `count` values; scaleMax follows a larger maximum only below 17000.
ScopeStats ScopeScale(const uint16_t* values, int count, float& scaleMax);

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
};
struct Spread {
    int pixels = 0, diodes = 0;  // the largest per-column max - min of each buffer
};
// The selection as dragged (any direction) in client coordinates; the rows less 100 with the
// info panel; limited to the captured image.
Spread SelectionSpread(const Grabber& grab, Box selection, bool infoPanel);

struct TextAt {
    int x = 0, y = 0;
    std::string text;
};
// "LineId= %05d" per detector 100 pixels apart, "Diode Data = %04x" and the word's 16 bits.
std::vector<TextAt> LineIdTexts(const std::vector<uint16_t>& lineIds, uint16_t word, bool infoPanel);

// A dialog entry: a whole decimal number inside [low, high], else the message with the range.
bool ParseEntry(const std::string& text, long low, long high, long& value, std::string& error);
// The same for a decimal number ("2.00").
bool ParseDecimal(const std::string& text, double low, double high, double& value, std::string& error);

// The soft DIP switch's diode configurations: list text, code and DPM written, DPM shown.
struct DiodeConfig {
    const char* text;
    uint8_t code;
    int writtenDpm;  // -1: the DPM edit's number ("CUSTOM")
    int shownDpm;
};
extern const DiodeConfig kDiodeConfigs[9];
extern const uint8_t kDetectorIds[5];  // "A" .. "E"
// The written code and DPM of a list choice (-1: none chosen).
void ConfigToWrite(int choice, long customDpm, uint8_t& code, uint8_t& dpm);
// The option byte of the check boxes: slave, switchable pitch, black clamp, extended, 70 %.
uint8_t OptionByte(bool slave, bool pitch, bool clamp, bool extended, bool linearity);
// The list entry preset for a slot (pitch in mm, TDI remap).
int PresetConfig(float pitchMm, bool tdi);

}  // namespace harnel
