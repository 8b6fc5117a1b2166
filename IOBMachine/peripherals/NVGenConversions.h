#pragma once
// What the generator board's stored type decides: the allowed kV and mA ranges, how raw
// analog readings become kV, mA, amperes and degrees Celsius, and how a demand becomes the
// 8-bit value of a digital potentiometer. The board object feeds these with what it reads.
#include <cstdint>
#include <string>

namespace nvgen {

constexpr int kErrorInvalidData = 13;
constexpr int kErrorInvalidParameter = 87;

// General status bits that change the ranges.
constexpr uint8_t kStatusNonAdjustable = 1u << 2;
constexpr uint8_t kStatusNoSupervision = 1u << 3;

struct GeneratorType {
    const char* name;
    const char* power;
    double kVMin, kVMax, mAMin, mAMax;
    bool programmable;  // kV/mA demands can be written
    bool serialStatus;  // the board reads the generator's status out
};

// Types 0 to 11; null above.
const GeneratorType* FindGeneratorType(int type);
// The type name; "UNDEFINED" with *error 13 for a type above 11 (else *error 0).
const char* GeneratorTypeName(int type, int* error);
// "20W, 84kV, 0.24mA"; type 0 gives its power text alone.
std::string GeneratorDescription(int type);
// The maximum kV (c) and mA (d) the conversions scale with: 10 outside types 1 to 11.
double MaxKV(int type);
double MaxMA(int type);

// One temperature sensor's calibration from its raw points at 0, -45 and +52 degrees.
struct TemperatureCalibration {
    int p0 = 0, pMinus = 0, pPlus = 0;
    double lowSlope = 0, highSlope = 0;
    void Compute(int rawAt0, int rawAtMinus45, int rawAtPlus52);
    // newFirmware: firmware 2 and later; older firmware gives -1 above 200 degrees.
    double Convert(int raw, bool newFirmware) const;
};

// The last ten readings of a sensor; the average is what callers see.
class TemperatureRing {
public:
    double Add(double value);
    double Average() const { return count_ ? sum_ / count_ : 0.0; }
    int Count() const { return count_; }

private:
    double values_[10] = {};
    double sum_ = 0;
    int count_ = 0;
    int position_ = 0;
};

// What a conversion needs of the board and what channels 6 and 7 store back.
struct BoardState {
    int type = 0;             // EEPROM type
    uint8_t status = 0;       // last general status byte
    bool newFirmware = true;  // firmware major version 2 or later
    double kVLimit = 0;       // 0: not read yet
    double mALimit = 0;
    TemperatureCalibration sensor[2];
};

// The physical value of a raw reading (0 to 1023) of an analog channel; channels 6 and 7 store
// the result as the board's kV or mA limit.
double ConvertADValue(BoardState& board, int channel, int raw);

// The allowed range with the limits already read (see BoardState).
void VoltageRange(const BoardState& board, double* min, double* max);
void CurrentRange(const BoardState& board, double* min, double* max);

enum class Demand { KV, MA, Vfd1, Vfd2 };
// The potentiometer byte of a demand, checked against the type and the given range: 13 for a
// type without programmable demands, 87 outside [min, max]; 0 and *value set otherwise. VFD
// demands take no range.
int DemandValue(int type, Demand demand, double value, double min, double max, uint8_t* out);

}  // namespace nvgen
