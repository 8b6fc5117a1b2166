/*
 * Turns raw analog counts into physical values and demands into potentiometer bytes, scaled by the
 * maxima a table holds for the board's type. ConvertADValue reads the type, status bits and
 * firmware flag from BoardState and stores the results of channels 6 and 7 back there as limits.
 * VoltageRange and CurrentRange build their ranges from those limits, so the two channels have to
 * be converted first. DemandValue checks kV and mA against a range its caller passes in.
 */
#include "IOBMachine/peripherals/NVGenConversions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace nvgen {

namespace {

// The index is the type number, so the row order matters. FindGeneratorType, MaxKV and MaxMA
// hard-code the last index 11, and Supervised the block 1 to 7; a new row needs them changed too.
constexpr GeneratorType kTypes[] = {
        {"UNDEFINED", "UNDEFINED", 0, 10, 0, 10, true, true},
        {"NV_20W_84kV", "20W", 30, 84, 0.1, 0.24, true, true},
        {"NV_100W_70kV", "100W", 35, 70, 0.2, 1.4, true, false},
        {"NV_100W_84kV", "100W", 30, 84, 0.012, 1.2, true, false},
        {"NV_280W_140kV", "280W", 35, 140, 0.2, 2.0, true, true},
        {"NV_300W_60kV", "300W", 35, 60, 0.5, 5.0, true, true},
        {"NV_300W_100kV", "300W", 35, 100, 0.2, 3.0, true, true},
        {"NV_420W_84kV", "420W", 30, 84, 0.05, 5.0, true, true},
        {"NV_VELLIX7", "Vellix7", 50, 140, 0.2, 1.0, false, true},
        {"NV_VELLIX9", "Vellix9", 50, 140, 0.2, 3.5, false, true},
        {"NV_VELLIX10", "Vellix10", 50, 160, 0.2, 1.0, false, true},
        {"NV_VELLIX11", "Vellix11", 50, 70, 0.2, 2.0, false, true},
};

bool Supervised(int type) { return type >= 1 && type <= 7; }

}  // namespace

const GeneratorType* FindGeneratorType(int type) {
    return type >= 0 && type <= 11 ? &kTypes[type] : nullptr;
}

const char* GeneratorTypeName(int type, int* error) {
    const GeneratorType* t = FindGeneratorType(type);
    if (error) *error = t ? 0 : kErrorInvalidData;
    return t ? t->name : "UNDEFINED";
}

double MaxKV(int type) { return type >= 1 && type <= 11 ? kTypes[type].kVMax : 10.0; }
double MaxMA(int type) { return type >= 1 && type <= 11 ? kTypes[type].mAMax : 10.0; }

std::string GeneratorDescription(int type) {
    const GeneratorType* t = FindGeneratorType(type);
    std::string text = t ? t->power : "UNDEFINED";
    // A type outside the table gets the fallback maxima: 12 gives "UNDEFINED, 10kV, 10.00mA".
    if (type != 0) {
        char values[64];
        std::snprintf(values, sizeof values, ", %.0lfkV, %.2lfmA", MaxKV(type), MaxMA(type));
        text += values;
    }
    return text;
}

void TemperatureCalibration::Compute(int rawAt0, int rawAtMinus45, int rawAtPlus52) {
    p0 = rawAt0;
    pMinus = rawAtMinus45;
    pPlus = rawAtPlus52;
    // Equal points would divide by zero; slope 0 marks that side as uncalibrated, and Convert then
    // gives 0. Raw points 500, 410 and 604 give 45 / 90 = 0.5 and 52 / 104 = 0.5 degrees per
    // count.
    lowSlope = p0 == pMinus ? 0.0 : 45.0 / (p0 - pMinus);
    highSlope = pPlus == p0 ? 0.0 : 52.0 / (pPlus - p0);
}

double TemperatureCalibration::Convert(int raw, bool newFirmware) const {
    // With those points raw 455 gives 45 * 0.5 - 45 = -22.5 degrees.
    if (raw < p0) return lowSlope == 0 ? 0.0 : (raw - pMinus) * lowSlope - 45.0;
    if (highSlope == 0) return 0.0;
    const double t = (raw - p0) * highSlope;
    return !newFirmware && t > 200 ? -1.0 : t;
}

double TemperatureRing::Add(double value) {
    // Once ten values are in, position_ is the slot of the oldest, which has to leave the running
    // sum before it is overwritten.
    if (count_ < 10)
        ++count_;
    else
        sum_ -= values_[position_];
    values_[position_] = value;
    sum_ += value;
    position_ = (position_ + 1) % 10;
    return Average();
}

double ConvertADValue(BoardState& b, int channel, int r) {
    const int t = b.type;
    const double c = MaxKV(t), d = MaxMA(t);
    const bool fw2 = b.newFirmware;
    const double fullKV = fw2 ? 844.0 : 1023.0;
    const double fullMA = fw2 ? 838.0 : 1023.0;
    const double otherScale = fw2 ? 12.0 : 10.0;
    switch (channel) {
    case 0:
    case 2: {
        if (!Supervised(t)) return r / 1023.0 * otherScale;
        // Type 1 on new firmware: raw 422 gives 422 * 84 / 844 = 42 kV, 1023 is capped at 84, and
        // 20 gives 1.99, which reads as 0.
        const double v = std::min(r * c / fullKV, c);
        return v < 2 ? 0.0 : v;
    }
    case 1:
    case 3: {
        if (!Supervised(t)) return r * otherScale / 1023.0;
        const double v = std::min(r * d / fullMA, d);
        return v < 0.01 ? 0.0 : v;
    }
    case 4:
        if (t == 3 || t == 4 || t == 7) return r * 4.0 / (fw2 ? 844.0 : 1023.0);
        return r / 1023.0 * otherScale;
    case 6: {
        // No supervision is tested first, so with both bits set the limit is the type's maximum.
        // The adjustable case takes 2 kV off: type 1, raw 422 on new firmware gives 42 - 2 = 40.
        double v;
        if (!Supervised(t))
            v = r * (fw2 ? 12.2 : 10.0) / 1023.0;
        else if (b.status & kStatusNoSupervision)
            v = c;
        else if (b.status & kStatusNonAdjustable)
            v = fw2 ? std::ceil(r / 844.0 * c) : r * c / 1023.0;
        else
            v = std::max(std::min(r * c / fullKV, c) - 2.0, 0.0);
        b.kVLimit = v;
        return v;
    }
    case 7: {
        double v;
        if (!Supervised(t))
            v = r * (fw2 ? 12.2 : 10.0) / 1023.0;
        else if (b.status & kStatusNoSupervision)
            v = d;
        else
            v = std::max(std::min(r * d / (fw2 ? 844.0 : 1023.0), d), 0.0);
        b.mALimit = v;
        return v;
    }
    case 8: {
        const double v = b.sensor[0].Convert(r, fw2);
        return fw2 ? std::trunc(v * 10.0) / 10.0 : v;
    }
    case 9: return b.sensor[1].Convert(r, fw2);
    case 11:
    case 12: return r;
    default: return 0.0;
    }
}

namespace {
void Range(const BoardState& b, double typeMin, double typeMax, double limit, double* min,
           double* max) {
    if (!Supervised(b.type)) {
        *min = 0;
        *max = 10;
        return;
    }
    *min = typeMin;
    *max = typeMax;
    // Here the non-adjustable bit wins. Type 1 with limit 60 gives 60 to 60 if non-adjustable, 30
    // to 84 without supervision and 30 to 60 otherwise.
    if (b.status & kStatusNonAdjustable)
        *min = *max = limit;
    else if (!(b.status & kStatusNoSupervision))
        *max = limit;
}
}  // namespace

void VoltageRange(const BoardState& b, double* min, double* max) {
    const GeneratorType* t = FindGeneratorType(b.type);
    Range(b, t ? t->kVMin : 0, t ? t->kVMax : 10, b.kVLimit, min, max);
}

void CurrentRange(const BoardState& b, double* min, double* max) {
    const GeneratorType* t = FindGeneratorType(b.type);
    Range(b, t ? t->mAMin : 0, t ? t->mAMax : 10, b.mALimit, min, max);
}

int DemandValue(int type, Demand demand, double value, double min, double max, uint8_t* out) {
    // Truncated, not rounded: 42 kV on type 1 gives 127.5 and so 127. Only the low 8 bits are
    // kept, so a VFD value of 256 becomes 0.
    double scaled;
    switch (demand) {
    case Demand::KV:
    case Demand::MA:
        // The range first, then the type: a value outside the range reads 87 on every board,
        // and a board without programmable demands refuses the rest with 13.
        if (value < min || value > max) return kErrorInvalidParameter;
        if (type > 7) return kErrorInvalidData;
        if (demand == Demand::KV)
            scaled = type == 0 ? value * 255.0 / 10.0 : value * 255.0 / MaxKV(type);
        else
            scaled = type == 0 ? value * 25.5 : value * 255.0 / MaxMA(type);
        break;
    default: scaled = value; break;
    }
    *out = static_cast<uint8_t>(static_cast<long>(std::trunc(scaled)) & 0xFF);
    return 0;
}

}  // namespace nvgen
