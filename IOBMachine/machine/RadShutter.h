#pragma once
// The timing of the radiation shutters: the ZJW board opens them by itself from the photo eye
// and the belt encoder; this class computes the delays, holds and belt-speed thresholds from
// the shutter settings and the top belt speed and writes them into the board.
#include <cstdint>
#include <string>

#include "IniManager/IniObserver.h"

class IniFile;
class IOBTavo;
class MachineConfig;

class RadShutter : public IniObserver {
public:
    // An empty path: no settings file, the defaults apply.
    RadShutter(const std::wstring& iniPath, IOBTavo& board, MachineConfig& config);
    virtual ~RadShutter();
    RadShutter(const RadShutter&) = delete;
    RadShutter& operator=(const RadShutter&) = delete;

    void OnIniFileChanged(IniFile* file, void* context) override;

    void ReadSettings();
    void Apply();
    // Stores PVmax (at least 1) in machine.ini and reprograms the timing; the first call
    // always programs, so a freshly started machine gets its timing.
    virtual void SetPVmax(double pvMax);
    void SetTiming(int shutter1Delay, int shutter2Delay, double holdFactor, int photoEyeLength,
                   int photoEyeMaxPulse, int earlyLateDistance);

private:
    int Epsilon() const;
    void TwoShutterTiming();
    void CommonTiming();
    int Register(const char* name, int64_t pulses);

    std::wstring iniPath_;
    IniFile* ini_ = nullptr;
    IOBTavo& board_;
    MachineConfig& config_;
    bool verbose_ = false;
    bool pvMaxApplied_ = false;
    double pvMax_ = 0;
    int epsilon_ = 1;
    int delay_[2] = {1, 1};
    int hold_[2] = {1, 1};
    int peMaxPulse_ = 20;
    int peLength_ = 0;
    int earlyLate_ = 1;
};
