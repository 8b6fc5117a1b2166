#pragma once
// The ordered chain of stages that one product of one lane applies to every finished object
// image. The first stage runs the product's node graph; the pipe can hold one processed
// image back until the next product has been through the graph, so that a node may ask to
// reject the product before or after the current one as well.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IniManager/IniObserver.h"
#include "platform/sync/Sync.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/pipe/PipeStages.h"

class BraktonIfc;
class GuiIfc;
class ImageInfo;
class ImageProcessor;
class IniFile;
class Processor;
class RejectIfc;
class StageHandOff;
class StatisticIfc;

class Pipe : public IniObserver {
public:
    // algorithmCount: the lane's acquisition algorithms, handed to the image stage.
    // holdingEnabled: true for the lane's own product pipe, false for a setup switch's pipes.
    Pipe(const std::wstring& productIniPath, PipeCoreIfc* core, int32_t algorithmCount,
         PipeLaneIfc* lane, bool holdingEnabled);
    virtual ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // The product file was written with notification: rebuilds the image stage, a missing
    // reject stage and the inkjet stage.
    void OnIniFileChanged(IniFile* file, void* source) override;
    void Build(IniFile* file, void* source);

    // True when the image went through all stages (or, where the lane runs the later stages
    // on a thread of their own, went on to them), false when the pipe now holds it. With
    // `outputs` (the lane loop) the lane's outputs follow the later stages. The caller keeps
    // its own reference either way.
    bool Enter(ImageInfo* image, bool outputs = false);
    // Runs the later stages and the lane's outputs on a held image and lets it go.
    void FlushHeld();
    // The lane's name for FlushHeld.
    void ProcessHeld() { FlushHeld(); }
    // Every stage but the image stage, then the events.
    void Process(ImageInfo* image);
    // Process, then with `outputs` the lane's outputs: what the lane's stage thread runs.
    void RunLaterStages(ImageInfo* image, bool outputs);
    // Returns once no image that went through this pipe's graph still waits for the later
    // stages or is in them. Called with the pipe's lock held, so that no image comes after.
    void WaitForLaterStages();
    void RunImageStage(ImageInfo* image);
    // Marks the image as rejected on a bank, with a display mark on view 0.
    void AddInfos(ImageInfo* image, int32_t bank);
    void AddInfos(ImageInfo* image, int32_t bank, int32_t operatorIndex, int32_t operatorId,
                  const std::wstring& text);
    // An image that its graph could not inspect (no image stage, a graph that failed its
    // check, a node that lost an output) is rejected whole on bank 0 with a mark.
    void AddFailSafeReject(ImageInfo* image);

    // From nodes during a graph run (through the image stage); ignored while the current
    // image has no hold.
    void RequestRejectPrevious(int32_t bank, int32_t operatorIndex, int32_t operatorId,
                               const std::wstring& reason);
    void RequestRejectNext(int32_t bank, int32_t operatorIndex, int32_t operatorId,
                           const std::wstring& reason);
    // A node starts (true) or stops (false) using neighbour rejects.
    void StartTimer(bool use);

    void RequestReset();
    bool IsResetPending() const { return resetPending_.load(); }
    // Set when a requested reset has been carried out.
    plat::EventObject& GetResetEvent() { return resetEvent_; }
    void ResetProcessors();
    void ClearRejectNext();
    bool IsRejectNextPending() const;
    // Up to 63 characters, stamped into every entering image.
    void SetSetupName(const char* name);
    void SetName(const char* name) { SetSetupName(name); }
    void RequestTestEjection();
    void CancelTestEjection();
    // Has the GUI stage process its latest image again.
    void ReprocessLatest();
    // The process-wide image mode (0, 1 or 2) that nodes consult; 2 makes setup images.
    void SetImageMode(int32_t mode);
    static int32_t GetImageMode();

    plat::EventObject& GetImageEvent() { return imageEvent_; }
    plat::EventObject& GetRejectEvent() { return rejectEvent_; }
    plat::EventObject& GetTerminateEvent() { return terminateEvent_; }
    plat::CriticalSection& GetDisplayLock() { return guiLock_; }
    // Held while an image passes the graph (and the later stages, where the lane runs them
    // on its own thread, until it is handed to them), and by a node while it reads changed
    // settings: that node waits with WaitForLaterStages too, so a node's value descriptions,
    // which the later stages read, are never replaced under them.
    plat::CriticalSection& GetLock() const { return lock_; }

    // The stages; none when the pipe has no such stage. Read under the core's lock.
    ImageProcessor* GetImageProcessor() const { return imageStage_; }
    RejectIfc* GetRejectProcessor() const;
    GuiIfc* GetGuiProcessor() const;
    StatisticIfc* GetStatisticProcessor() const;
    BraktonIfc* GetBraktonProcessor() const;
    Processor* GetCallbackProcessor() const { return callbackStage_; }
    Processor* GetInkjetProcessor() const { return inkjetStage_; }
    Processor* GetMarqueeProcessor() const { return marqueeStage_; }
    const std::vector<Processor*>& GetStages() const { return stages_; }

    PipeCoreIfc* GetCore() const { return core_; }
    PipeLaneIfc* GetLane() const { return lane_; }
    const std::wstring& GetProductIniPath() const { return productIniPath_; }
    const std::wstring& GetProductName() const { return productName_; }
    // The image the pipe holds back for a neighbour reject, if any (taken under the lock).
    ImageInfo* GetHeldImage() const;
    int32_t GetHoldUsers() const { return holdUsers_.load(); }
    bool IsHoldTimerRunning() const { return timerRunning_; }
    // Milliseconds after which the hold timer releases a held image: the reject stage's
    // shortest bank distance times the line time; negative when it has none.
    double HoldDeadlineMs() const;
    static double HoldDeadlineMs(int32_t minDistance, double lineTimeUs);
    // The tick of the hold timer; public for tests that drive it without waiting.
    void OnHoldTimer();

    // The image stage saves the product file with notification; the rebuild that this
    // causes waits until the write has returned, so the stage is not destroyed under it.
    void BeginStageWrite();
    void EndStageWrite();

private:
    void BuildStages();
    void Rebuild();
    Processor* CreateRejectStage(bool& quorvel);
    ImageProcessor* CreateImageStage();
    void DecideParallel();
    void RemoveStage(Processor* stage);
    StageArgs ProductStageArgs();
    void RememberRequest(bool& pending, int32_t& pendingBank, int32_t bank, int32_t operatorIndex,
                         int32_t operatorId, const std::wstring& reason);
    void StartHoldTimer();
    void StopHoldTimer();
    void RunTimed(Processor* stage, ImageInfo* image, double& totalMs);
    // The lane's thread for the later stages, or none (they run on the entering thread).
    StageHandOff* LaterStages() const;
    void HandToLaterStages(ImageInfo* image, bool outputs);

    std::wstring productName_;
    bool showTimes_ = false;
    std::wstring productIniPath_;
    std::wstring productFolder_;
    std::wstring productFileName_;
    mutable plat::CriticalSection lock_;
    // Held while the later stages run, and by whoever changes or resets them (after lock_
    // and WaitForLaterStages): the lane's stage thread takes this one and never lock_.
    plat::CriticalSection stageLock_;
    // The reset request and its event: a finished batch asks for a reset from the later
    // stages, which must not wait for lock_ while the graph of the next image holds it.
    plat::CriticalSection resetLock_;
    PipeCoreIfc* core_;
    IniFile* productIni_ = nullptr;
    Processor* rejectStage_ = nullptr;
    Processor* inkjetStage_ = nullptr;
    Processor* statisticStage_ = nullptr;
    Processor* batchStage_ = nullptr;
    Processor* guiStage_ = nullptr;
    ImageProcessor* imageStage_ = nullptr;
    Processor* callbackStage_ = nullptr;
    Processor* marqueeStage_ = nullptr;
    std::vector<Processor*> stages_;  // owned, in processing order
    PipeLaneIfc* lane_;
    int32_t algorithmCount_;
    int32_t operatorCount_ = 0;
    plat::EventObject imageEvent_{false, false};
    plat::EventObject rejectEvent_{false, false};
    plat::EventObject terminateEvent_{false, false};
    plat::CriticalSection guiLock_;
    int64_t counterFrequency_ = 1;
    std::atomic<bool> resetPending_{false};
    plat::EventObject resetEvent_{false, false};
    char setupName_[64] = {};
    // The neighbour requests, their mark and the current image's hold: nodes of one image
    // ask from several pool threads at once while the entering thread holds lock_.
    mutable plat::CriticalSection requestLock_;
    bool rejectPreviousPending_ = false;
    int32_t rejectPreviousBank_ = -1;
    bool rejectNextPending_ = false;
    int32_t rejectNextBank_ = -1;
    ImageInfo* heldImage_ = nullptr;
    bool timerRunning_ = false;
    int64_t holdStart_ = 0;
    std::atomic<int32_t> holdUsers_{0};
    // Under requestLock_ as well.
    int32_t markOperatorIndex_ = -1;
    int32_t markOperatorId_ = -1;
    std::wstring markText_;
    bool noHoldForImage_ = false;
    bool holdingEnabled_;
    bool testEjectionRequested_ = false;
    // Keeps the hold users, the timer's state and its start and stop consistent when a
    // node's settings change on another thread than the one entering images.
    plat::CriticalSection timerLock_;
    std::unique_ptr<plat::Timer> holdTimer_;
    int32_t stageWriters_ = 0;
    bool rebuildDeferred_ = false;
    bool destroying_ = false;
};
