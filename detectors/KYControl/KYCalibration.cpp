// Host-side gain and offset tables: computed from a captured frame, saved, loaded.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "detectors/KYControl/KYCommander.h"
#include "detectors/KYControl/command/KYLog.h"
#include "detectors/KYControl/image/KYControl.h"

unsigned long CKYCommander::Min(const unsigned long* values, unsigned long count) {
    unsigned long m = values[0];
    for (unsigned long i = 0; i < count; ++i) m = values[i] < m ? values[i] : m;
    return m;
}

unsigned long CKYCommander::Max(const unsigned long* values, unsigned long count) {
    unsigned long m = values[0];
    for (unsigned long i = 0; i < count; ++i) m = values[i] > m ? values[i] : m;
    return m;
}

unsigned long CKYCommander::Mean(const unsigned long* values, unsigned long count) {
    uint32_t sum = 0;
    for (unsigned long i = 0; i < count; ++i) sum += static_cast<uint32_t>(values[i]);
    return count ? sum / count : 0;
}

int CKYCommander::OffBoardCalibration(unsigned long type, CKYImage* image, unsigned long first,
                                      unsigned long last, unsigned long reference) {
    std::lock_guard<std::recursive_mutex> hold(calibrationLock_);
    if (!detector_ || !image || !image->GetImageObject()) return 0;
    if (image->GetIsGrabing()) image->Stop();
    image->Snap();
    CImageObject* o = image->GetImageObject();
    const unsigned long width = o->GetWidth();
    if (width == 0) return 0;
    if (last > width - 1) last = width - 1;
    if (first >= last) return 0;
    o->DoStatistical(2);
    uint32_t* averages = nullptr;
    o->ColAverage(&averages);
    if (!averages) return 0;
    if (type == 1) {
        for (unsigned long x = first; x <= last; ++x) o->PutOffset(x, averages[x]);
    } else if (type == 0) {
        std::vector<unsigned long> all(averages, averages + width);
        unsigned long target = reference;
        if (reference == 0) target = Min(all.data(), width);
        if (reference == 1) target = Mean(all.data(), width);
        if (reference == 2) target = Max(all.data(), width);
        for (unsigned long x = first; x <= last; ++x) {
            // A dead column has nothing to scale: it keeps its own value.
            const float gain = averages[x] ? static_cast<float>(target) / static_cast<float>(averages[x]) : 1.0f;
            o->PutGain(x, gain);
        }
    }
    return 1;
}

int CKYCommander::SaveOffGainOffset(const char* path, CKYImage* image) {
    std::lock_guard<std::recursive_mutex> hold(calibrationLock_);
    if (!image || !image->GetImageObject()) return 0;
    CImageObject* o = image->GetImageObject();
    std::ofstream out(path ? path : "", std::ios::trunc);
    for (unsigned long x = 0; out && x < o->GetWidth(); ++x)
        out << o->GetGain(x) << ' ' << o->GetOffset(x) << '\n';
    return 1;
}

int CKYCommander::LoadOffGainOffset(const char* path, CKYImage* image) {
    std::lock_guard<std::recursive_mutex> hold(calibrationLock_);
    if (!image || !image->GetImageObject()) return 0;
    CImageObject* o = image->GetImageObject();
    std::ifstream in(path ? path : "");
    if (!in) return 0;
    const unsigned long width = o->GetWidth();
    std::vector<float> gains(width);
    std::vector<unsigned long> offsets(width);
    // Read whole before anything is stored: a bad file must not leave half a table. The
    // offset table holds 32 bits: a larger offset would be stored wrapped.
    for (unsigned long x = 0; x < width; ++x) {
        std::string gainText, offsetText;
        if (!(in >> gainText >> offsetText)) {
            KYGlobalLog().Log(CLog::kError, KYGlobalLog().Format(
                    "Calibration file %.200s ends at column %lu of %lu", path, x, width).c_str());
            return 0;
        }
        std::istringstream g(gainText), f(offsetText);
        char rest;
        if (!(g >> gains[x]) || (g >> rest) || offsetText[0] == '-' || !(f >> offsets[x]) ||
            (f >> rest) || !std::isfinite(gains[x]) || offsets[x] > UINT32_MAX) {
            KYGlobalLog().Log(CLog::kError, KYGlobalLog().Format(
                    "Calibration file %.200s, column %lu: '%.40s %.40s' is not a finite gain and "
                    "an offset in 0 .. 4294967295", path, x, gainText.c_str(), offsetText.c_str()).c_str());
            return 0;
        }
    }
    for (unsigned long x = 0; x < width; ++x) {
        o->PutGain(x, gains[x]);
        o->PutOffset(x, offsets[x]);
    }
    return 1;
}

int CKYCommander::EnOffGainOffset(int gain, int offset, CKYImage* image) {
    if (!image) return 0;
    image->EnOffGainOffset(gain, offset);
    return 1;
}
