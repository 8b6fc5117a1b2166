/*
 * Keeps the statistics of one pipe's production and steps its batches. DoProcess counts an image,
 * adds its results to one Statistic per value id and lets StepBatch decide whether a batch or
 * partition is full, which pulses outputs and, for a batch, requests a pipe reset. The batch comes
 * from the product's settings or from the machine's queue. EndRun closes the batch, queues the
 * totals for the database, keeps them as the last run and clears the counters; the destructor runs
 * it too. Getters copy under statisticsLock_, and where the machine's batch lock is needed as
 * well, it is taken second.
 */
#include "tessaro/stages/StatisticProcessor.h"

#include <algorithm>
#include <set>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "platform/text/Text.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/reject/BatchQueueManager.h"
#include "tessaro/stages/DatabaseProcessor.h"

namespace {

constexpr wchar_t kGui[] = L"GuiSettings";

// Opens the file for this one read and releases it again. The result is -1 for an empty path, a
// file that does not open or a missing key.
int32_t ReadUniqueId(const std::wstring& path, const wchar_t* section) {
    if (path.empty()) return -1;
    IniManager* manager = GetIniManager();
    IniFile* file = manager ? manager->OpenFile(path) : nullptr;
    if (!file) return -1;
    const int32_t id = file->ReadInt(section, L"UniqueID", -1);
    manager->ReleaseFile(path);
    return id;
}

// The board's configurable input signals 4 to 10, chosen as 1 to 7.
bool InputSignalActive(IOBTavo* board, int32_t choice) {
    if (!board) return false;
    switch (choice) {
    case 1: return board->GetInputSignal4() != 0;
    case 2: return board->GetInputSignal5() != 0;
    case 3: return board->GetInputSignal6() != 0;
    case 4: return board->GetInputSignal7() != 0;
    case 5: return board->GetInputSignal8() != 0;
    case 6: return board->GetInputSignal9() != 0;
    case 7: return board->GetInputSignal10() != 0;
    // Choices outside 1 to 7 read as inactive, and so does a missing board. FireBatchSignals then
    // keeps to its first delay and dwell pair.
    default: return false;
    }
}

// The machine's batch lock, when there is a machine.
class BatchLock {
public:
    // Without a machine the pointer stays null and both ends of the scope do nothing, so callers
    // write the same code either way and test only the manager.
    explicit BatchLock(Machine* machine)
        : lock_(machine ? &machine->GetBatchQueueLock() : nullptr) {
        if (lock_) lock_->Enter();
    }
    ~BatchLock() {
        if (lock_) lock_->Leave();
    }
    BatchLock(const BatchLock&) = delete;
    BatchLock& operator=(const BatchLock&) = delete;

private:
    // Not owned: the machine must outlive the scope.
    plat::CriticalSection* lock_;
};

BatchQueueManager* ManagerOf(Machine* machine) {
    return machine ? machine->GetBatchQueueManager() : nullptr;
}

}  // namespace

StatisticProcessor::StatisticProcessor(const std::wstring& folder,
                                       const std::wstring& settingsFileName,
                                       const std::wstring& machineFilePath, PipeCoreIfc* core,
                                       Pipe* pipe)
    : Processor(folder, core), pipe_(pipe), machinePath_(machineFilePath) {
    name_ = L"StatisticProcessor";
    runStatistic_.Update(nullptr);
    StatisticSnapshot::Reset(currentBatch_);
    StatisticSnapshot::Reset(lastBatch_);
    // Has to be set before ReadBatchNumber, which compares the day of the stored batch with it.
    plat::GetLocalTime(batchStart_);
    database_ = DatabaseProcessor::Acquire();
    IniManager* manager = GetIniManager();
    productPath_ = folder_ + settingsFileName;
    if (manager) {
        productFile_ = manager->OpenFile(productPath_, this);
        if (!machinePath_.empty()) machineFile_ = manager->OpenFile(machinePath_, this);
    }
    // Gives each value the graph describes now a statistic from the start, so the getters know its
    // key before the first image. DoProcess follows later changes of the graph.
    Descriptions descriptions;
    CollectDescriptions(descriptions);
    for (const auto& [key, description] : descriptions) {
        auto statistic = std::make_unique<Statistic>();
        statistic->Update(description);
        valueStatistics_[key] = std::move(statistic);
    }
    ReadIds();
    ReadBatchNumber();
    ReadBatchSettings();
    ReadDatabaseConnection();
}

StatisticProcessor::~StatisticProcessor() {
    if (productFile_) {
        // Saved without notification: the pipe that observes the file is going away.
        FILETIME start{};
        plat::SystemTimeToFileTime(batchStart_, start);
        // Must come before EndRun, whose NewBatch moves the number and the start time on. The next
        // ReadBatchNumber adds one by itself: a run closed as batch 7 stores 7, and the following
        // one on the same day reads it and becomes 8.
        productFile_->WriteInt(kGui, L"BatchNumber", batchNumber_);
        productFile_->WriteUInt(kGui, L"BatchTimeLo", start.dwLowDateTime);
        productFile_->WriteUInt(kGui, L"BatchTimeHi", start.dwHighDateTime);
        productFile_->WriteFile(false, this);
    }
    if (IniManager* manager = GetIniManager()) {
        if (productFile_) manager->ReleaseFile(productPath_, this);
        if (machineFile_) manager->ReleaseFile(machinePath_, this);
    }
    // Needs database_, since it may still queue the last batch, so it has to precede the Release
    // below. The files are no longer needed: their settings were copied into members.
    EndRun();
    DatabaseProcessor::Release();
}

void StatisticProcessor::CollectDescriptions(Descriptions& out) const {
    out.clear();
    ImageProcessor* graph = pipe_ ? pipe_->GetImageProcessor() : nullptr;
    if (!graph) return;
    for (int32_t i = 0; i < graph->GetOperatorCount(); ++i) {
        const Operator* op = graph->GetOperator(i);
        if (!op) continue;
        for (const OperatorNodeIfc* node : op->GetNodes())
            for (PhysicalValueDescription* d : node->GetValueDescriptions())
                out.emplace_back(d->GetUniqueID(), d);
    }
    // One description per key (a node shared by two operators counts once).
    // (std::sort: a stable sort would take a buffer from the heap per image.)
    std::sort(out.begin(), out.end());
    // The pairs are sorted by key and then by pointer, so equal keys are neighbours and one of
    // them survives. The sorted order must stay, because FindDescription searches by halves.
    out.erase(std::unique(out.begin(), out.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              out.end());
}

// Binary search, valid only on a list sorted as CollectDescriptions leaves it. lower_bound stops
// at the first key not below the wanted one: with keys 3, 7 and 9 a search for 5 stops at 7, the
// keys differ and the result is null.
PhysicalValueDescription* StatisticProcessor::FindDescription(const Descriptions& all,
                                                              int32_t key) {
    const auto it = std::lower_bound(all.begin(), all.end(), key,
                                     [](const auto& entry, int32_t k) { return entry.first < k; });
    return it != all.end() && it->first == key ? it->second : nullptr;
}

void StatisticProcessor::ReadIds() {
    PipeLaneIfc* lane = pipe_ ? pipe_->GetLane() : nullptr;
    laneId_ = lane ? ReadUniqueId(lane->GetLaneFilePath(), L"Lane") : -1;
    setupId_ = lane ? ReadUniqueId(lane->GetSetupFilePath(), L"Setup") : -1;
    productId_ = productFile_ ? productFile_->ReadInt(L"Product", L"UniqueID", -1) : -1;
}

void StatisticProcessor::ReadBatchNumber() {
    if (!productFile_) return;
    const int32_t next = productFile_->ReadInt(kGui, L"BatchNumber", -1) + 1;
    // If either half of the start time is missing, the stored number is taken as today's. A time
    // that cannot be converted counts as another day.
    bool sameDay = true;
    if (productFile_->GetKeyIndex(kGui, L"BatchTimeLo") >= 0 &&
        productFile_->GetKeyIndex(kGui, L"BatchTimeHi") >= 0) {
        const FILETIME stored{productFile_->ReadUInt(kGui, L"BatchTimeLo", 0),
                              productFile_->ReadUInt(kGui, L"BatchTimeHi", 0)};
        SYSTEMTIME day{};
        sameDay = plat::FileTimeToSystemTime(stored, day) && IsSameDay(day, batchStart_);
    }
    // A stored 7 gives 8 on the same day and 1 on any other. With neither number nor time stored,
    // the default of -1 makes the first number 0.
    batchNumber_ = next >= 0 && sameDay ? next : 1;
}

void StatisticProcessor::ReadBatchSettings() {
    if (!productFile_) return;
    const IniFile& f = *productFile_;
    const double size = f.ReadDouble(kGui, L"BatchSize", 0.0);
    // No event goes out while the old size is -1.0 or when the size is unchanged, so rereading the
    // file for some other key stays silent.
    if (batch_.batchSize != -1.0 && size != batch_.batchSize) {
        if (TraceFeed* feed = TraceFeed::GetInstance()) {
            uint32_t uuid[4];
            DatabaseProcessor::MachineUuid().ToWords(uuid);
            feed->SendEvent(27,
                            plat::FormatWString(L"Batch size changed from %.3f to %.3f",
                                                batch_.batchSize, size),
                            uuid, laneId_, setupId_, productId_, 0, size);
        }
    }
    batch_.batchSize = size;
    batch_.partitionSize = f.ReadDouble(kGui, L"PartitionSize", 0.0);
    batch_.batchValueKey = f.ReadInt(kGui, L"BatchPVKey", -4);
    batch_.partitionOutput = f.ReadInt(kGui, L"IOBSignal", 0);
    batch_.dwell1 = f.ReadInt(kGui, L"Dwell1", -1);
    batch_.delay1 = f.ReadInt(kGui, L"Delay1", -1);
    // If either key is missing, both values are replaced from the keys Dwell and Delay, scaled by
    // 1000: Dwell 2 becomes 2000. A Dwell1 without a Delay1 is therefore ignored.
    if (batch_.dwell1 == -1 || batch_.delay1 == -1) {
        batch_.dwell1 = f.ReadInt(kGui, L"Dwell", 1) * 1000;
        batch_.delay1 = f.ReadInt(kGui, L"Delay", 1) * 1000;
    }
    batch_.dwell2 = f.ReadInt(kGui, L"Dwell2", 1000);
    batch_.delay2 = f.ReadInt(kGui, L"Delay2", 1000);
    batch_.diverterInput = f.ReadInt(kGui, L"DiverterInputSignal", 0);
    batch_.signalOnManualReset = f.ReadInt(kGui, L"IOBSignalOnManualReset", 0);
    batch_.batchOutput = f.ReadInt(kGui, L"BatchSignal", 0);
    batch_.batchDwell = f.ReadInt(kGui, L"BatchDwell", 1000);
    batch_.batchDelay = f.ReadInt(kGui, L"BatchDelay", 1000);
    batch_.partitionOnBatchEnd = f.ReadBool(kGui, L"PartitionSignalOnBatchEnd", true) ? 1 : 0;
    const int32_t mode = f.ReadInt(kGui, L"BatchMode", 1);
    // The batch in progress is shared with DoProcess, which changes it under this same lock.
    plat::CriticalSectionLock hold(statisticsLock_);
    // A queue batch that is running when the mode changes to 1 is not dropped. It keeps its
    // amounts, is marked as switched and gets source 1, which stands for a batch run by the
    // product's own settings.
    if (mode == 1 && batch_.batchMode != 1 && currentBatch_.mode == 2) {
        currentBatch_.switched = 1;
        currentBatch_.source = 1;
    }
    Machine* machine = BatchMachine();
    BatchLock batchLock(machine);
    // Mode 2 is the only one in which StepBatch takes batches from the manager's queue.
    if (BatchQueueManager* manager = ManagerOf(machine)) manager->SetBlendModeOff(mode != 2);
    batch_.batchMode = mode;
}

void StatisticProcessor::ReadDatabaseConnection() {
    // Stays false without a machine file or key. The flag gates each hand-over to the database, in
    // DoProcess as well as in EndRun.
    databaseConnection_ =
            machineFile_ && machineFile_->ReadInt(L"Database", L"DatabaseConnection", 0) != 0;
}

void StatisticProcessor::OnIniFileChanged(IniFile* file, void* writer) {
    // Changes this object wrote itself are skipped. Reading them back would raise the batch
    // number, since ReadBatchNumber adds one to what it finds.
    if (file && file == productFile_ && writer != this) {
        ReadBatchNumber();
        ReadBatchSettings();
    }
    if (file && file == machineFile_) ReadDatabaseConnection();
}

// Every negative key stands for the run statistic. The caller must hold statisticsLock_ for as
// long as it uses the pointer, because DoProcess erases statistics whose value has left the graph.
const Statistic* StatisticProcessor::Find(int32_t key) const {
    if (key < 0) return &runStatistic_;
    const auto it = valueStatistics_.find(key);
    return it == valueStatistics_.end() ? nullptr : it->second.get();
}

bool StatisticProcessor::GetStatistic(int32_t key, StatisticInfo& info) {
    plat::CriticalSectionLock hold(statisticsLock_);
    const Statistic* s = Find(key);
    if (s) info = s->GetInfo();
    return s != nullptr;
}

bool StatisticProcessor::GetTimeline(int32_t key, Timeline& timeline) {
    plat::CriticalSectionLock hold(statisticsLock_);
    const Statistic* s = Find(key);
    if (s) timeline = s->GetTimeline();
    return s != nullptr;
}

bool StatisticProcessor::GetHistogram(int32_t key, Histogramm& histogram) {
    plat::CriticalSectionLock hold(statisticsLock_);
    // Negative keys, which Find would turn into the run statistic, are refused: only the value
    // statistics hand out a histogram.
    const Statistic* s = key < 0 ? nullptr : Find(key);
    if (s) histogram = s->GetHistogramm();
    return s != nullptr;
}

bool StatisticProcessor::GetRejectReport(RejectReport& report) {
    plat::CriticalSectionLock hold(statisticsLock_);
    report = runStatistic_.GetRejectReport();
    return true;
}

// The entries are new copies that the caller has to delete. Clearing the list frees none of its
// old entries, so the caller must have done that before passing it in again. The run statistic
// comes first.
void StatisticProcessor::GetAllStatistics(std::vector<StatisticInfo*>& list) {
    plat::CriticalSectionLock hold(statisticsLock_);
    list.clear();
    list.push_back(new StatisticInfo(runStatistic_.GetInfo()));
    for (const auto& [key, s] : valueStatistics_) list.push_back(new StatisticInfo(s->GetInfo()));
}

void StatisticProcessor::GetLastRunStatistics(std::vector<StatisticInfo*>& list) {
    plat::CriticalSectionLock hold(statisticsLock_);
    list.clear();
    for (const Statistic& s : lastRun_) list.push_back(new StatisticInfo(s.GetInfo()));
}

void StatisticProcessor::GetLastRunCopies(std::vector<Statistic>& list) {
    plat::CriticalSectionLock hold(statisticsLock_);
    list = lastRun_;
}

bool StatisticProcessor::GetLastRunStatistic(int32_t key, StatisticInfo& info) {
    plat::CriticalSectionLock hold(statisticsLock_);
    bool found = false;
    // The loop does not stop at a match: if several entries shared the id, the last would win.
    // Without a match info is left as it was.
    for (const Statistic& s : lastRun_) {
        if (s.GetInfo().valueId != key) continue;
        info = s.GetInfo();
        found = true;
    }
    return found;
}

// EndRun calls this with statisticsLock_ already held, so the lock must allow the same thread to
// enter twice. It must also run before the counters and statistics are reset, as it copies them.
void StatisticProcessor::SaveLastRun() {
    plat::CriticalSectionLock hold(statisticsLock_);
    lastImageCount_ = imageCount_;
    lastGoodCount_ = goodCount_;
    lastRejectCount_ = rejectCount_;
    lastRun_.clear();
    lastRun_.push_back(runStatistic_);
    for (const auto& [key, s] : valueStatistics_) lastRun_.push_back(*s);
}

void StatisticProcessor::GetBatchState(BatchSettings& settings) {
    plat::CriticalSectionLock hold(statisticsLock_);
    // The settings copy supplies the limits and outputs. The live amounts are kept in
    // currentBatch_ and are filled in afterwards.
    settings = batch_;
    settings.progress = currentBatch_.processedWeight;
    settings.partitionAmount = currentBatch_.partitionAccumulator;
}

void StatisticProcessor::GetLastBatchState(BatchSettings& settings) {
    plat::CriticalSectionLock hold(statisticsLock_);
    settings = batch_;
    settings.progress = lastBatch_.processedWeight;
    settings.partitionAmount = lastBatch_.partitionAccumulator;
}

void StatisticProcessor::GetCurrentBatch(BlendBatch& batch) {
    plat::CriticalSectionLock hold(statisticsLock_);
    StatisticSnapshot::Assign(batch, currentBatch_);
}

void StatisticProcessor::GetLastBatch(BlendBatch& batch) {
    plat::CriticalSectionLock hold(statisticsLock_);
    StatisticSnapshot::Assign(batch, lastBatch_);
}

// Adds to the set without clearing it, so keys the caller already has stay in.
void StatisticProcessor::GetDisplayedKeys(std::set<int32_t>& keys) {
    plat::CriticalSectionLock hold(statisticsLock_);
    for (const auto& [key, s] : valueStatistics_)
        if (s->GetInfo().showOnXRayImage || s->GetInfo().show2ndValueOnXRayImage) keys.insert(key);
}

void StatisticProcessor::SetChargeNumber(const std::wstring& text) {
    plat::CriticalSectionLock hold(statisticsLock_);
    chargeNumber_ = text;
}

std::wstring StatisticProcessor::GetChargeNumber() {
    plat::CriticalSectionLock hold(statisticsLock_);
    return chargeNumber_;
}

void StatisticProcessor::NewBatch() {
    SYSTEMTIME now;
    plat::GetLocalTime(now);
    // Numbers count within one day: batch 7 is followed by 8, or by 1 if the day has changed. The
    // comparison needs the old start time, so batchStart_ is replaced only afterwards.
    batchNumber_ = IsSameDay(now, batchStart_) ? batchNumber_ + 1 : 1;
    batchStart_ = now;
}

void StatisticProcessor::EndRun() {
    plat::CriticalSectionLock hold(statisticsLock_);
    SYSTEMTIME now;
    plat::GetLocalTime(now);
    // Comes first because it reports the amounts processed so far and then resets the current
    // batch.
    EndBatch(now);
    // Queued before the resets below and before NewBatch, so the record carries the finished run's
    // values, number and start time. A run without images is neither stored nor saved, which
    // leaves the previous last run in place. The charge number is not cleared and carries over.
    if (imageCount_ > 0 && databaseConnection_) {
        std::vector<StatisticInfo> infos;
        infos.reserve(valueStatistics_.size());
        for (const auto& [key, s] : valueStatistics_) infos.push_back(s->GetInfo());
        DatabaseProcessor::QueueBatch(database_, laneId_, setupId_, productId_, std::move(infos),
                                      batchNumber_, batchStart_, chargeNumber_);
    }
    if (imageCount_ > 0) SaveLastRun();
    imageCount_ = goodCount_ = rejectCount_ = 0;
    runStatistic_.Reset();
    batch_.progress = 0.0;
    NewBatch();
    for (auto& [key, s] : valueStatistics_) s->Reset();
}

void StatisticProcessor::DoProcess(ImageInfo* image) {
    if (!image) return;
    SYSTEMTIME now;
    plat::GetLocalTime(now);
    TraceFeed* feed = TraceFeed::GetInstance();
    const bool feedRuns = feed && feed->Running();
    // A validation image queued here leaves the method uncounted. When the feed or the database
    // connection is off, it goes on to the tests below.
    if (image->validation && feedRuns && databaseConnection_) {
        DatabaseProcessor::QueueValidationImage(database_, laneId_, setupId_, productId_, image);
        return;
    }
    // Neither kind may move the counters or fill a batch.
    if (image->reprocessedCopy || image->testImage) return;

    // An image with boneInProduct set counts as good in the statistics and the batch even if it
    // was rejected. The storage filter further down looks at the plain rejected flag instead.
    const bool rejected = image->rejected.load() && !image->boneInProduct;
    const int32_t bank = image->FindContainerOfKind3();
    reasons_ = image->GetRejectReasons();
    // Gathered anew for each image, so that values that entered or left the graph since the last
    // one are noticed by the two loops below.
    CollectDescriptions(descriptions_);
    {
        // Every change of the statistics under the lock: a GUI copy is never torn.
        plat::CriticalSectionLock hold(statisticsLock_);
        ++imageCount_;
        runStatistic_.AddValue(0.0, 0.0, rejected, bank, now, &reasons_);
        if (rejected)
            ++rejectCount_;
        else
            ++goodCount_;
        // Drops statistics whose description is gone and refreshes the others. erase already
        // returns the next entry, so the iterator is advanced only in the other branch.
        for (auto it = valueStatistics_.begin(); it != valueStatistics_.end();) {
            PhysicalValueDescription* d = FindDescription(descriptions_, it->first);
            if (!d) {
                it = valueStatistics_.erase(it);
            } else {
                it->second->Update(d);
                ++it;
            }
        }
        // Keys -3 to -1 make the batch count images instead of adding up a measured value. The
        // count is assigned, not added: with key -2 and 40 good images so far, processedWeight is
        // 40. Other keys are left to AddBatchValue.
        switch (batch_.batchValueKey) {
        case -3: currentBatch_.processedWeight = imageCount_; break;
        case -2: currentBatch_.processedWeight = goodCount_; break;
        case -1: currentBatch_.processedWeight = rejectCount_; break;
        default: break;
        }
        for (ResultInfo* result : image->GetResultInfos()) {
            if (!result) continue;
            PhysicalValueDescription* d = FindDescription(descriptions_, result->valueId);
            if (!d) continue;
            std::unique_ptr<Statistic>& s = valueStatistics_[result->valueId];
            // Taken before a missing statistic is made, so it stays null for a value's first
            // result. The lookup above has already inserted an empty slot by then, and it must be
            // filled at once, because other methods use each slot without a null test.
            const Statistic* existing = s.get();
            if (!s) {
                s = std::make_unique<Statistic>();
                s->Update(d);
            }
            s->AddValue(result->value, result->secondValue, rejected, bank, now, nullptr);
            const StatisticInfo& info = s->GetInfo();
            // The image receives the run's figures so far, not its own measurement: a mean of the
            // accepted values, or their sum for page 8. They are read after AddValue, so this
            // result is already included.
            switch (info.setupPage) {
            case 5: image->chemicalLean = info.weightedMeanAccepted; break;
            case 6: image->protein = info.weightedMeanAccepted; break;
            case 7: image->water = info.weightedMeanAccepted; break;
            case 11: image->fat = info.weightedMeanAccepted; break;
            case 8: image->weight = info.sumAccepted; break;
            default: break;
            }
            AddBatchValue(*result, rejected, existing);
        }
        // Stamped before StepBatch, so that the image that fills a batch carries that batch's
        // number and start time.
        image->batchNumber = batchNumber_;
        image->batchStartTime = batchStart_;
        StepBatch(image, now);
    }

    // Setting 0 admits every image, 1 those not rejected and 2 the rejected ones; any other value
    // admits none.
    const int storeData = DatabaseProcessor::StoreData();
    const bool admitted = storeData == 0 || (storeData == 1 && !image->rejected.load()) ||
                          (storeData == 2 && image->rejected.load());
    // While the feed is not running, only images with a productCount of 1 are queued.
    if ((feedRuns || image->productCount == 1) && databaseConnection_ && admitted)
        DatabaseProcessor::QueueObject(database_, laneId_, setupId_, productId_, image);

    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    if (!pools) return;
    // Taken a second time because the database calls above run without the lock. The image gets
    // copies of its own, so later images do not alter the figures that belong to this one.
    plat::CriticalSectionLock hold(statisticsLock_);
    for (const auto& [key, s] : valueStatistics_) {
        if (key == -1) continue;
        StatisticInfo* snapshot = pools->GetStatisticInfo();
        // If no record is handed out, the value is left off the image and the loop goes on with
        // the next.
        if (!snapshot) continue;
        // Copies only the StatisticValues part; the record's other members are not touched.
        static_cast<StatisticValues&>(*snapshot) = s->GetInfo();
        image->AddStatisticInfo(snapshot);
    }
}

// ---- batch control ---------------------------------------------------------------------

Machine* StatisticProcessor::BatchMachine() { return GetMachine(); }

void StatisticProcessor::AddBatchValue(const ResultInfo& result, bool rejected,
                                       const Statistic* existing) {
    // Rejected amounts never count towards a batch. An accepted 1.2 for the batch's key raises
    // both sums by 1.2, and if an image has several results with that key, each one adds.
    if (result.valueId == batch_.batchValueKey && !rejected) {
        currentBatch_.processedWeight += result.value;
        currentBatch_.partitionAccumulator += result.value;
    }
    // Only a statistic that existed before this image has a mean worth taking.
    if (existing && existing->GetInfo().setupPage == 11)
        currentBatch_.processedFat = existing->GetInfo().weightedMeanAccepted;
}

void StatisticProcessor::StepBatch(ImageInfo* image, const SYSTEMTIME& now) {
    if (batch_.batchMode == 1) {
        currentBatch_.source = 1;
        StepLocalBatch(image, now);
        return;
    }
    // In any mode but 1 and 2 no batch is ever completed here, though the amounts above keep
    // adding up.
    if (batch_.batchMode != 2) return;
    Machine* machine = BatchMachine();
    bool fromQueue = false;
    {
        BatchLock batchLock(machine);
        BatchQueueManager* manager = ManagerOf(machine);
        // Source 0 means that the batch's origin is still open. A queue record makes it 2, while
        // an empty queue makes it 1, and the queue is then not asked again until the source is
        // back at 0.
        if (currentBatch_.source == 0 && manager) {
            BlendBatch next;
            StatisticSnapshot::Reset(next);
            manager->GetNextBatchQueueRecord(next);
            if (next.status != 0) {
                // This image's amount belongs to the batch it starts.
                next.processedWeight = currentBatch_.processedWeight;
                next.processedFat = currentBatch_.processedFat;
                next.partitionAccumulator = currentBatch_.partitionAccumulator;
                StatisticSnapshot::Assign(currentBatch_, next);
                currentBatch_.source = 2;
                currentBatch_.datetimeQueued = now;
            } else {
                currentBatch_.source = 1;
            }
        }
        // Decided under the batch lock, but acted on after its release, because both step methods
        // take that lock themselves.
        fromQueue = manager && currentBatch_.source != 1;
    }
    if (fromQueue)
        StepQueueBatch(now);
    else
        StepLocalBatch(image, now);
}

void StatisticProcessor::StepLocalBatch(ImageInfo* image, const SYSTEMTIME& now) {
    BlendBatch& b = currentBatch_;
    // Copied for each image, so a changed size applies to the batch already running.
    b.targetWeight = batch_.batchSize;
    b.batchPartition = batch_.partitionSize;
    // A size of 0 switches batches off. With size 100, an image that lifts the weight from 98.5 to
    // 100.5 ends the batch, and the surplus 0.5 is not carried over. If a partition fills with the
    // same image, only this branch runs.
    if (batch_.batchSize > 0 && b.processedWeight >= batch_.batchSize) {
        image->batchEnd = true;
        StatisticSnapshot::Assign(lastBatch_, b);
        RequestReset();
        // With 0 the pulses come as soon as the batch is full. With 1 they are left to EndBatch.
        if (batch_.signalOnManualReset == 0) FireBatchSignals(false);
        Machine* machine = BatchMachine();
        BatchLock batchLock(machine);
        if (BatchQueueManager* manager = ManagerOf(machine)) {
            lastBatch_.datetimeProcessed = now;
            lastBatch_.resultWeight = lastBatch_.processedWeight;
            lastBatch_.resultFat = lastBatch_.processedFat;
            lastBatch_.status = 4;
            lastBatch_.mode = 1;
            manager->PushOutgoingBatch(lastBatch_);
        }
        StatisticSnapshot::Reset(b);
    } else if (batch_.partitionSize > 0 && b.partitionAccumulator >= batch_.partitionSize) {
        FireBatchSignals(true);
        // Subtracting keeps the surplus: 12.5 with a partition of 10 leaves 2.5 for the next one.
        // At 25 one signal is given and 15 remains, so the next image can give another.
        b.partitionAccumulator -= batch_.partitionSize;  // one partition per image
    }
}

void StatisticProcessor::StepQueueBatch(const SYSTEMTIME& now) {
    BlendBatch& b = currentBatch_;
    const double pw = b.processedWeight;
    const double pf = b.processedFat;
    if (pw > 0) {
        // The fat the batch would have after adding the missing weight as correction material.
        double rcw = b.targetWeight - pw;
        // Example: target weight 100, processed 80 at fat 20, correction fat 30. The missing
        // weight is 20 and the expected fat (30 * 20 + 20 * 80) / 100 = 22. If the correction
        // material is no fatter than the batch, or no weight is missing, nothing is to be added
        // and the result equals what was processed.
        if (rcw > 0 && b.correctionFat > pf && b.targetFat > 0) {
            b.resultWeight = rcw + pw;
            b.resultFat = (b.correctionFat * rcw + pf * pw) / (rcw + pw);
        } else {
            b.resultWeight = pw;
            rcw = 0;
            b.resultFat = pf;
        }
        b.resultCorrectionWeight = rcw;
    }
    const double rcw = b.resultCorrectionWeight;
    // The batch ends early once topping it up would hold the fat at or below the target, with a
    // correction weight above the minimum and not over the maximum. In the example, a target fat
    // of 22.5 and limits of 5 and 25 complete it at weight 80. Otherwise it ends when the
    // processed weight reaches the target.
    const bool complete = (b.targetFat >= b.resultFat && rcw <= b.correctionWeightMax &&
                           rcw > b.correctionWeightMin) ||
                          pw >= b.targetWeight;
    if (complete) {
        StatisticSnapshot::Assign(lastBatch_, b);
        lastBatch_.datetimeProcessed = now;
        // Status 4 marks a batch that was filled; EndBatch reports one that was cut short with 5.
        lastBatch_.status = 4;
        {
            Machine* machine = BatchMachine();
            BatchLock batchLock(machine);
            if (BatchQueueManager* manager = ManagerOf(machine))
                manager->PushOutgoingBatch(lastBatch_);
        }
        StatisticSnapshot::Reset(b);
        RequestReset();
        if (batch_.signalOnManualReset == 0) FireBatchSignals(false);
    } else if (b.batchPartition > 0 && b.partitionAccumulator >= b.batchPartition) {
        // The partition size comes from the batch record here, not from the product's settings.
        // The surplus carries over as in a local batch.
        b.partitionAccumulator -= b.batchPartition;
        FireBatchSignals(true);
    }
}

void StatisticProcessor::EndBatch(const SYSTEMTIME& now) {
    {
        Machine* machine = BatchMachine();
        BatchLock batchLock(machine);
        BatchQueueManager* manager = ManagerOf(machine);
        // A batch that has not been stepped still has source 0 and is not reported. That also
        // prevents a second report when a reset follows a batch that was already pushed and reset.
        if (manager && currentBatch_.source != 0) {
            StatisticSnapshot::Assign(lastBatch_, currentBatch_);
            // No correction material counts for a batch that is cut short, so the forecast from
            // StepQueueBatch is replaced by what was really processed.
            lastBatch_.resultCorrectionWeight = 0;
            lastBatch_.resultWeight = currentBatch_.processedWeight;
            lastBatch_.resultFat = currentBatch_.processedFat;
            lastBatch_.datetimeProcessed = now;
            lastBatch_.status = 5;
            manager->PushOutgoingBatch(lastBatch_);
        }
        StatisticSnapshot::Reset(currentBatch_);
    }
    if (batch_.signalOnManualReset == 1) FireBatchSignals(false);
}

void StatisticProcessor::FireBatchSignals(bool partitionOnly) {
    Machine* machine = BatchMachine();
    if (!machine) return;
    // A batch end pulses the partition output as well, if the setting asks for it. Output 0 means
    // that none is configured.
    if ((partitionOnly || batch_.partitionOnBatchEnd) && batch_.partitionOutput > 0) {
        // While the chosen input is active, the second delay and dwell pair is used. The range
        // test comes first, so without a valid choice the board is not asked.
        const bool diverted = batch_.diverterInput >= 1 && batch_.diverterInput <= 7 &&
                              InputSignalActive(machine->GetIOBTavo(), batch_.diverterInput);
        if (diverted)
            machine->PulseOutputDelayed(batch_.partitionOutput, batch_.delay2, batch_.dwell2);
        else
            machine->PulseOutputDelayed(batch_.partitionOutput, batch_.delay1, batch_.dwell1);
    }
    if (!partitionOnly && batch_.batchOutput > 0)
        machine->PulseOutputDelayed(batch_.batchOutput, batch_.batchDelay, batch_.batchDwell);
}

void StatisticProcessor::RequestReset() {
    PipeLaneIfc* lane = pipe_ ? pipe_->GetLane() : nullptr;
    // The lane, where there is one, is asked to reset the pipe; otherwise the request goes to the
    // pipe directly.
    if (lane)
        lane->ResetPipeByObject(pipe_);
    else if (pipe_)
        pipe_->RequestReset();
}

// Compares calendar days and ignores the time, so a batch begun shortly before midnight belongs to
// another day a few minutes later.
bool StatisticProcessor::IsSameDay(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wDay == b.wDay && a.wDayOfWeek == b.wDayOfWeek && a.wMonth == b.wMonth &&
           a.wYear == b.wYear;
}
