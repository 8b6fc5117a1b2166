#pragma once
// Replays the image files of the configuration's DemoAcq folder, one line per call, through
// the line callback the board's acquisition loop would call, so lanes, node graphs and
// rejects run without hardware. One thread; it holds the lock for a whole pass, callback
// calls included.
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "IOBMachine/machine/shared/Machine.h"
#include "platform/sync/Sync.h"

class KQFFile;
class MachineConfig;

class DemoAcquisition {
public:
    static constexpr int kLineValues = 12384;
    static constexpr uint32_t kLineFlags = 0x0492;  // all radiation shutters open
    static constexpr uint32_t kPausedCode = 2;

    DemoAcquisition();
    virtual ~DemoAcquisition();
    DemoAcquisition(const DemoAcquisition&) = delete;
    DemoAcquisition& operator=(const DemoAcquisition&) = delete;

    // folder ends with a backslash; the settings are taken from config now.
    virtual void Start(const std::wstring& folder, const MachineConfig& config);
    // Disconnects the callback and waits for the thread.
    virtual void Stop();
    // Returns the pair registered before. The same callback again keeps the old user data.
    virtual LineCallbackPair SetLineCallback(LineCallbackFn callback, uint64_t user);
    virtual void Run();
    enum class Step { Delivered, Skipped, Idle };
    // One pass of the thread under the lock; Idle when there is nothing to show.
    Step RunOnce();

private:
    struct View {
        int32_t width = 0;
        int32_t height = 0;
        int32_t x = 0;
        int32_t dx = 0;
        int32_t start = 0;
        const uint16_t* layer1 = nullptr;
        const uint16_t* layer2 = nullptr;
    };

    void ThreadEntry();
    void ScanDemoFolder();
    bool LoadImage();
    void FillLine();
    void Deliver();
    void DeliverPausedNotice();
    void ZeroBuffers();
    void CopyViewLine(const uint16_t* source, int32_t width, int32_t at, uint16_t* target);

    plat::CriticalSection lock_;
    plat::EventObject callbackEvent_{true, false};  // manual reset
    plat::EventObject stopEvent_{true, false};      // ends the idle pause at once
    LineCallbackFn callback_ = nullptr;
    uint64_t user_ = 0;
    std::atomic<bool> stop_{false};
    uint16_t low_[kLineValues] = {};
    uint16_t high_[kLineValues] = {};
    bool dualEnergy_ = false;
    std::wstring folder_;
    std::thread thread_;

    bool invert_ = false;
    bool showTimes_ = false;
    int delayMs_ = 1500;
    int gap_ = 1;
    bool verbose_ = false;

    std::vector<std::wstring> files_;
    std::wstring currentPath_;

    // The image being replayed.
    std::unique_ptr<KQFFile> image_;
    View views_[4];
    int32_t lineIndex_ = 0;
    int32_t lineCount_ = 0;
    std::wstring name_;
    std::string text_;
    int64_t loadedAt_ = 0;
    std::set<std::wstring> clipped_;  // files whose cut lines were logged
    // Handed to the callback by pointer; reset before every call.
    uint32_t flagWord_ = kLineFlags;
    uint32_t noticeCode_ = kPausedCode;
};
