#include "tessaro/stages/DatabaseProcessor.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "imagefile/KQFFile.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"
#include "tessaro/core/imagefiles/ImageRecordFiles.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/pipe/TraceFeed.h"

namespace {

struct Entry {
    int32_t laneId = -1, setupId = -1, productId = -1;
    ImageInfo* image = nullptr;  // one reference
    std::vector<StatisticInfo> statistics;
    int32_t batchNumber = 0;
    SYSTEMTIME batchStart{};
    std::wstring chargeNumber;
    int32_t kind = 0;  // 1: validation image
    int32_t validationNumber = 0;
    std::wstring validationName;
};

// The queue lives as long as the program; its entries outlive a stopped processor.
struct Queue {
    plat::CriticalSection lock;
    std::deque<Entry> entries;
    int refused = 0;  // entries refused since the queue last took one
    ~Queue() {
        for (Entry& e : entries)
            if (e.image) e.image->Release();
    }
};
Queue& TheQueue() {
    static Queue queue;
    return queue;
}

struct Shared {
    std::mutex lock;  // creation, destruction and the user count
    DatabaseProcessor* processor = nullptr;
    int users = 0;
    std::atomic<int> saveImages{0};
    std::atomic<int> storeData{0};
    std::atomic<uint32_t> stateWord{0};
    std::function<uint32_t()> ticks;
    uint32_t idleWaitMs = 10000;
};
Shared& Process() {
    static Shared shared;
    return shared;
}

uint32_t Ticks() {
    Shared& s = Process();
    return s.ticks ? s.ticks() : static_cast<uint32_t>(plat::GetTickCount64());
}

std::atomic<uint32_t>& LastMachineState() {
    static std::atomic<uint32_t> last{Ticks()};
    return last;
}

void OutOfMemory(const char* line) {
    TraceText(line);
    RaiseEvent(EVENT_OUT_OF_MEMORY);
}

// A full queue is logged at its first refusal, and the refused entries are counted once it
// takes one again: lost trace records must not go unnoticed.
bool Enqueue(Entry&& entry, plat::EventObject& data) {
    Queue& q = TheQueue();
    bool taken = false;
    int refused = 0;
    {
        plat::CriticalSectionLock hold(q.lock);
        if (q.entries.size() < DatabaseProcessor::kQueueLimit) {
            q.entries.push_back(std::move(entry));
            taken = true;
            refused = q.refused;
            q.refused = 0;
        } else {
            refused = ++q.refused;
        }
    }
    data.Set();
    if (!taken && refused == 1)
        TraceText("ERROR: DatabaseProcessor: queue full, trace records are dropped!");
    if (taken && refused > 0)
        TraceFormat("DatabaseProcessor: %d trace records dropped while the queue was full",
                    refused);
    return taken;
}

}  // namespace

DatabaseProcessor::DatabaseProcessor() {
    thread_ = std::thread([this] { Run(); });
}

DatabaseProcessor::~DatabaseProcessor() = default;

DatabaseProcessor* DatabaseProcessor::Acquire() {
    Shared& s = Process();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.processor) {
        try {
            s.processor = new DatabaseProcessor;
        } catch (...) {
            OutOfMemory("ERROR: DatabaseBuffer: Out of memory!");
            return nullptr;
        }
    }
    ++s.users;
    return s.processor;
}

void DatabaseProcessor::Release() {
    Shared& s = Process();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.users-- > 1) return;
    if (s.processor) {
        s.processor->Stop();
        delete s.processor;
        s.processor = nullptr;
    }
    s.users = 0;
}

void DatabaseProcessor::Stop() {
    run_ = false;
    stop_.Set();
    if (thread_.joinable()) thread_.join();
    Queue& q = TheQueue();
    std::deque<Entry> left;
    {
        plat::CriticalSectionLock hold(q.lock);
        left.swap(q.entries);
    }
    TraceFormat("DB info list count: %d", static_cast<int>(left.size()));
    for (Entry& e : left)
        if (e.image) e.image->Release();
}

bool DatabaseProcessor::QueueImage(DatabaseProcessor* processor, int32_t laneId, int32_t setupId,
                                   int32_t productId, ImageInfo* image, bool validation) {
    if (!processor || !image) return false;
    image->AddRef();
    Entry e;
    e.laneId = laneId;
    e.setupId = setupId;
    e.productId = productId;
    e.image = image;
    if (validation) {
        e.kind = 1;
        e.validationNumber = image->validationNumber;
        e.validationName = image->validationName;
    }
    if (Enqueue(std::move(e), processor->data_)) return true;
    image->Release();
    return false;
}

bool DatabaseProcessor::QueueObject(DatabaseProcessor* processor, int32_t laneId, int32_t setupId,
                                    int32_t productId, ImageInfo* image) {
    return QueueImage(processor, laneId, setupId, productId, image, false);
}

bool DatabaseProcessor::QueueValidationImage(DatabaseProcessor* processor, int32_t laneId,
                                             int32_t setupId, int32_t productId, ImageInfo* image) {
    return QueueImage(processor, laneId, setupId, productId, image, true);
}

bool DatabaseProcessor::QueueBatch(DatabaseProcessor* processor, int32_t laneId, int32_t setupId,
                                   int32_t productId, std::vector<StatisticInfo> statistics,
                                   int32_t batchNumber, const SYSTEMTIME& batchStart,
                                   const std::wstring& chargeNumber) {
    if (!processor) return false;
    Entry e;
    e.laneId = laneId;
    e.setupId = setupId;
    e.productId = productId;
    e.statistics = std::move(statistics);
    e.batchNumber = batchNumber;
    e.batchStart = batchStart;
    e.chargeNumber = chargeNumber;
    return Enqueue(std::move(e), processor->data_);
}

void DatabaseProcessor::SetSaveImages(int value) { Process().saveImages = value; }
int DatabaseProcessor::SaveImages() { return Process().saveImages; }
void DatabaseProcessor::SetStoreData(int value) { Process().storeData = value; }
int DatabaseProcessor::StoreData() { return Process().storeData; }
void DatabaseProcessor::SetMachineStateWord(uint32_t word) { Process().stateWord = word; }

void DatabaseProcessor::SetMachineUuid(const TraceUuid& uuid) { TraceFeed::SetMachineUuid(uuid); }

TraceUuid DatabaseProcessor::MachineUuid() { return TraceFeed::MachineUuid(); }

void DatabaseProcessor::SetClockForTest(std::function<uint32_t()> ticks, uint32_t idleWaitMs) {
    Shared& s = Process();
    s.ticks = std::move(ticks);
    s.idleWaitMs = idleWaitMs;
    LastMachineState() = Ticks();
}

size_t DatabaseProcessor::QueuedCount() {
    Queue& q = TheQueue();
    plat::CriticalSectionLock hold(q.lock);
    return q.entries.size();
}

trace::BatchStatisticBlock DatabaseProcessor::BatchBlock(const StatisticInfo& s) {
    trace::BatchStatisticBlock b{};
    b.valueId = static_cast<uint32_t>(s.valueId);
    // The statistic's type is its value's setup page.
    const bool averaged =
            s.setupPage == 5 || s.setupPage == 6 || s.setupPage == 7 || s.setupPage == 11;
    b.acceptedMeanOrSum = averaged ? s.weightedMeanAccepted : s.sumAccepted;
    b.acceptedWeight = s.sumSecondAccepted;
    b.rejectedWeight = s.sumSecondRejected;
    b.squaresAll = s.sumSquaresAll;
    b.squaresAccepted = s.sumSquaresAccepted;
    b.squaresRejected = s.sumSquaresRejected;
    b.meanAccepted = s.weightedMeanAccepted;
    b.meanRejected = s.weightedMeanRejected;
    b.deviationAll = s.stdDevAll;
    b.deviationAccepted = s.stdDevAccepted;
    b.deviationRejected = s.stdDevRejected;
    b.giveAway = s.giveaway;
    b.maxAccepted = s.maxAccepted;
    b.maxRejected = s.maxRejected;
    b.minAccepted = s.minAccepted;
    b.minRejected = s.minRejected;
    const StatisticValues::Zone* zones[6] = {&s.zone1, &s.zone2, &s.zone3,
                                             &s.zone4, &s.zone5, &s.zone6};
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 2; ++k) {
            b.bands[i].sums[k] = zones[i]->sum[k];
            b.bands[i].counts[k] = static_cast<uint32_t>(zones[i]->count[k]);
        }
    }
    return b;
}

namespace {

// Builds and sends the record of one queued entry.
class EntryWriter {
public:
    explicit EntryWriter(std::vector<uint8_t>& work) : work_(work) {}

    void Write(Entry& e) {
        TraceFeed* feed = TraceFeed::GetInstance();
        const TraceUuid uuid = DatabaseProcessor::MachineUuid();
        if (!e.image) {
            if (feed) WriteBatch(*feed, uuid, e);
            return;
        }
        ImageInfo& image = *e.image;
        const bool rejected = image.rejected.load();
        int32_t bank = image.FindContainerOfKind3();
        if (bank < 0 && rejected && !image.boneInProduct) bank = -2;

        const uint8_t* file = nullptr;
        uint32_t fileLength = 0;
        if (AttachImage(image, e.kind == 1, rejected)) {
            const std::wstring comment =
                    e.kind == 1 ? ValidationComment(e.validationName, e.validationNumber)
                                : std::wstring(L"Saved to Database");
            fileLength = Serialise(image, comment);
            if (fileLength) file = work_.data();
        }
        std::vector<TraceResult>& results = results_;
        results.clear();
        for (ResultInfo* r : image.GetResultInfos())
            if (r) results.push_back({static_cast<uint32_t>(r->valueId), r->value, r->secondValue});

        FILETIME start{};
        plat::SystemTimeToFileTime(image.batchStartTime, start);
        if (!feed) return;
        if (e.kind == 1) {
            feed->SendValidationImage(uuid, e.laneId, e.setupId, e.productId, e.validationNumber,
                                      image.barcode.c_str(), bank, file, fileLength, results, start,
                                      image.batchNumber, e.validationName.c_str());
            return;
        }
        reasons_.clear();
        std::map<uint32_t, TraceRejectReason> ordered;
        for (const ImageInfo::RejectReason& r : image.GetRejectReasons())
            ordered[static_cast<uint32_t>(r.reasonId)] = {static_cast<uint32_t>(r.reasonId),
                                                          r.missingObjects,
                                                          static_cast<uint32_t>(r.objectCount)};
        for (const auto& [key, reason] : ordered) reasons_.push_back(reason);
        const std::wstring setupName = plat::Utf8ToWide(std::string_view(
                image.setupName, strnlen(image.setupName, sizeof image.setupName)));
        CountMarks(image);
        feed->SendObject(uuid, e.laneId, e.setupId, e.productId, image.productCount,
                         image.barcode.c_str(), bank, image.acquisitionTime, file, fileLength,
                         results, marks_, start, image.batchNumber, reasons_, setupName.c_str());
    }

private:
    // Counted marks of the acquired views, one entry per kind in ascending order.
    void CountMarks(const ImageInfo& image) {
        marks_.clear();
        for (int v = 0; v < 4; ++v) {
            const ImageData* view = image.GetImage(v);
            if (!view) continue;
            for (const DisplayInfo* d : view->GetDisplayInfos()) {
                if (!d || d->groupNumber < 0) continue;
                auto it = marks_.begin();
                while (it != marks_.end() && it->kind < d->kind) ++it;
                if (it != marks_.end() && it->kind == d->kind)
                    ++it->count;
                else
                    marks_.insert(it, {d->kind, 1});
            }
        }
    }

    static bool AttachImage(const ImageInfo& image, bool validation, bool rejected) {
        if (validation) return true;
        switch (DatabaseProcessor::SaveImages()) {
        case 1: return !rejected || image.boneInProduct;
        case 2: return rejected && !image.boneInProduct;
        case 3: return true;
        default: return false;
        }
    }

    static std::wstring ValidationComment(const std::wstring& name, int32_t number) {
        std::wstring text = plat::FormatWString(L"Valid.-Img: %s, %d", name.c_str(), number);
        if (text.size() > 199) text.resize(199);
        return text;
    }

    // The image file's bytes in the work buffer; 0 when none can be made.
    uint32_t Serialise(ImageInfo& image, const std::wstring& comment) {
        KQFFile file;
        const std::wstring container = image.GetContainerText();
        if (!FillKQFFileFromImageInfo(&image, &file, L"", image.productName.c_str(),
                                      container.c_str(), comment.c_str()))
            return 0;
        size_t size = 0;
        if (file.SaveToMemory(nullptr, size) != 0) return 0;
        if (work_.size() < size) {
            try {
                work_.resize(size + 1024);
            } catch (...) {
                std::vector<uint8_t>().swap(work_);
                OutOfMemory("ERROR: DatabaseProcessor: Out of memory!");
                return 0;
            }
        }
        size_t length = work_.size();
        if (file.SaveToMemory(work_.data(), length) != 0) return 0;
        return static_cast<uint32_t>(length);
    }

    static void WriteBatch(TraceFeed& feed, const TraceUuid& uuid, const Entry& e) {
        FILETIME start{};
        plat::SystemTimeToFileTime(e.batchStart, start);
        std::vector<trace::BatchStatisticBlock> blocks;
        blocks.reserve(e.statistics.size());
        for (const StatisticInfo& s : e.statistics)
            blocks.push_back(DatabaseProcessor::BatchBlock(s));
        feed.SendCloseBatch(uuid, e.laneId, e.setupId, e.productId, blocks, e.batchNumber, start,
                            e.chargeNumber.c_str());
    }

    std::vector<uint8_t>& work_;
    std::vector<TraceResult> results_;
    std::vector<TraceMarkCount> marks_;
    std::vector<TraceRejectReason> reasons_;
};

}  // namespace

void DatabaseProcessor::Run() {
    std::vector<uint8_t> work;
    try {
        work.resize(1 << 20);
    } catch (...) { OutOfMemory("ERROR: DatabaseProcessor: Out of memory!"); }
    EntryWriter writer(work);
    Queue& q = TheQueue();
    while (run_) {
        plat::Waitable* waits[] = {&data_, &stop_};
        const uint32_t woke = plat::WaitForMultiple(waits, 2, Process().idleWaitMs);
        const uint32_t now = Ticks();
        const uint32_t last = LastMachineState();
        if (now - last > 13000 || now < last) {
            if (TraceFeed* feed = TraceFeed::GetInstance())
                feed->SendMachineState(MachineUuid(), Process().stateWord.load());
            LastMachineState() = now;
        }
        if (woke == plat::WAIT_TIMEOUT_RESULT) continue;
        if (woke == plat::WAIT_OBJECT_0 + 1) run_ = false;
        size_t n;
        {
            plat::CriticalSectionLock hold(q.lock);
            n = q.entries.size();
        }
        for (; n > 0; --n) {
            Entry e;
            {
                plat::CriticalSectionLock hold(q.lock);
                if (q.entries.empty()) break;
                e = std::move(q.entries.front());
                q.entries.pop_front();
            }
            writer.Write(e);
            if (e.image) e.image->Release();
        }
    }
}
