// The database processor: its bounded queue, the records it builds from object images,
// validation images and closed batches, and its machine-state heartbeat.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "imagefile/KQFFile.h"
#include "imagefile/KQFFormat.h"
#include "tessaro/core/imagefiles/ImageRecordFiles.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/InfoContainer.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/pipe/testsupport/FeedTestSupport.h"
#include "tessaro/pipe/testsupport/PipeTestSupport.h"
#include "tessaro/stages/DatabaseProcessor.h"

namespace {

// Reads back, field by field, the binary records that the processor's thread builds and puts into
// the trace feed's buffer. The fixture installs its own feed for each test, with no server to
// drain it, and restores the previous one afterwards. A test acquires the processor, queues
// entries and then takes the records out of the buffer, polling because they are built on another
// thread. Holding the buffer blocks that thread, which lets a test fill the queue or stop the
// processor in a known state. Clock, image saving and machine state are static settings, so they
// are set or put back around the tests.
template <class T>
T At(const uint8_t* record, size_t offset) {
    T v;
    // Fields are not aligned to their size, for example a 64-bit value at offset 92, so the bytes
    // are copied instead of read through a cast pointer. Nothing checks the offset against the
    // record's length.
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

// Records stay in the feed's buffer: it listens, but no server comes.
class DatabaseProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        saved_ = TraceFeed::GetInstance();
        TraceFeed::SetInstance(&feed_);
        feed_.SetListenAddress("127.0.0.1");
        feed_.SetListenPort(feedtest::FreeLoopbackPort());
        feed_.Start();
        // The first word is stored with its low byte first, so the UUID in a record begins with
        // 0x33.
        const uint32_t words[4] = {0x00112233, 0x44556677, 0x8899aabb, 0xccddeeff};
        DatabaseProcessor::SetMachineUuid(TraceUuid::FromWords(words));
        DatabaseProcessor::SetSaveImages(0);
        // A frozen clock: no machine-state heartbeat joins the records a test counts or
        // blocks on the buffer a test holds (the heartbeat test sets its own clock).
        DatabaseProcessor::SetClockForTest([] { return 1000u; }, 10000);
    }
    void TearDown() override {
        // The processor goes before the feed its thread writes to, and before the pool check,
        // since queued entries hold image references. Tests that release it themselves set the
        // pointer to null, so that it is not released twice.
        if (processor_) DatabaseProcessor::Release();
        processor_ = nullptr;
        feed_.Stop();
        TraceFeed::SetInstance(saved_);
        DatabaseProcessor::SetClockForTest(nullptr, 10000);
        for (ImageInfo* image : images_) image->Release();
        EXPECT_TRUE(core_.AllRecordsBack());
    }
    // The test keeps the reference it gets here until TearDown. The throughput is stored as
    // productCount and comes back at offset 44 of an object record.
    ImageInfo* Image(bool rejected, int throughput = 7) {
        ImageInfo* image = pipetest::MakeImage(core_.pools, 1);
        image->rejected = rejected;
        image->productCount = throughput;
        image->barcode = L"BC";
        std::strcpy(image->setupName, "Setup");
        images_.push_back(image);
        return image;
    }
    // Not part of SetUp, so that a test can replace the clock before the thread starts using it.
    void Acquire() { processor_ = DatabaseProcessor::Acquire(); }
    // The queued records, oldest first, taken out of the buffer.
    std::vector<std::vector<uint8_t>> Records() {
        std::vector<std::vector<uint8_t>> out;
        feed_.Buffer().Lock();
        uint64_t size = 0;
        while (const uint8_t* r = feed_.Buffer().Oldest(&size)) {
            // Copied before FreeOldest gives the space back, because the pointer leads into the
            // feed's own buffer.
            out.emplace_back(r, r + size);
            feed_.Buffer().FreeOldest();
        }
        feed_.Buffer().Unlock();
        return out;
    }
    // Holds the feed's buffer, so the processor's thread blocks on its next record; a failed
    // assertion lets go too, so the thread and the test's end never wait for good.
    struct BufferHold {
        explicit BufferHold(SendBuffer& buffer) : b(buffer) { b.Lock(); }
        ~BufferHold() { Release(); }
        void Release() {
            // The flag makes a second call do nothing, so releasing by hand and then through the
            // destructor unlocks once.
            if (held) b.Unlock();
            held = false;
        }
        SendBuffer& b;
        bool held = true;
    };
    std::vector<std::vector<uint8_t>> WaitRecords(size_t count) {
        std::vector<std::vector<uint8_t>> all;
        feedtest::WaitUntil([&] {
            // Each poll empties the buffer and adds to what earlier polls found. The result can
            // hold more than count records, or fewer after a timeout, so callers check its size.
            for (auto& r : Records()) all.push_back(std::move(r));
            return all.size() >= count;
        });
        return all;
    }

    pipetest::TestCore core_;
    TraceFeed feed_;
    TraceFeed* saved_ = nullptr;
    DatabaseProcessor* processor_ = nullptr;
    std::vector<ImageInfo*> images_;
};

TEST_F(DatabaseProcessorTest, TheHundredAndFirstEntryIsRefusedAndItsReferenceDropped) {
    Acquire();
    ASSERT_NE(processor_, nullptr);
    ImageInfo* image = Image(false);
    BufferHold hold(feed_.Buffer());  // the thread blocks on its first record
    ASSERT_TRUE(DatabaseProcessor::QueueObject(processor_, 1, 2, 3, image));
    // Once the queue is empty the thread has taken the first entry and is stuck on its record,
    // which leaves all hundred places free.
    ASSERT_TRUE(feedtest::WaitUntil([] { return DatabaseProcessor::QueuedCount() == 0; }, 60000));
    // Read after the first entry was taken, so whatever the thread itself holds is in both sides
    // of the comparisons below.
    const int32_t refs = image->GetRefCount();
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(DatabaseProcessor::QueueObject(processor_, 1, 2, 3, image));
    EXPECT_EQ(image->GetRefCount(), refs + 100);
    EXPECT_FALSE(DatabaseProcessor::QueueObject(processor_, 1, 2, 3, image));
    EXPECT_FALSE(DatabaseProcessor::QueueBatch(processor_, 1, 2, 3, {}, 1, SYSTEMTIME{}, L""));
    EXPECT_EQ(image->GetRefCount(), refs + 100);
    // Two entries were refused, an object and a batch, but the full queue is reported once.
    EXPECT_EQ(testsupport::CountTraceContaining("queue full, trace records are dropped"), 1u);
    hold.Release();
    EXPECT_TRUE(feedtest::WaitUntil([] { return DatabaseProcessor::QueuedCount() < 100; }));
    // The first entry accepted after the overflow brings the summary with the number of refused
    // ones.
    EXPECT_TRUE(DatabaseProcessor::QueueBatch(processor_, 1, 2, 3, {}, 1, SYSTEMTIME{}, L""));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "DatabaseProcessor: 2 trace records dropped while the queue was full"));
    // The blocked record, the hundred queued ones and the last batch make 102; the two refused
    // entries left none.
    EXPECT_EQ(WaitRecords(102).size(), 102u);
}

TEST_F(DatabaseProcessorTest, AStopDiscardsWhatItDidNotCountAndDropsTheReferences) {
    Acquire();
    ImageInfo* image = Image(false);
    // Taken before anything is queued, so the last check covers the entry being sent as well as
    // the three discarded ones.
    const int32_t refs = image->GetRefCount();
    BufferHold hold(feed_.Buffer());
    ASSERT_TRUE(DatabaseProcessor::QueueObject(processor_, 1, 2, 3, image));
    ASSERT_TRUE(feedtest::WaitUntil([] { return DatabaseProcessor::QueuedCount() == 0; }, 60000));
    for (int i = 0; i < 3; ++i) DatabaseProcessor::QueueObject(processor_, 1, 2, 3, image);
    DatabaseProcessor* stopping = processor_;
    // Release blocks until the held record is through, so it needs a thread of its own while this
    // one still has the buffer to let go.
    std::thread release([] { DatabaseProcessor::Release(); });
    processor_ = nullptr;
    // The stop waits for the record being sent, so the processor lives until the hold ends.
    EXPECT_TRUE(feedtest::WaitUntil([&] { return stopping->IsStopping(); }));
    // Letting go before the stop is flagged would let the thread send some of the three queued
    // records.
    hold.Release();
    release.join();
    EXPECT_TRUE(testsupport::HasTraceContaining("DB info list count: 3"));
    EXPECT_EQ(image->GetRefCount(), refs);
    EXPECT_EQ(Records().size(), 1u);
}

// An image file equals one the test makes from the same image; the creation time in its
// header is the second each was made in, so it is taken from the one sent.
void ExpectSameFile(const uint8_t* sent, std::vector<uint8_t> made) {
    constexpr size_t time = offsetof(KQFHeader, Time);
    // Guards the copy into the header below. A fatal assertion leaves just this helper, and the
    // calling test goes on.
    ASSERT_GE(made.size(), sizeof(KQFHeader));
    std::memcpy(made.data() + time, sent + time, sizeof(KQFHeader::Time));
    // Index of the first differing byte, or made.size() if there is none. The sent bytes come
    // without a length, so they must reach at least as far as the made file.
    const size_t same = size_t(std::mismatch(made.begin(), made.end(), sent).first - made.begin());
    EXPECT_EQ(same, made.size()) << "the files differ from byte " << same;
}

// Reject bank and image attachment by the image-saving setting and the object's state.
TEST_F(DatabaseProcessorTest, ObjectRecordsCarryBankAndImageAsTheSettingsSay) {
    struct Case {
        int saveImages;
        bool rejected, boneIn, rejectRecord;
        int32_t bank;
        bool image;
    };
    // Bank -1 stands for an object not treated as rejected, -2 for a reject without a bank record,
    // otherwise the record's bank is sent. Bone in the product makes a reject count as not
    // rejected, for the bank and for the image. Setting 0 attaches no image, 1 attaches those not
    // rejected, 2 the rejected ones, and 3 is shown here with a reject.
    const Case cases[] = {
            {0, false, false, false, -1, false}, {1, false, false, false, -1, true},
            {1, true, false, false, -2, false},  {1, true, true, false, -1, true},
            {2, true, false, true, 4, true},     {2, true, true, false, -1, false},
            {2, false, false, false, -1, false}, {3, true, false, false, -2, true},
    };
    Acquire();
    for (const Case& c : cases) {
        // Puts the case into one number for the failure message: setting 2, rejected, no bone,
        // with a bank record gives 2101.
        SCOPED_TRACE(c.saveImages * 1000 + c.rejected * 100 + c.boneIn * 10 + c.rejectRecord);
        DatabaseProcessor::SetSaveImages(c.saveImages);
        ImageInfo* image = Image(c.rejected);
        image->boneInProduct = c.boneIn;
        if (c.rejectRecord) {
            InfoContainer* bank = core_.pools.GetInfoContainer();
            bank->kind = InfoContainer::KindRejectBank;
            bank->payload.rejectBank.bank = 4;
            image->AddInfoContainer(bank);
        }
        ResultInfo* result = core_.pools.GetResultInfo();
        result->valueId = 17;
        result->value = 2.5;
        result->secondValue = 0.5;
        image->AddResultInfo(result);
        // Key 9 is set before key 3, so the order checked further down can't come from the order
        // of the calls.
        image->SetRejectReason(9, 1, 4);
        image->SetRejectReason(3, 0, 2);
        // Marks of kinds 5, 2, 5 and one not counted: two display records, kind 2 first.
        for (const auto& [group, kind] : {std::pair{0, 5}, {1, 2}, {3, 5}, {-1, 2}}) {
            DisplayInfo* mark = core_.pools.GetDisplayInfo();
            ASSERT_NE(mark, nullptr);
            mark->groupNumber = group;
            mark->kind = kind;
            image->GetImage(0)->AddDisplayInfo(mark);
        }
        image->batchNumber = 12;
        image->batchStartTime = SYSTEMTIME{2026, 12, 4, 17, 6, 0, 0, 0};
        ASSERT_TRUE(DatabaseProcessor::QueueObject(processor_, 1, 2, 3, image));
        const auto records = WaitRecords(1);
        ASSERT_EQ(records.size(), 1u);
        const uint8_t* r = records[0].data();
        EXPECT_EQ(At<uint32_t>(r, 4), DT_OBJECT);
        EXPECT_EQ(At<uint8_t>(r, 16), 0x33);  // the machine UUID in GUID layout
        EXPECT_EQ(At<int32_t>(r, 44), 7);
        EXPECT_EQ(At<int32_t>(r, 48), c.bank);
        // The results follow the image directly, so the distance between the two offsets is the
        // image's size, and equal offsets mean that there is none.
        const uint32_t imageOffset = At<uint32_t>(r, 72), resultOffset = At<uint32_t>(r, 76);
        EXPECT_EQ(resultOffset > imageOffset, c.image);
        if (c.image) {
            KQFFile file;
            // The texts passed here become part of the file, so they have to match those the
            // processor uses or the byte comparison fails.
            ASSERT_TRUE(FillKQFFileFromImageInfo(image, &file, L"", image->productName.c_str(),
                                                 image->GetContainerText().c_str(),
                                                 L"Saved to Database"));
            size_t size = 0;
            // Without a buffer the call just reports how much room is needed.
            file.SaveToMemory(nullptr, size);
            std::vector<uint8_t> bytes(size);
            file.SaveToMemory(bytes.data(), size);
            bytes.resize(size);  // the first call gives room, the second the length written
            ASSERT_EQ(resultOffset - imageOffset, size);
            ExpectSameFile(r + imageOffset, bytes);
        }
        EXPECT_EQ(At<uint32_t>(r, 80), 1u);
        EXPECT_EQ(At<uint32_t>(r, resultOffset + 16), 17u);
        EXPECT_EQ(At<double>(r, resultOffset + 20), 2.5);
        EXPECT_EQ(At<double>(r, resultOffset + 28), 0.5);
        const uint32_t displays = At<uint32_t>(r, 84);
        // The single result block takes 52 bytes: its fields start at 16 with the id, then the
        // value at 20 and the second value at 28.
        EXPECT_EQ(displays, resultOffset + 52);
        ASSERT_EQ(At<uint32_t>(r, 88), 2u);
        EXPECT_EQ(At<uint32_t>(r, displays), 40u);
        EXPECT_EQ(At<uint32_t>(r, displays + 4), uint32_t(DT_DISPLAY));
        // Display blocks are 40 bytes long, so the second one has its kind at 40 + 16 = 56 and its
        // count at 40 + 20 = 60. Expected are kind 2 once and kind 5 twice.
        EXPECT_EQ((std::vector<int32_t>{
                          At<int32_t>(r, displays + 16), At<int32_t>(r, displays + 20),
                          At<int32_t>(r, displays + 56), At<int32_t>(r, displays + 60)}),
                  (std::vector<int32_t>{2, 1, 5, 2}));
        FILETIME start;
        plat::SystemTimeToFileTime(image->batchStartTime, start);
        EXPECT_EQ(At<uint64_t>(r, 92), plat::FileTimeToUInt64(start));
        EXPECT_EQ(At<int32_t>(r, 100), 12);
        const uint32_t reasons = At<uint32_t>(r, 104);
        ASSERT_EQ(At<uint32_t>(r, 108), 2u);  // in ascending key order
        EXPECT_EQ(At<uint32_t>(r, reasons + 16), 3u);
        // A reason block is 44 bytes long, so this is the key of the second one; its third
        // argument, 4, lies 8 bytes further on.
        EXPECT_EQ(At<uint32_t>(r, reasons + 44 + 16), 9u);
        EXPECT_EQ(At<uint32_t>(r, reasons + 44 + 24), 4u);
        // The record holds the offset of the setup name, which is a zero-terminated narrow string.
        EXPECT_STREQ(reinterpret_cast<const char*>(r + At<uint32_t>(r, 112)), "Setup");
    }
}

TEST_F(DatabaseProcessorTest, ValidationImagesAlwaysGoWithTheirImage) {
    // SetUp left image saving at 0, the setting under which an object record carries no image.
    Acquire();
    ImageInfo* image = Image(true);
    image->validation = true;
    image->validationNumber = 4;
    image->validationName = L"Stone 5mm";
    ASSERT_TRUE(DatabaseProcessor::QueueValidationImage(processor_, 1, 2, 3, image));
    const auto records = WaitRecords(1);
    ASSERT_EQ(records.size(), 1u);
    const uint8_t* r = records[0].data();
    EXPECT_EQ(At<uint32_t>(r, 4), DT_VALIDATIONIMAGE);
    EXPECT_EQ(At<int32_t>(r, 44), 4);
    EXPECT_EQ(At<int32_t>(r, 48), -2);
    EXPECT_GT(At<uint32_t>(r, 76), At<uint32_t>(r, 72));  // the image is there
    KQFFile file;
    // The comment text is built from the validation name and number set above, so both are checked
    // through the file's bytes.
    ASSERT_TRUE(FillKQFFileFromImageInfo(image, &file, L"", L"", L"", L"Valid.-Img: Stone 5mm, 4"));
    size_t size = 0;
    file.SaveToMemory(nullptr, size);
    std::vector<uint8_t> bytes(size);
    file.SaveToMemory(bytes.data(), size);
    bytes.resize(size);
    ExpectSameFile(r + At<uint32_t>(r, 72), bytes);
}

TEST_F(DatabaseProcessorTest, AClosedBatchCarriesOneBlockPerStatistic) {
    Acquire();
    StatisticInfo fat;
    fat.valueId = 21;
    fat.setupPage = 11;
    // Mean and sum differ in both statistics, so the value in the block shows which of the two was
    // taken.
    fat.weightedMeanAccepted = 18.0;
    fat.sumAccepted = 90.0;
    fat.zone6.sum[1] = 3.0;
    fat.zone6.count[1] = 2;
    StatisticInfo weight;
    weight.valueId = 22;
    weight.setupPage = 8;
    weight.weightedMeanAccepted = 5.0;
    weight.sumAccepted = 500.0;
    ASSERT_TRUE(DatabaseProcessor::QueueBatch(processor_, 1, 2, 3, {fat, weight}, 12,
                                              SYSTEMTIME{2026, 12, 3, 16, 6, 0, 0, 0}, L"CH-7"));
    const auto records = WaitRecords(1);
    ASSERT_EQ(records.size(), 1u);
    const uint8_t* r = records[0].data();
    EXPECT_EQ(At<uint32_t>(r, 4), DT_CLOSEBATCH);
    EXPECT_EQ(At<uint32_t>(r, 64), 2u);
    EXPECT_EQ(At<int32_t>(r, 68), 12);
    // The blocks start at offset 88, and the first 16 bytes of each come before the statistic
    // itself. Zone 6 is found in bands[5], since the bands count from 0.
    const trace::BatchStatisticBlock first = At<trace::BatchStatisticBlock>(r, 88 + 16);
    // Packed fields are copied out before they are compared.
    const uint32_t id = first.valueId, count = first.bands[5].counts[1];
    const double mean = first.acceptedMeanOrSum, band = first.bands[5].sums[1];
    EXPECT_EQ(id, 21u);
    EXPECT_EQ(mean, 18.0);  // fat: the weighted mean
    EXPECT_EQ(band, 3.0);
    EXPECT_EQ(count, 2u);
    // A block is 304 bytes long, so the second one starts at 392. Past its 16 bytes and the 4-byte
    // id, the value lies at 412.
    EXPECT_EQ(At<double>(r, 88 + 304 + 16 + 4), 500.0);  // weight: the sum
}

// Idle, the thread wakes every 10 s and sends the machine state at the first wake more than
// 13 s after the last: every second wake.
TEST_F(DatabaseProcessorTest, IdleHeartbeatEveryTwentySeconds) {
    std::atomic<uint32_t> now{1000};
    std::atomic<int> calls{0};
    DatabaseProcessor::SetClockForTest(
            [&] {
                ++calls;
                // Each reading moves the clock on by 10 s while the thread really waits 2 ms. One
                // step is below the 13 s limit, two steps make 20 s and send a record.
                return now += 10000;
            },
            2);
    const int before = calls;
    DatabaseProcessor::SetMachineStateWord(0x15);
    Acquire();
    ASSERT_TRUE(feedtest::WaitUntil([&] { return calls - before >= 10; }));
    // Ends the thread before the counter and the buffer are read, so both belong to the same
    // number of wakes.
    DatabaseProcessor::Release();
    processor_ = nullptr;
    const int wakes = calls - before;
    const auto records = Records();
    // Derived from the wakes counted, because more than 10 may have happened by now. The division
    // rounds down: 11 wakes give 5 records, as the last wake is still waiting for its partner.
    EXPECT_EQ(static_cast<int>(records.size()), wakes / 2);
    for (const auto& r : records) {
        EXPECT_EQ(At<uint32_t>(r.data(), 4), DT_MACHINESTATE);
        EXPECT_EQ(At<uint32_t>(r.data(), 32), 0x15u);
    }
    // The word is static and outlives the processor, so it is put back for the tests that follow.
    DatabaseProcessor::SetMachineStateWord(0);
}

}  // namespace
