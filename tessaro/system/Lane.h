#pragma once
// One conveyor track: a pixel range of the detector line, cut into object images by the
// lane's acquisition and inspected with the lane's current setup. The lane builds its
// setup from its lane file, the machine file and the setup file (all observed), owns its
// image FIFO and runs one lane loop on the core's pool that hands each image to the pipe.
// Where the PC has more than one processor, the stages after the graph and the lane's
// outputs run on a thread of the lane's own, on the image before the one in the graph.
//
// Lock order: core lock, loop lock (only to wait for the loop's end), pipe-switch lock,
// pipe lock, output lock. The callback lock is taken alone.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "IniManager/IniObserver.h"
#include "platform/sync/Sync.h"
#include "platform/time/Time.h"
#include "tessaro/acquisition/ImageAcquisition.h"
#include "tessaro/core/records/ImageInfoFIFO.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/reject/LaneDevices.h"
#include "tessaro/stages/ClientCallbackWorker.h"
#include "tessaro/stages/SetupSwitch.h"

class ImageExport;
class ImageInfo;
class IniFile;
class Operator;
class Pipe;
class Tessaro;
class TessaroResourceServer;
class ThreadPool;
class StageHandOff;

// A lane callback: code 0 setup changed (text = setup name), 1 lane deleted (no text).
using LaneCallbackFn = void (*)(int code, const wchar_t* text, void* context);

class Lane : public IniObserver, public AcquisitionLane, public PipeLaneIfc, public SwitchLaneIfc {
public:
    Lane(const std::wstring& folder, const std::wstring& laneFileName, Tessaro* core,
         int laneCount);
    ~Lane() override;
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    void OnIniFileChanged(IniFile* file, void* originator) override;

    bool BuildSetups();
    bool ChangeSetup(int index);
    void StartImageProcessing() override;
    bool StopImageProcessing() override;
    // The loop; `ticket` is the request's hold on the lane, released once the loop lock is
    // taken (see LaneThreadRequest).
    // Draining, it ends once the queue is empty instead of waiting for more.
    void RunLoop(std::unique_lock<std::mutex>* ticket = nullptr, bool draining = false);
    void ServeOutputs(ImageInfo* image);
    void SaveImageFile(ImageInfo* image);

    // Line hook (Part of the core's line distribution), under the core lock.
    void OnLineData(uint16_t* low, uint16_t* high, uint32_t count, uint32_t* positions,
                    uint32_t blockStatus, uint32_t* flags, const wchar_t* sourceName,
                    const char* barcode);

    int GetMaxImageWidth() const;
    int GetMaxImageHeight() const;
    int GetViewCount() const;
    int GetCoreLaneIndex() override;
    int FindSetupByBarcode(const char* barcode) override;
    plat::CriticalSection& GetCoreLock() override;
    bool HasBraktonBatchManager();
    void GetBraktonBatchManagerFile(std::wstring& folder, std::wstring& file);
    void AddCallback(LaneCallbackFn function, void* context);
    void RemoveCallback(LaneCallbackFn function);
    void NotifyCallbacks(int code, const wchar_t* text);

    // Commands (under the core lock).
    Pipe* GetPipe(unsigned i) const;
    int GetPipeCount() const;
    Operator* GetOperator(unsigned op, unsigned s) const;
    int GetNodeCount(unsigned s) const;
    plat::EventObject* GetPipeResetEvent(unsigned s) const;
    bool ResetPipe(unsigned s);
    bool ResetPipeByObject(Pipe* pipe) override;
    void SetImageMode(int mode);
    void SetPipeName(const char* text);
    // The product pipe's pending request to reject the next product.
    bool IsRejectNextPending() const;
    void CancelRejectNext();
    // A plant interface or the setup test registers with the callback stage of the setup's
    // pipe; none without that pipe or stage.
    ClientCallbackWorker* AddClientCallback(unsigned setup, ClientCallbackFn callback,
                                            int32_t keepAll, void* context);
    // Unregisters the worker; the caller waits with CallbackProcessor::WaitForDetached(thread)
    // once it has left its locks.
    bool RemoveClientCallback(unsigned setup, ClientCallbackWorker* worker,
                              std::shared_ptr<plat::Thread>& thread);
    void SetTestMark(bool on) { testMark_ = on; }
    void SetNoRejectMark(bool on) { noRejectMark_ = on; }
    bool GetTestMark() const { return testMark_; }
    bool GetNoRejectMark() const { return noRejectMark_; }
    void SetValidation(bool on, const std::wstring& name, int number);
    void StartImageSaving(const std::wstring& folder, const std::wstring& prefix,
                          const std::wstring& suffix);
    void StopImageSaving();
    void SetAcquisitionEnabled(bool on);

    // Setup clipboard and import of the configuration editor.
    bool CopySetupToClipboard(unsigned i);
    bool PasteSetup(const std::wstring& name);
    bool ImportStandardSetup(unsigned i, const std::wstring& name);
    // The same on a lane file of the configuration tree. A copy is listed only once its files
    // are whole and named; every file it reads lies inside the configuration folder or the
    // standard setup repository's folder.
    static bool PutSetupOnClipboard(const std::wstring& setupPath);
    static bool PasteSetupInto(const std::wstring& laneFile, const std::wstring& name);
    static bool ImportStandardSetupInto(const std::wstring& laneFile, unsigned i,
                                        const std::wstring& name);
    static bool CreateSetupFrom(const std::wstring& laneFile, const std::wstring& sourcePath,
                                const std::wstring& name);

    // AcquisitionLane
    int32_t GetStartingPixel() override { return startingPixel_; }
    int32_t GetEndingPixel() override { return endingPixel_; }
    std::wstring GetFolder() override { return folder_; }
    std::wstring GetLaneFileName() override { return laneFileName_; }
    int32_t GetBeltSpeed(IOBTavo* board) override;
    // PipeLaneIfc
    std::wstring GetLaneName() override { return laneName_; }
    std::wstring GetLaneFilePath() override { return folder_ + laneFileName_; }
    std::wstring GetSetupFilePath() override;
    bool HasBatchManager() override { return batchManager_; }
    void GetBatchManagerArgs(std::wstring& folder, std::wstring& value) override {
        GetBraktonBatchManagerFile(folder, value);
    }
    void RunOutputs(ImageInfo* image) override { ServeOutputs(image); }
    StageHandOff* GetStageHandOff() override { return handOff_.get(); }

    ImageInfoFIFO& GetFIFO() { return fifo_; }
    ImageAcquisition* GetAcquisition() const { return acquisition_; }
    int GetCurrentSetup() const { return currentSetup_; }
    int GetSetupCount() const { return setupCount_; }
    bool IsImageSaving() const { return imageSaving_; }
    const std::wstring& GetImageFolder() const { return imageFolder_; }
    bool IsLoopQueued() const;
    // The queue is empty and no loop is busy with an image: the loop waits, or there is no
    // loop that could take one (never started, stopped, or ended by an exception).
    bool IsIdle();

    // Process-wide: the standard setup repository file that the GUI sets at start-up.
    static void SetStandardSetupFile(const std::wstring& path);
    static std::wstring GetStandardSetupFile();

    // The hold of a loop request on the lane (see LaneLoop.cpp).
    struct LoopTicket;

private:
    void OutOfMemoryLoop();
    std::wstring ImageFileName(const SYSTEMTIME& time, int sameSecond) const;

    void ReadLaneSettings(bool atConstruction);
    void ReadQueueLimit();
    void ClampPixelRange();
    void CreateLaneDevices(bool onlyMissing);
    void TearDownSetup();
    void ReleaseSetup();
    std::wstring ResolveLanePath(const std::wstring& value) const;
    std::wstring SetupPath(int index) const;
    bool OpenSetupFile(const std::wstring& path);
    void EnterPipe(ImageInfo* image);
    // The outputs of an image that no pipe takes, after the images before it.
    void OutputsInOrder(ImageInfo* image);
    void ResetPendingPipes();

    std::wstring folder_;
    ImageInfoFIFO fifo_;
    ThreadPool* threadPool_ = nullptr;
    std::atomic<bool> stopping_{false};
    bool showTimes_ = false;
    int currentSetup_ = -1;
    std::wstring laneFileName_;
    std::wstring setupFileName_;
    std::wstring acquisitionFileName_;
    std::wstring setupFolder_;
    int32_t firstPixel_ = 0;
    int32_t endPixel_ = 1;
    std::atomic<int32_t> startingPixel_{0};
    std::atomic<int32_t> endingPixel_{320};
    plat::CriticalSection loopLock_;
    plat::CriticalSection pipeSwitchLock_;
    int setupCount_ = 0;
    std::wstring laneName_;
    std::atomic<bool> testMark_{false};
    std::atomic<bool> noRejectMark_{false};
    std::atomic<bool> validationOn_{false};
    std::wstring validationName_;
    int validationNumber_ = -1;
    std::unique_ptr<SetupSwitch> setupSwitch_;
    Pipe* productPipe_ = nullptr;
    IniFile* setupFile_ = nullptr;
    std::wstring setupFilePath_;
    Tessaro* core_;
    IniFile* laneFile_ = nullptr;
    IniFile* machineFile_ = nullptr;
    std::wstring machineFilePath_;
    ImageAcquisition* acquisition_ = nullptr;
    TessaroResourceServer* resources_ = nullptr;
    int32_t uniqueId_ = -1;
    std::unique_ptr<BarcodeReader> barcodeReader_;
    std::wstring barcodeReaderFileName_;
    std::unique_ptr<ImageResultLink> socketLink_;
    std::unique_ptr<ImageResultLink> serialLink_;
    std::unique_ptr<LaneSerialLink> rs232SetupSwitch_;
    std::unique_ptr<LaneSerialLink> veltamorSerialCom_;
    std::unique_ptr<ImageExport> textExport_;
    std::unique_ptr<ImageExport> bmpExport_;
    std::wstring codeCheckFileName_;
    std::unique_ptr<ImageCodeCheck> codeCheck_;
    std::atomic<bool> stopRequested_{false};
    int laneCount_;
    bool batchManager_ = false;
    plat::CriticalSection callbackLock_;
    std::set<std::pair<LaneCallbackFn, void*>> callbacks_;
    // Guards the validation name and number and the image-file naming.
    mutable std::mutex settingsLock_;
    std::atomic<bool> imageSaving_{false};
    std::wstring imageFolder_;
    std::wstring imagePrefix_;
    std::wstring imageSuffix_;
    // The queued or running loop request; null when none was submitted.
    std::shared_ptr<LoopTicket> ticket_;
    // Held while the outputs run (on the stage thread, where there is one) and while their
    // devices are replaced.
    plat::CriticalSection outputLock_;
    // The thread of the later stages; none on a single processor.
    std::unique_ptr<StageHandOff> handOff_;
};
