#pragma once
// The lane's cutter of the line stream: reads the lane's acquisition ini file, creates the
// acquisition algorithms listed there, runs them over every block of detector lines, hands
// finished single-view images to the lane's FIFO and pairs the views of multi-view machines.
//
// Everything of the block road runs on the line-acquisition thread inside the core's lock;
// lock order: core lock, this object's lock, algorithm lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IniManager/IniObserver.h"
#include "platform/sync/Sync.h"

class AcquisitionAlg;
class ImageInfo;
class ImageInfoFIFO;
class ImageData;
class IniFile;
class IOBTavo;
class Machine;
class MachineConfig;
class TessaroResourceServer;

// What the acquisition needs of the lane that owns it. The lane implements it; it must
// outlive the acquisition. Called on the line-acquisition thread and on the thread that
// saves an ini file, while the lane is being built and while it runs.
class AcquisitionLane {
public:
    virtual ~AcquisitionLane() = default;
    // The lane's pixel range [starting, ending) of the detector line, after clamping.
    virtual int32_t GetStartingPixel() = 0;
    virtual int32_t GetEndingPixel() = 0;
    // The lane folder (ending in a backslash) and the lane file name: the algorithms
    // observe the lane file, so a changed pixel range reaches them.
    virtual std::wstring GetFolder() = 0;
    virtual std::wstring GetLaneFileName() = 0;
    // The belt speed of the board for an image being closed now; 0 without a board. The
    // core reads it once per block of lines it hands out; alone, the lane asks each time.
    virtual int32_t GetBeltSpeed(IOBTavo* board);
};

class ImageAcquisition : public IniObserver {
public:
    // folder and iniFileName name the acquisition ini file ("Acquisition.ini" in
    // messages); a missing file yields an acquisition without algorithms. lane, fifo and
    // resources must outlive the object. The lane creates it with new (std::nothrow).
    ImageAcquisition(const std::wstring& folder, const std::wstring& iniFileName,
                     AcquisitionLane* lane, ImageInfoFIFO* fifo, TessaroResourceServer* resources,
                     bool enabled);
    virtual ~ImageAcquisition();
    ImageAcquisition(const ImageAcquisition&) = delete;
    ImageAcquisition& operator=(const ImageAcquisition&) = delete;

    // The acquisition ini file changed (a notified save): settings re-read, algorithms
    // re-created, the image pool grown when they need larger images.
    void OnIniFileChanged(IniFile* file, void* context) override;

    // One block from the lane, with the arguments of the machine's line callback: count
    // lines of pixels-per-line pixels in low (and high with dual energy), one belt position
    // and one flag word per line, the block status, and the demo source's name and
    // barcode (null from the board). count 0 with null buffers makes every algorithm
    // finish its pending object. Dropped while not enabled.
    void ProcessLines(uint16_t* low, uint16_t* high, uint32_t count, uint32_t* beltPositions,
                      uint32_t blockStatus, uint32_t* flags, const wchar_t* sourceName,
                      const char* barcode);

    // The lane sets it while the acquisition runs. To stop, the lane calls ProcessLines with
    // count 0 and then clears it.
    void SetEnabled(bool enabled) { enabled_.store(enabled); }
    bool IsEnabled() const { return enabled_.load(); }

    // For the pool sizing of the core (through the lane): the largest image the algorithms
    // need and the number of algorithm entries (images per object).
    uint32_t GetMaxImageWidth() const { return maxImageWidth_.load(); }
    uint32_t GetMaxImageLines() const { return maxImageLines_.load(); }
    int GetAlgorithmCount() const { return algorithmCount_; }
    // The created algorithms, for diagnostics.
    AcquisitionAlg* GetAlgorithm(size_t i) const {
        return i < algorithms_.size() ? algorithms_[i].get() : nullptr;
    }

    // --- used by the algorithms ---
    // An algorithm grew the image pool for a changed range (lane or algorithm settings):
    // the largest image is raised with it, so the core's next pool sizing keeps that size.
    void RaiseMaxRange(uint32_t width, uint32_t lines);
    // Hands a finished single-view image to the lane's FIFO, which takes its own reference.
    void PushImage(ImageInfo* image);
    // The belt speed for an image being closed (through the lane); 0 without a board.
    int32_t ReadBeltSpeed(IOBTavo* board);
    // Queues a finished view image (the queue takes over the caller's reference) until the
    // pairing finds the other views of its product.
    void QueueViewImage(ImageData* image, int viewIndex);

    // --- view auto-setups, started and stopped by the core under its lock ---
    void StartShutterAutoSetup();
    void StopShutterAutoSetup();
    void StartQuadAutoSetup();
    void StopQuadAutoSetup();
    bool IsAutoSetupActive() const { return autoSetupActive_; }
    // Hands the shutter values of the acquisition file to the machine's radiation shutter.
    void ApplyShutterTiming();
    int32_t GetShutterEarlyLateDistance() const { return shutterEarlyLateDistance_; }
    double GetHold() const { return hold_; }

    // --- multi-view pairing, on the line-acquisition thread ---
    // One pairing pass at the belt position c; kFlush empties every queue.
    static constexpr int32_t kFlush = 2147483647;
    void TrackDualViews(int32_t c);
    void TrackQuadViews(int32_t c);
    // View indices of the roles early 1, early 2, late 1, late 2 (four views).
    int32_t GetViewRole(int role) const { return unsigned(role) < 4 ? roles_[role] : -1; }
    size_t GetQueuedViews(int viewIndex) const {
        return unsigned(viewIndex) < 4 ? viewQueues_[viewIndex].size() : 0;
    }
    int32_t GetLaneFirstPixel();
    int32_t GetLaneEndPixel();
    AcquisitionLane* GetLane() const { return lane_; }
    bool IsVerbose() const { return verbose_; }
    bool IsDistanceControlEnabled() const { return distanceControlEnabled_; }
    uint32_t GetMinDistance() const { return minDistance_; }
    bool IsConveyorStopOnError() const { return conveyorStopOnError_; }
    uint32_t GetOutputSignal() const { return outputSignal_; }
    // Detector pixels per line and energy.
    int32_t GetPixelsPerLine() const { return pixelsPerLine_; }
    const std::wstring& GetFolder() const { return folder_; }
    const std::wstring& GetIniFileName() const { return iniFileName_; }
    // Oscillating-belt test: 0 the next image reverses the conveyor, 1 it runs forward.
    uint32_t GetBeltDirectionToggle() const { return beltToggle_; }

private:
    void ReadSettings();
    AcquisitionAlg* CreateAlgorithm(const wchar_t* className, const std::wstring& section,
                                    uint32_t viewIndex);
    void CreateAlgorithms();
    void DestroyAlgs();
    void GetMaxRange(uint32_t& width, uint32_t& lines);
    void DecodeViewConfiguration();
    // Takes the given queue fronts, fills the missing views with blank images and puts the
    // group into the FIFO.
    void PushDualViews(bool early, bool late);
    void PushQuadViews(const bool present[4], int32_t c);
    ImageData* BlankImage(int viewIndex);
    void RunPairing(int32_t c);
    void ResetAutoSetup();
    void FinishShutterAutoSetup();
    bool EvaluateSingleView();
    bool EvaluateDualView();
    void EvaluateQuadAutoSetup();
    void ForceShutters(int mode);
    void ReleaseViewQueues();

    std::wstring folder_;
    int32_t pixelsPerLine_ = 0;
    // Written on the thread that saves an ini file, read by the core under its lock.
    std::atomic<uint32_t> maxImageWidth_{0};
    std::atomic<uint32_t> maxImageLines_{0};
    int algorithmCount_ = 0;
    std::wstring iniFileName_;
    bool showTimes_ = false;
    std::atomic<bool> enabled_{false};
    plat::CriticalSection lock_;
    bool verbose_ = false;
    int32_t pairingInterval_ = 100;
    int32_t pairingCountdown_ = 100;
    bool distanceControlEnabled_ = false;
    uint32_t minDistance_ = 1;
    bool conveyorStopOnError_ = false;
    uint32_t outputSignal_ = 0;
    IniFile* iniFile_ = nullptr;
    AcquisitionLane* lane_;
    std::vector<std::unique_ptr<AcquisitionAlg>> algorithms_;
    TessaroResourceServer* resources_;
    ImageInfoFIFO* fifo_;
    int64_t frequency_ = 1;
    // Queued view images by view index, oldest first; a queue holds the images' references.
    // Reserved at construction, so queueing allocates nothing on the line road.
    std::vector<ImageData*> viewQueues_[4];
    int32_t roles_[4] = {0, 3, 1, 2};
    bool pairingRequested_ = false;
    // Four-view pairing settings.
    int32_t earlyLateDistance_ = 10;
    int32_t earlyDifference_ = 10;
    int32_t lateDifference_ = 10;
    int32_t viewConfiguration_ = 0;
    bool distortionCorrection_ = true;
    bool distortionSetup_ = false;
    bool useNewDistortionCorrection_ = false;
    // Auto-setup state and the shutter values of section RadShutter.
    bool autoSetupActive_ = false;
    int32_t peLen_ = 20;
    int32_t peMaxLen_ = 20;
    double hold_ = 1.0;
    int32_t shutter1Delay_ = 100;
    int32_t shutter2Delay_ = 200;
    int32_t shutterEarlyLateDistance_ = 10;
    uint32_t expectedLouverPlateCode_ = 1;
    int32_t photoEyeStart_ = -1;
    int32_t photoEyeEnd_ = -1;
    int32_t viewPositions_[4] = {-1, -1, -1, -1};
    uint32_t autoSetupImages_ = 0;
    // Oscillating-belt test mode.
    bool testMode_ = false;
    uint32_t beltToggle_ = 0;
    uint32_t frequencyDrive_ = 1;
    Machine* machine_ = nullptr;
    MachineConfig* machineConfig_ = nullptr;
};
