#pragma once
// The line-scan detector chain on a GigE link, driven through the line-scan SDK: all
// configuration goes to the SDK as parameters at the start, the SDK's grabber collects blocks
// of a fixed number of lines, and each block is rearranged into line images with interpolated
// board time stamps. KLDetector902 reads a leading status unit per line (flags, shutter) and
// can reverse lines; KLDetector reads the boards' units alone and can swap their halves.
#include <cstdint>
#include <memory>
#include <vector>

#include "IOBMachine/detectors/Detector.h"
#include "detectors/lumx/Lumx.h"
#include "platform/sync/Sync.h"

class KLDetectorBase : public Detector {
public:
    ~KLDetectorBase() override;

    bool Open(TavoIfc* board, int pixels, int boxes) override;
    void Close() override;
    uint32_t StartDMA() override;
    uint32_t StopDMA() override;
    uint32_t ReadLines(uint16_t* block, uint64_t& size) override;
    uint32_t SetGain(int level) override;
    uint32_t SetSensitivity(int) override { return 0; }
    uint32_t SetLineTime(int microseconds) override;
    uint32_t SetUseExternalTrigger(bool on) override;
    int GetLostDMACycles() override { return 0; }
    int GetLostIRQs() override { return 0; }

    // The SDK result's name for the traces, empty for an unknown code.
    static const char* ResultName(int code);
    int GainCode() const { return gainCode_; }
    // Values per line image and bytes of one block as ReadLines delivers it.
    int LineValues() const;
    uint64_t BlockBytes() const;
    static constexpr int kBlockTimeoutMs = 3000;

protected:
    KLDetectorBase(bool v902, int boards, int linesPerBlock, bool machineFlag);
    // An SDK block into line images (reversed for the 902 with its flag), then the line words.
    void Rearrange(const uint8_t* sdkBlock, uint16_t* block);
    void Finish(uint16_t* block);

private:
    struct Sdk {
        LUMX_HANDLE handle = nullptr;
        bool allocated = false;
        int result = 0;
    };
    bool CheckResult(int code, const char* operation);
    void SetParameter(uint32_t id, int value, const char* name);
    void SetText(uint32_t id, const char* value, const char* name);
    void WriteAsicConfig();
    void Stamp(uint16_t* block);
    static int LogHandler(const char* module, unsigned level, const char* message, void* user);

    const bool v902_;        // KLDetector902
    const char* const tag_;  // "KL902" or "KL"
    plat::CriticalSection lock_;
    std::unique_ptr<Sdk> sdk_;
    int lineTime_ = 0;
    int gainCode_ = 0;
    int boardCount_;
    bool externalTrigger_ = false;
    bool stopped_ = true;
    int linesPerBlock_;
    bool machineFlag_;  // 902: reverse every line; the other: swap the boards' halves
    std::vector<uint16_t> status_;
    int lastTimeStamp_ = 0;
    bool skipBlock_ = false;
};

class KLDetector902 : public KLDetectorBase {
public:
    KLDetector902(int boards, int linesPerBlock, bool reverseLines)
        : KLDetectorBase(true, boards, linesPerBlock, reverseLines) {}
};

class KLDetector : public KLDetectorBase {
public:
    KLDetector(int boards, int linesPerBlock, bool swapHalves)
        : KLDetectorBase(false, boards, linesPerBlock, swapHalves) {}
};

void RegisterKLDetectorClasses();
