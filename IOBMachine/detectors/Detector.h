#pragma once
// The one interface through which the board object drives a detector that has its own
// connection and library. A detector delivers its lines in the board's line-block layout
// (line images, then one 32-bit line word per line), so line acquisition does not know
// where a block came from. Results are Windows error codes, 0 for success.
#include <cstdint>
#include <cstring>

class TavoIfc;
class MachineConfig;

class Detector {
public:
    Detector() = default;
    virtual ~Detector() = default;
    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;

    // Every family calls the base first from its own Open.
    virtual bool Open(TavoIfc* board, int pixels, int boxes) {
        board_ = board;
        pixelCount_ = pixels;
        boxCount_ = boxes;
        return true;
    }
    virtual void Close() = 0;
    virtual uint32_t StartDMA() = 0;
    virtual uint32_t StopDMA() = 0;
    // size: capacity of block in bytes on entry, bytes of whole lines written on return.
    virtual uint32_t ReadLines(uint16_t* block, uint64_t& size) = 0;
    virtual uint32_t SetGain(int level) = 0;
    virtual uint32_t SetSensitivity(int level) = 0;
    virtual uint32_t SetLineTime(int microseconds) = 0;
    virtual uint32_t SetConveyorRightToLeft(bool) { return 0; }
    virtual uint32_t SetLowThreshold(int) { return 0; }
    virtual uint32_t SetHighThreshold(int) { return 0; }
    virtual void SetEnergyMode(uint8_t mode) { energyMode_ = mode; }
    virtual uint32_t SetUseExternalTrigger(bool) { return 0; }
    virtual void SetDetectorOrientation(int mask) { orientationMask_ = mask; }
    virtual void SetReverseBoxOrder(bool on) { reverseBoxOrder_ = on; }
    virtual void SetValidLineMarking(bool on) { validLineMarking_ = on; }
    virtual int GetLostDMACycles() = 0;
    virtual int GetLostIRQs() = 0;
    virtual void SetAdjustmentMode(int) {}
    virtual bool HasFault() { return false; }
    virtual void SetTestMode(bool on) { testMode_ = on; }

    // Called before Open.
    void SetConnectionKind(int kind) { connectionKind_ = kind; }
    int SetDetectorIPAddress(const char* text) {
        std::memset(detectorAddress_, 0, sizeof detectorAddress_);
        for (size_t i = 0; text && text[i] && i + 1 < sizeof detectorAddress_; ++i)
            detectorAddress_[i] = text[i];
        return 0;
    }
    int SetDetectorPort(int port) {
        detectorPort_ = port;
        return 0;
    }

    int GetPixelCount() const { return pixelCount_; }
    int GetBoxCount() const { return boxCount_; }
    int GetOrientationMask() const { return orientationMask_; }
    bool IsReverseBoxOrder() const { return reverseBoxOrder_; }
    uint8_t GetEnergyMode() const { return energyMode_; }
    bool IsValidLineMarking() const { return validLineMarking_; }
    int GetConnectionKind() const { return connectionKind_; }
    const char* GetDetectorIPAddress() const { return detectorAddress_; }
    int GetDetectorPort() const { return detectorPort_; }
    bool IsTestMode() const { return testMode_; }

protected:
    int pixelCount_ = 0;
    int boxCount_ = 0;
    int orientationMask_ = 0;
    bool reverseBoxOrder_ = false;
    TavoIfc* board_ = nullptr;
    uint8_t energyMode_ = 0;
    bool validLineMarking_ = false;
    int connectionKind_ = 0;  // 0 USB, 1 TCP, 2 USB serial link (MX6USB)
    char detectorAddress_[16] = {};
    int detectorPort_ = 5556;
    bool testMode_ = false;
};

// The concrete classes, chosen by line type.
enum class DetectorClass {
    None,  // lines from the board's own line interface
    KYDetectorF5,
    KYDetectorF01,
    KYDetector,
    QDDetectorNewQuelix,
    QDDetector,
    KLDetector902,
    KLDetector,
    ZVDetectorZorvath,
    PellonDetector,
    Count
};

struct DetectorChoice {
    DetectorClass cls = DetectorClass::None;
    const char* name = "";
    const wchar_t* status = L"";  // start-up status text
    int binning = 0;              // photon-counting family only
};

DetectorChoice ChooseDetector(const MachineConfig& config);

// A family's class enters itself here; the board object creates the detector of the
// configured line type through it. A class that is not registered creates nothing, which
// the start-up treats as a detector that did not connect.
using DetectorCreator = Detector* (*)(const MachineConfig& config, const DetectorChoice& choice);
void RegisterDetectorClass(DetectorClass cls, DetectorCreator creator);
// Enters the creator only where no class is registered yet (the program's own classes at
// start, which a test's stand-in registered earlier keeps its place against).
void RegisterDetectorClassIfNone(DetectorClass cls, DetectorCreator creator);
Detector* CreateDetector(const MachineConfig& config, const DetectorChoice& choice);
