#pragma once
// One class per detector family: the line geometry that follows from the SDK's parameters and
// the layout of a raw line, so that a block of 10 raw lines is checked and turned into 10
// lines of plain diode values. The object also holds what the line thread and the readers
// share: counters, the 1024-line ring and its lock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "detectors/lumx/Lumx.h"

namespace vorn {

enum class DetectorClass { V0, V2, V2_30, V3, Zelm03, QuonV1 };

class Detector {
public:
    static constexpr int kBlockLines = 10;
    static constexpr int kRingLines = 1024;

    explicit Detector(LUMX_HANDLE sdk) : sdk_(sdk) {}
    virtual ~Detector() = default;
    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;

    // The class of a detector-type module's name; false for a name not in the list.
    static bool ClassOf(const std::string& module, DetectorClass* out);
    static std::unique_ptr<Detector> Create(DetectorClass c, LUMX_HANDLE sdk);

    // Connected after a successful configure; emptyWaits: 500 ms waits in a row without a block.
    virtual bool Connected(int emptyWaits);
    // Clears and reads the geometry, then derives diodes per line and line bytes.
    void ReadGeometry();
    // Checks every module header of the block's lines and writes the decoded lines to
    // out[0..9] (line bytes each); false at the first header that does not match.
    virtual bool Decode(const uint8_t* block, uint8_t* const* out) const = 0;

    LUMX_HANDLE Sdk() const { return sdk_; }
    int EnergyMode() const { return energyMode_; }
    int BytesPerDiode() const { return bytesPerDiode_; }
    int Modules() const { return modules_; }
    int DiodesPerModule() const { return diodesPerModule_; }
    int DiodesPerLine() const { return diodesPerLine_; }
    int LineBytes() const { return lineBytes_; }
    int Bands() const { return bands_; }
    int RawLineBytes() const { return rawLineBytes_; }

protected:
    virtual void Geometry() = 0;
    // The firmware version read from the detector is not 0.
    bool FirmwareAnswers() const;
    int Get(uint32_t id) const;
    void Set(uint32_t id, int value) const;

    LUMX_HANDLE sdk_;
    int energyMode_ = 0, bytesPerDiode_ = 0, modules_ = 0, diodesPerModule_ = 0;
    int diodesPerLine_ = 0, lineBytes_ = 0, bands_ = 1, rawLineBytes_ = 0;
    int activeChannels_ = 15;
    int stride_ = 0;  // bytes from one raw line to the next in a block

public:
    // ---- shared with the line thread, the grabber and the readers ----
    std::vector<uint8_t> target;  // the decode target: 10 lines
    std::atomic<long> blocks{0}, decoded{0}, syncErrors{0};
    std::atomic<int> thisSecond{0}, lastSecond{0};
    std::thread lineThread, rateThread;
    std::atomic<bool> running{false};
    std::mutex lock;
    std::condition_variable changed;  // a block decoded, or running cleared
    uint64_t notifications = 0;       // under lock
    // The ring: kRingLines slots, each pointing at one of kRingLines + 1 buffers; the one left
    // over is the line last handed to a reader, which the writer therefore never touches.
    std::vector<uint8_t> buffers;
    uint8_t* slots[kRingLines] = {};
    uint8_t* held = nullptr;
    int ringLineBytes = 0;
    int writeIndex = 0, readIndex = 0;
};

}  // namespace vorn
