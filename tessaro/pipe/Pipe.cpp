/*
 * Takes each image through the stages of one product: first the image stage in the entering
 * thread, then the later stages and the lane's outputs, directly or through the lane's hand-off.
 * Between the two, Enter can hold back one image so that the following product may still have it
 * rejected; the next image, a timer tick or a reset lets it go. lock_ guards the image stage, the
 * held image and rebuilding, stageLock_ the stage list while it is run or replaced, and
 * requestLock_ the neighbour requests. Code that needs lock_ together with another of these takes
 * lock_ first.
 */
#include "tessaro/pipe/Pipe.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/time/Time.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/PipeStages.h"
#include "tessaro/pipe/PipeSupport.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/pipe/StageHandOff.h"

namespace {

// One value for the whole process, shared by its pipes; atomic because it is set and read without
// a lock.
std::atomic<int32_t> g_imageMode{0};

constexpr uint32_t kHoldTimerMs = 100;

// The value of the first key of a section, empty without one.
std::wstring FirstValue(IniFile* file, const wchar_t* section) {
    // A missing file, an empty section and a missing key name give the same empty text, which
    // CreateRejectStage takes as "not configured".
    if (!file || file->GetKeyCount(section) < 1) return {};
    const wchar_t* key = file->GetKeyName(section, 0);
    if (!key) return {};
    const wchar_t* value = file->ReadString(section, key, L"");
    return value ? value : L"";
}

// Null has two meanings: no creator for this kind, which is silent, or a creator that threw or
// returned null, which is traced and raises an event. Callers must test the result before they add
// it to stages_.
Processor* CreateStage(StageKind kind, const StageArgs& args, const char* failure) {
    StageCreator creator = GetStageCreator(kind);
    if (!creator) return nullptr;  // that kind of stage is not part of this build
    Processor* stage = nullptr;
    try {
        stage = creator(args);
    } catch (...) { stage = nullptr; }
    if (!stage) {
        TraceText(failure);
        RaiseEvent(EVENT_OUT_OF_MEMORY);
    }
    return stage;
}

// Gives 0.0 without a machine or board; HoldDeadlineMs then counts with a factor of 1.
double LineTimeUs() {
    Machine* machine = GetMachine();
    IOBTavo* board = machine ? machine->GetIOBTavo() : nullptr;
    return board ? board->GetCalculatedLineTime() : 0.0;
}

}  // namespace

bool PipeLaneIfc::ResetPipeByObject(Pipe* pipe) {
    // Only notes the request. The stages are reset when ResetProcessors runs.
    if (pipe) pipe->RequestReset();
    return pipe != nullptr;
}

int32_t PipeCoreIfc::GetProcessorCount() {
    // Asked by every filter node for every image; the count is read from a file each time,
    // so once for the process.
    static const int32_t count = [] {
        // The library may return 0 when it cannot tell the number, so 1 is the lower limit.
        const unsigned n = std::thread::hardware_concurrency();
        return n > 0 ? static_cast<int32_t>(n) : 1;
    }();
    return count;
}

Pipe::Pipe(const std::wstring& productIniPath, PipeCoreIfc* core, int32_t algorithmCount,
           PipeLaneIfc* lane, bool holdingEnabled)
    : productIniPath_(productIniPath), core_(core), lane_(lane), algorithmCount_(algorithmCount),
      holdingEnabled_(holdingEnabled) {
    counterFrequency_ = CounterFrequency();
    // The destructor has to release the file with the same path and pipe pointer.
    productIni_ = GetIniManager()->OpenFile(productIniPath_, this);
    if (productIni_) {
        const wchar_t* name = productIni_->ReadString(L"Product", L"Name", L"");
        productName_ = name ? name : L"";
        showTimes_ = productIni_->ReadInt(L"Product", L"ShowTimes", 0) != 0;
    }
    // Comes last because the stages are built from the members set above. Without a product file
    // the pipe is still built, but gets no rejecter, printer or marquee.
    BuildStages();
}

Pipe::~Pipe() {
    // No more rebuilds: a save of the product file on another thread must not build stages
    // into a pipe that is going away.
    if (productIni_) GetIniManager()->ReleaseFile(productIniPath_, this);
    productIni_ = nullptr;
    {
        plat::CriticalSectionLock lock(lock_);
        // Set under lock_, so a rebuild in progress ends first, and a later Build or EndStageWrite
        // sees the flag and returns.
        destroying_ = true;
    }
    // From here on no tick can flush the held image while the stages are being deleted.
    StopHoldTimer();
    {
        plat::CriticalSectionLock lock(lock_);
        // Another thread may still be running this pipe's stages for a handed-over image, so it
        // has to finish before they are deleted.
        WaitForLaterStages();
        plat::CriticalSectionLock stages(stageLock_);
        // The printer and the marquee refer to other stages: they go first.
        for (Processor** stage : {&inkjetStage_, &marqueeStage_}) {
            if (*stage) {
                // Taken off the list first, or the loop below would delete the same stage a second
                // time.
                RemoveStage(*stage);
                delete *stage;
                *stage = nullptr;
            }
        }
        // The list owns the stages. The named members only point to the same objects and are
        // cleared afterwards.
        for (Processor* stage : stages_) delete stage;
        stages_.clear();
        rejectStage_ = statisticStage_ = batchStage_ = guiStage_ = callbackStage_ = nullptr;
        imageStage_ = nullptr;
        // The lane loop flushes a held image before it lets the pipe go; one still held
        // here would otherwise never go back to its pool.
        if (heldImage_) {
            // Gives back the reference that Enter added when it held the image. The later stages
            // do not run for it.
            heldImage_->Release();
            heldImage_ = nullptr;
        }
    }
    terminateEvent_.Set();
    { plat::CriticalSectionLock guiLock(guiLock_); }
    // Set so that a thread still waiting for an image, a reject or a reset wakes up.
    imageEvent_.Set();
    rejectEvent_.Set();
    resetEvent_.Set();
    core_ = nullptr;
}

// ---- building -------------------------------------------------------------------------

ImageProcessor* Pipe::CreateImageStage() {
    ImageProcessor* stage = nullptr;
    try {
        stage = new ImageProcessor(productFolder_, productFileName_, core_, this, algorithmCount_);
    } catch (...) { stage = nullptr; }
    if (!stage) {
        TraceText("ERROR: Pipe: Out of memory! Could not create image processing.");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return nullptr;
    }
    return stage;
}

void Pipe::DecideParallel() {
    if (!imageStage_) return;
    int32_t lanes = core_ ? core_->GetLaneCount() : 1;
    int32_t processors = core_ ? core_->GetProcessorCount() : 1;
    // One lane runs its graph in parallel whatever the processor count; two lanes do so from three
    // processors on; with more lanes it is off. Without a core the defaults of 1 and 1 turn it on.
    bool parallel = lanes == 1 || (lanes == 2 && processors > 2);
    imageStage_->GetController().SetParallel(parallel);
    TraceText(parallel ? "NOTE: Controller: ParallelProcessing enabled!"
                       : "NOTE: Controller: ParallelProcessing disabled!");
}

// The first section that has a value wins, so Rejecter goes before QuorvelRejecter. The value is a
// path relative to the product folder, and the stage gets the folder and name of that file instead
// of the product's. If creating the chosen stage fails, the other section is not tried.
Processor* Pipe::CreateRejectStage(bool& quorvel) {
    quorvel = false;
    const wchar_t* sections[] = {L"Rejecter", L"QuorvelRejecter"};
    for (int i = 0; i < 2; ++i) {
        std::wstring value = FirstValue(productIni_, sections[i]);
        if (value.empty()) continue;
        const std::wstring path = JoinPath(productFolder_, value);  // whole, never cut
        StageArgs args = ProductStageArgs();
        SplitPath(path, args.folder, args.fileName);
        quorvel = i == 1;
        return CreateStage(quorvel ? StageKind::QuorvelReject : StageKind::Reject, args,
                           quorvel ? "ERROR: Pipe: Out of memory! Could not create QuorvelRejecter."
                                   : "ERROR: Pipe: Out of memory! Could not create rejecter.");
    }
    return nullptr;
}

// Copies operatorCount_ as it stands, so during building it must be called after the image stage's
// operators were counted. Callers add the gui and statistic interfaces and the machine.ini path
// themselves.
StageArgs Pipe::ProductStageArgs() {
    StageArgs args;
    args.folder = productFolder_;
    args.fileName = productFileName_;
    args.core = core_;
    args.pipe = this;
    args.lane = lane_;
    args.operatorCount = operatorCount_;
    return args;
}

// The order in which stages are added to the list is the order in which Process runs them.
void Pipe::BuildStages() {
    SplitPath(productIniPath_, productFolder_, productFileName_);

    imageStage_ = CreateImageStage();
    if (imageStage_) {
        stages_.push_back(imageStage_);
        DecideParallel();
        // Read before the rejecter is created, because its arguments already carry this count.
        operatorCount_ = imageStage_->GetOperatorCount();
        bool quorvel = false;
        rejectStage_ = CreateRejectStage(quorvel);
        if (rejectStage_) stages_.push_back(rejectStage_);
    }

    StageArgs args = ProductStageArgs();

    guiStage_ = CreateStage(StageKind::Gui, args,
                            "ERROR: Pipe: Out of memory! Could not create gui interface.");
    if (guiStage_) stages_.push_back(guiStage_);

    if (core_) {
        std::wstring config = core_->GetConfigFolder();
        // Drops one trailing backslash, so that a folder given with or without it leads to the
        // same path with a single separator before machine.ini.
        if (!config.empty() && config.back() == L'\\') config.pop_back();
        args.machineIniPath = config + L"\\machine.ini";
    }
    statisticStage_ =
            CreateStage(StageKind::Statistic, args,
                        "ERROR: Pipe: Out of memory! Could not create statistic processor.");
    if (statisticStage_) stages_.push_back(statisticStage_);

    if (lane_ && lane_->HasBatchManager()) {
        // A copy, so that the batch manager's folder and file name do not reach the stages created
        // after it.
        StageArgs batch = args;
        lane_->GetBatchManagerArgs(batch.folder, batch.fileName);
        batchStage_ =
                CreateStage(StageKind::Brakton, batch,
                            "ERROR: Pipe: Out of memory! Could not create brakton processor.");
        if (batchStage_) stages_.push_back(batchStage_);
    }

    // Only possible now that both stages exist. Either pointer is null when its stage could not be
    // created.
    args.gui = GetGuiProcessor();
    args.statistic = GetStatisticProcessor();
    if (productIni_ && productIni_->GetKeyCount(L"InkjetPrinter") > 0) {
        inkjetStage_ = CreateStage(StageKind::InkjetPrinter, args,
                                   "ERROR: Pipe: Out of memory! Could not create inkjet printer.");
        if (inkjetStage_) stages_.push_back(inkjetStage_);
    }
    if (productIni_ && productIni_->GetKeyCount(L"Marquee") > 0) {
        marqueeStage_ =
                CreateStage(StageKind::Marquee, args,
                            "ERROR: Pipe: Out of memory! Could not create marquee processor.");
        if (marqueeStage_) stages_.push_back(marqueeStage_);
    }
    callbackStage_ =
            CreateStage(StageKind::Callback, args,
                        "ERROR: Pipe: Out of memory! Could not create callback processor.");
    if (callbackStage_) stages_.push_back(callbackStage_);
}

// Only takes the stage off the list; deleting it and clearing its member is left to the caller.
void Pipe::RemoveStage(Processor* stage) {
    stages_.erase(std::remove(stages_.begin(), stages_.end(), stage), stages_.end());
}

void Pipe::OnIniFileChanged(IniFile* file, void* source) { Build(file, source); }

void Pipe::Build(IniFile*, void*) {
    plat::CriticalSectionLock lock(lock_);
    if (destroying_) return;
    if (stageWriters_ > 0) {
        // The image stage is saving the product file: replacing it now would destroy the
        // object that is still writing. EndStageWrite rebuilds once the write returned.
        rebuildDeferred_ = true;
        return;
    }
    Rebuild();
}

// The caller must hold lock_. Replaces the image stage and the printer and creates a rejecter if
// there was none; the other stages keep their objects and their state.
void Pipe::Rebuild() {
    // The later stages read the image stage's operators and nodes: none of them may be busy
    // with an image of this pipe while the stages are replaced.
    WaitForLaterStages();
    plat::CriticalSectionLock stages(stageLock_);
    Processor* newReject = nullptr;
    if (!rejectStage_) {
        bool quorvel = false;
        newReject = CreateRejectStage(quorvel);
        // A plain rejecter goes to the front, and the new image stage is then put before it, which
        // gives image, reject and then the rest. A Quorvel rejecter goes to the end.
        if (newReject) {
            if (quorvel)
                stages_.push_back(newReject);
            else
                stages_.insert(stages_.begin(), newReject);
            rejectStage_ = newReject;
        }
    }
    if (imageStage_) {
        // Fetched before the old stage is deleted, since CreateImageStage passes it to the new
        // one.
        algorithmCount_ = imageStage_->GetAlgorithmCount();
        RemoveStage(imageStage_);
        delete imageStage_;
        // Cleared at once: if the new stage cannot be created, the member stays null and
        // RunImageStage rejects the images as not inspected.
        imageStage_ = nullptr;
        {
            plat::CriticalSectionLock timerLock(timerLock_);
            StopHoldTimer();
            // The count belonged to the deleted stage. It is cleared before the new one is built,
            // so that a StartTimer call made during construction counts from zero.
            holdUsers_ = 0;
        }
        imageStage_ = CreateImageStage();
        if (imageStage_) {
            stages_.insert(stages_.begin(), imageStage_);
            DecideParallel();
        }
    }
    // Deleted before the section is looked up again, so a printer that was taken out of the
    // product file disappears with the rebuild.
    if (inkjetStage_) {
        RemoveStage(inkjetStage_);
        delete inkjetStage_;
        inkjetStage_ = nullptr;
    }
    if (productIni_ && productIni_->GetKeyCount(L"InkjetPrinter") > 0) {
        StageArgs args = ProductStageArgs();
        args.gui = GetGuiProcessor();
        args.statistic = GetStatisticProcessor();
        inkjetStage_ = CreateStage(
                StageKind::InkjetPrinter, args,
                "ERROR: Pipe: Out of memory! Could not create inkjet-printer processing.");
        if (inkjetStage_) stages_.push_back(inkjetStage_);
    }
}

// Must be paired with EndStageWrite. Calls may nest or overlap, since they are counted.
void Pipe::BeginStageWrite() {
    plat::CriticalSectionLock lock(lock_);
    ++stageWriters_;
}

void Pipe::EndStageWrite() {
    plat::CriticalSectionLock lock(lock_);
    // The count drops whatever the other conditions say. Only the last writer rebuilds, so several
    // file changes during overlapping writes end in one rebuild.
    if (--stageWriters_ > 0 || !rebuildDeferred_ || destroying_) return;
    rebuildDeferred_ = false;
    Rebuild();
}

// ---- stage interfaces -----------------------------------------------------------------

RejectIfc* Pipe::GetRejectProcessor() const { return dynamic_cast<RejectIfc*>(rejectStage_); }
GuiIfc* Pipe::GetGuiProcessor() const { return dynamic_cast<GuiIfc*>(guiStage_); }
StatisticIfc* Pipe::GetStatisticProcessor() const {
    return dynamic_cast<StatisticIfc*>(statisticStage_);
}
BraktonIfc* Pipe::GetBraktonProcessor() const { return dynamic_cast<BraktonIfc*>(batchStage_); }

// ---- the image path -------------------------------------------------------------------

bool Pipe::Enter(ImageInfo* image, bool outputs) {
    // A null image counts as done. False is returned only when the image was held back; true means
    // that it went on to the later stages.
    if (!image) return true;
    plat::CriticalSectionLock lock(lock_);
    const bool users = holdUsers_.load() > 0;
    // An image marked noReject, or a pipe without holding, takes no part in neighbour rejects. If
    // product 1 asks to reject the next one and product 2 is marked noReject, the request stays
    // pending for product 3.
    const bool hold = !image->noReject && holdingEnabled_;
    bool rejectNext = false;
    int32_t nextBank = -1;
    {
        plat::CriticalSectionLock requests(requestLock_);
        noHoldForImage_ = !hold;
        if (users && hold && rejectNextPending_) {
            rejectNext = true;
            nextBank = rejectNextBank_;
            // Cleared before the graph runs, so that a request this image makes is kept for its
            // own successor.
            rejectNextPending_ = false;
            rejectNextBank_ = -1;
        }
    }
    if (rejectNext) {
        AddInfos(image, nextBank);
        TraceFormat("NOTE: Pipe: rejecting next product on bank %d.", nextBank);
    }

    plat::GetLocalTime(image->processingTime);
    std::memcpy(image->setupName, setupName_, sizeof image->setupName);

    if (testEjectionRequested_) {
        // One request ejects one image, the next to enter.
        testEjectionRequested_ = false;
        AddInfos(image, 0);
        image->testImage = true;
        image->pipeReject = true;
    }

    RunImageStage(image);

    if (users) {
        bool rejectPrevious = false;
        int32_t previousBank = -1;
        {
            // Collected after the image stage ran, because its nodes may have made the request for
            // the product before this one. It is cleared even when no image is held, so it cannot
            // hit a later product.
            plat::CriticalSectionLock requests(requestLock_);
            rejectPrevious = rejectPreviousPending_;
            previousBank = rejectPreviousBank_;
            rejectPreviousPending_ = false;
            rejectPreviousBank_ = -1;
        }
        if (hold && rejectPrevious && heldImage_) {
            AddInfos(heldImage_, previousBank);
            TraceFormat("NOTE: Pipe: rejecting previous product on bank %d.", previousBank);
        }
    }

    // There is room for one held image, so the older one has to leave before the new one can be
    // stored. This also keeps them in order.
    if (heldImage_ && hold) FlushHeld();

    // The user count is read again, since StartTimer can change it without lock_ while the image
    // stage runs. An image that is already rejected goes straight on.
    if (holdUsers_.load() > 0 && hold && !image->rejected) {
        // Keeps the image alive after the caller is done with it; FlushHeld or the destructor
        // gives the reference back.
        image->AddRef();
        heldImage_ = image;
        holdStart_ = CounterNow();
        return false;
    }
    HandToLaterStages(image, outputs);
    return true;
}

ImageInfo* Pipe::GetHeldImage() const {
    plat::CriticalSectionLock lock(lock_);
    // No reference is added for the caller. The pointer is good only as long as the image stays
    // held, and a timer tick can end that.
    return heldImage_;
}

void Pipe::FlushHeld() {
    // Enter, OnHoldTimer and ResetProcessors call this with lock_ already held, so the lock must
    // let the same thread in again.
    plat::CriticalSectionLock lock(lock_);
    ImageInfo* held = heldImage_;
    if (!held) return;
    heldImage_ = nullptr;
    // A held image goes out with its outputs, whatever value Enter was given for them.
    HandToLaterStages(held, true);
    held->Release();
}

StageHandOff* Pipe::LaterStages() const {
    StageHandOff* handOff = lane_ ? lane_->GetStageHandOff() : nullptr;
    // A hand-off that is not running counts as none; the stages then run in the calling thread.
    return handOff && handOff->IsRunning() ? handOff : nullptr;
}

void Pipe::HandToLaterStages(ImageInfo* image, bool outputs) {
    if (StageHandOff* handOff = LaterStages())
        handOff->HandOver(this, image, outputs);
    else
        RunLaterStages(image, outputs);
}

void Pipe::RunLaterStages(ImageInfo* image, bool outputs) {
    Process(image);
    if (outputs && lane_) lane_->RunOutputs(image);
}

void Pipe::WaitForLaterStages() {
    if (StageHandOff* handOff = LaterStages()) handOff->WaitIdle();
}

void Pipe::RunTimed(Processor* stage, ImageInfo* image, double& totalMs) {
    if (!showTimes_) {
        stage->Process(image);
        return;
    }
    // totalMs grows only on this path; with showTimes_ off it keeps its value.
    int64_t start = CounterNow();
    stage->Process(image);
    double ms = CounterMs(start, CounterNow(), counterFrequency_);
    totalMs += ms;
    TraceFormat("Runtime Tp %d %S: %.3fms", image->runningNumber, stage->GetName().c_str(), ms);
}

void Pipe::Process(ImageInfo* image) {
    // Takes stageLock_ and not lock_, so the hand-off can finish one image while the next is in
    // the image stage. Rebuild and ResetProcessors also wait for the hand-off while they hold
    // lock_; needing it here would block both sides.
    plat::CriticalSectionLock stages(stageLock_);
    double totalMs = 0.0;
    for (Processor* stage : stages_) {
        // The image stage already ran in Enter, so the total traced below does not include it.
        if (stage != imageStage_) RunTimed(stage, image, totalMs);
    }
    if (showTimes_)
        TraceFormat("Runtime Tp %d %S: %.3fms", image->runningNumber, productName_.c_str(),
                    totalMs);
    // The events follow the stages, so a woken thread finds the image fully processed.
    if (image->rejected) rejectEvent_.Set();
    imageEvent_.Set();
}

void Pipe::RunImageStage(ImageInfo* image) {
    plat::CriticalSectionLock lock(lock_);
    if (!imageStage_ || image->notInspected) {
        // Without its image stage, or queued past the lane's limit, nothing inspected the
        // product: it must not pass.
        AddFailSafeReject(image);
        return;
    }
    double totalMs = 0.0;
    RunTimed(imageStage_, image, totalMs);
}

void Pipe::AddInfos(ImageInfo* image, int32_t bank) {
    // Only the entering thread gets here, never while the graph runs: holding the request
    // lock over the mark keeps nodes out of it for no time worth copying the text.
    plat::CriticalSectionLock requests(requestLock_);
    AddInfos(image, bank, markOperatorIndex_, markOperatorId_, markText_);
}

void Pipe::AddFailSafeReject(ImageInfo* image) {
    static const std::wstring text = L"Not inspected";
    // Bank 0, with -1 for both operator values because no operator caused this reject.
    AddInfos(image, 0, -1, -1, text);
}

void Pipe::AddInfos(ImageInfo* image, int32_t bank, int32_t operatorIndex, int32_t operatorId,
                    const std::wstring& text) {
    AddRejectWithMark(core_ ? core_->GetResourceServer() : nullptr, image, image->GetImage(0), bank,
                      operatorIndex, operatorId, text, "Pipe");
}

// ---- neighbour rejects and the hold timer ----------------------------------------------

void Pipe::RequestRejectPrevious(int32_t bank, int32_t operatorIndex, int32_t operatorId,
                                 const std::wstring& reason) {
    RememberRequest(rejectPreviousPending_, rejectPreviousBank_, bank, operatorIndex, operatorId,
                    reason);
}

void Pipe::RequestRejectNext(int32_t bank, int32_t operatorIndex, int32_t operatorId,
                             const std::wstring& reason) {
    RememberRequest(rejectNextPending_, rejectNextBank_, bank, operatorIndex, operatorId, reason);
}

void Pipe::RememberRequest(bool& pending, int32_t& pendingBank, int32_t bank, int32_t operatorIndex,
                           int32_t operatorId, const std::wstring& reason) {
    plat::CriticalSectionLock requests(requestLock_);
    // Enter sets this flag before the graph runs, so requests made for an image outside the
    // neighbour rejects are dropped here.
    if (noHoldForImage_) return;
    pending = true;
    // A later request replaces one not yet collected: bank 1 followed by bank 2 leaves bank 2.
    pendingBank = bank;
    markOperatorIndex_ = operatorIndex;
    markOperatorId_ = operatorId;
    markText_ = reason;
}

void Pipe::StartTimer(bool use) {
    plat::CriticalSectionLock timerLock(timerLock_);
    // Counted even when holding is disabled, though the timer then stays off. With two users the
    // timer starts at the first, runs on when one leaves and stops when the second does.
    holdUsers_ += use ? 1 : -1;
    if (!holdingEnabled_) return;
    if (!timerRunning_ && holdUsers_.load() > 0)
        StartHoldTimer();
    else if (timerRunning_ && holdUsers_.load() <= 0)
        StopHoldTimer();
}

void Pipe::StartHoldTimer() {
    try {
        if (!holdTimer_) holdTimer_ = std::make_unique<plat::Timer>();
        holdTimer_->Start(kHoldTimerMs, kHoldTimerMs, [this] { OnHoldTimer(); });
        // Set only after a successful start. After a failure it stays false, and the next
        // StartTimer call that leaves a user tries again.
        timerRunning_ = true;
    } catch (const std::system_error& e) {
        TraceFormat("ERROR: Pipe: Could not start timer! (%d)", e.code().value());
    } catch (const std::bad_alloc&) { TraceFormat("ERROR: Pipe: Could not start timer! (%d)", 8); }
}

void Pipe::StopHoldTimer() {
    // Synchronous: no tick runs after this returns. A tick only tries the pipe lock, so a
    // caller that holds it cannot deadlock here.
    if (holdTimer_) holdTimer_->Stop();
    timerRunning_ = false;
}

double Pipe::HoldDeadlineMs(int32_t minDistance, double lineTimeUs) {
    // This value stands for no distance at all. The deadline of 0 lets the next tick release the
    // image.
    if (minDistance == INT32_MAX) return 0.0;
    // Microseconds to milliseconds per line: a distance of 400 at 500 us gives 400 * 0.5 = 200 ms.
    // With a line time of 0 the factor becomes 1 and the result is 400 ms.
    double factor = lineTimeUs / 1000.0;
    if (factor == 0.0) factor = 1.0;
    return static_cast<double>(minDistance) * factor;
}

double Pipe::HoldDeadlineMs() const {
    auto* distance = dynamic_cast<RejectDistanceIfc*>(rejectStage_);
    // No reject stage, or one without banks, has no deadline: the held product would wait
    // for the next one however long that takes, so the next tick releases it.
    if (!distance) return 0.0;
    return HoldDeadlineMs(distance->GetMinDistance(), LineTimeUs());
}

void Pipe::OnHoldTimer() {
    // Only try the lock: a thread that stops the timer while it holds the pipe lock waits
    // for this tick to end. A busy pipe leaves the release to the next tick.
    if (!lock_.TryEnter()) return;
    if (heldImage_) {
        double elapsed = CounterMs(holdStart_, CounterNow(), counterFrequency_);
        // Checked once per tick, so an image with a deadline of 250 ms leaves at the first tick
        // from then on, up to about 100 ms later, or more if the pipe is busy.
        if (elapsed >= HoldDeadlineMs()) FlushHeld();
    }
    lock_.Leave();
}

// ---- control --------------------------------------------------------------------------

void Pipe::RequestReset() {
    plat::CriticalSectionLock reset(resetLock_);
    // Event and flag change under one lock, so a thread that waits for the event blocks until
    // ResetProcessors has dealt with the request.
    resetEvent_.Reset();
    resetPending_ = true;
}

void Pipe::ResetProcessors() {
    plat::CriticalSectionLock lock(lock_);
    // The held image, and below it those already handed over, pass through the stages before the
    // reset, so they still count towards the old state.
    if (heldImage_) FlushHeld();
    WaitForLaterStages();
    {
        // Taken before the stages reset: a request that comes while they do stays pending
        // for the next reset, as it would have waited for the lock before.
        plat::CriticalSectionLock reset(resetLock_);
        resetPending_ = false;
    }
    {
        plat::CriticalSectionLock stages(stageLock_);
        for (Processor* stage : stages_) stage->Reset();
    }
    plat::CriticalSectionLock reset(resetLock_);
    // If a new request came while the stages were resetting, the event stays unset and its waiter
    // is woken by the next reset.
    if (!resetPending_) resetEvent_.Set();
    imageEvent_.Set();
}

void Pipe::ClearRejectNext() {
    // With lock_ held, no image is halfway through Enter while the request is withdrawn. A pending
    // request for the previous product is left alone.
    plat::CriticalSectionLock lock(lock_);
    plat::CriticalSectionLock requests(requestLock_);
    rejectNextPending_ = false;
    rejectNextBank_ = -1;
}

bool Pipe::IsRejectNextPending() const {
    // Does without lock_, so the question is answered while an image is being processed.
    plat::CriticalSectionLock requests(requestLock_);
    return rejectNextPending_;
}

void Pipe::SetSetupName(const char* name) {
    plat::CriticalSectionLock lock(lock_);
    // Clearing the array and copying one character less than its size keeps the text terminated;
    // longer names are cut and a null name leaves it empty.
    std::memset(setupName_, 0, sizeof setupName_);
    if (name) std::strncpy(setupName_, name, sizeof setupName_ - 1);
}

void Pipe::RequestTestEjection() {
    plat::CriticalSectionLock lock(lock_);
    // Takes effect on the next image that enters. Repeated requests before that still eject one
    // product, and CancelTestEjection can withdraw them until then.
    testEjectionRequested_ = true;
}

void Pipe::CancelTestEjection() {
    plat::CriticalSectionLock lock(lock_);
    testEjectionRequested_ = false;
}

void Pipe::ReprocessLatest() {
    // Does nothing when the pipe has no gui stage.
    if (GuiIfc* gui = GetGuiProcessor()) gui->ReprocessLatest();
}

void Pipe::SetImageMode(int32_t mode) { g_imageMode = mode; }
int32_t Pipe::GetImageMode() { return g_imageMode.load(); }
