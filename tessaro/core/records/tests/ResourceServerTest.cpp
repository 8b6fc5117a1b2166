// Reference counting and the pools: growth, shrink, detach, double release, usage counters.
#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "tessaro/core/records/BottomContour.h"
#include "tessaro/core/records/DecoratedObjectInfo.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ImageResourceServer.h"
#include "tessaro/core/records/InfoContainer.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/RecordResourceServers.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/StatisticInfo.h"

namespace {

// Fixture shared by all the tests here. It holds no pool of its own, so each test builds its pools
// locally and only the recorded output is common to them.
class PoolTest : public ::testing::Test {
protected:
    // The trace is collected outside the fixture. Several tests compare all of TraceLines() with
    // an exact list or expect it to be empty, so lines left over from an earlier test would make
    // them fail.
    void SetUp() override { testsupport::ClearAll(); }
};

TEST_F(PoolTest, EmptyPoolGrowsByFiveAndNamesTheNumberToConfigure) {
    RejectInfoResourceServer pool;
    pool.Reserve(2);
    std::vector<RejectInfo*> taken;
    // Two of the three calls use up the reserved records and the third finds none free. The pool
    // then adds five at once, so the count goes from 2 to 7 and not to 3.
    for (int i = 0; i < 3; ++i) taken.push_back(pool.GetRejectInfo());
    EXPECT_EQ(std::set<RejectInfo*>(taken.begin(), taken.end()).size(), 3u);
    EXPECT_EQ(pool.GetObjectCount(), 7);
    // The whole trace is compared, which also proves that growing by five writes one warning and
    // not one for each new record. The number it names is the count after growth.
    EXPECT_EQ(testsupport::TraceLines(),
              std::vector<std::string>{
                      "WARNING: RejectInfoResourceServer::GetRejectInfo: Allocating additional "
                      "RejectInfos! Number of RejectInfos should be set to 7."});
    for (RejectInfo* r : taken) r->Release();
    EXPECT_EQ(pool.GetFreeCount(), 7);
}

// Every pool words its growth warning itself; the texts are the system's own.
TEST_F(PoolTest, EveryPoolLogsItsOwnGrowthWarning) {
    struct Case {
        // The getters return different record types. Converting the result to the common base lets
        // one loop take and release from all the pools.
        std::function<RefCntObject*()> get;
        const char* warning;
    };
    ImageInfoResourceServer imageInfos;
    RejectInfoResourceServer rejectInfos;
    ObjectInfoResourceServer objectInfos;
    DecoratedObjectInfoResourceServer decorated;
    DisplayInfoResourceServer displayInfos;
    BottomContourResourceServer contours;
    ObjectInfoListResourceServer lists;
    ResultInfoResourceServer results;
    InfoContainerResourceServer containers;
    StatisticInfoResourceServer statistics;
    ImageResourceServer images;
    // Reserving zero images creates none but still gives the pool its geometry, which GetImage
    // needs when it has to grow. The first image then brings the count from 0 to 5, as for the
    // other pools.
    images.Reserve(0, 4, 3, 2);
    const Case cases[] = {
            {[&] { return images.GetImage(true); },
             "WARNING: ImageResourceServer::GetImage: Allocating additional Images! Number of "
             "Images should be set to 5."},
            {[&] { return imageInfos.GetImageInfo(); },
             "WARNING: ImageInfoResourceServer::GetImageInfo: Allocating additional ImageInfos! "
             "Number of ImageInfos "
             "should be set to 5."},
            {[&] { return rejectInfos.GetRejectInfo(); },
             "WARNING: RejectInfoResourceServer::GetRejectInfo: Allocating additional RejectInfos! "
             "Number of RejectInfos "
             "should be set to 5."},
            {[&] { return objectInfos.GetObjectInfo(); },
             "WARNING: ObjectInfoResourceServer::GetObjectInfo: Allocating additional ObjectInfos! "
             "Number of ObjectInfos "
             "should be set to 5."},
            {[&] { return decorated.GetObjectInfo(); },
             "WARNING: DecoratedObjectInfoResourceServer::GetObjectInfo: Allocating additional "
             "ObjectInfos! Number of "
             "ObjectInfos should be set to 5."},
            {[&] { return displayInfos.GetDisplayInfo(); },
             "WARNING: DisplayInfoResourceServer::GetDisplayInfo: Allocating additional "
             "DisplayInfos! Number of "
             "DisplayInfos should be set to 5."},
            {[&] { return contours.GetBottomContour(); },
             "WARNING: BottomContourResourceServer::GetBottomContour: Allocating additional "
             "GetBottomContours! Number of "
             "GetBottomContours should be set to 5."},
            {[&] { return lists.GetObjectInfoList(); },
             "WARNING: ObjectInfoListResourceServer::GetObjectInfoList: Allocating additional "
             "ObjectInfoLists! Number of "
             "ObjectInfoLists should be set to 5."},
            {[&] { return results.GetResultInfo(); },
             "WARNING: ResultInfoResourceServer::GetResultInfo: Allocating additional ResultInfos! "
             "Number of ResultInfos "
             "should be set to 5."},
            {[&] { return containers.GetInfoContainer(); },
             "WARNING: InfoContainerResourceServer::GetInfoContainer: Allocating additional "
             "InfoContainers! Number of "
             "InfoContainers should be set to 5."},
            {[&] { return statistics.GetStatisticInfo(); },
             "WARNING: StatisticInfoResourceServer::GetStatisticInfo: Allocating additional "
             "StatisticInfos! Number of "
             "StatisticInfos should be set to 5."},
    };
    for (const Case& c : cases) {
        // Each case expects its own warning to be the only line, so the one from the previous pool
        // has to go first.
        testsupport::ClearTrace();
        RefCntObject* r = c.get();
        ASSERT_NE(r, nullptr) << c.warning;
        EXPECT_EQ(testsupport::TraceLines(), std::vector<std::string>{c.warning});
        r->Release();
    }
}

// At its limit a pool grows no further: the getter gives none, and the refusals are
// counted and logged with the pool's name (the 1st, 10th, 100th ... refusal).
TEST_F(PoolTest, GrowthStopsAtTheLimitWithAnError) {
    RejectInfoResourceServer records;
    records.Reserve(2);
    // With 2 records reserved and a limit of 4, the third request can add only two records instead
    // of five. The image pool below starts at 1 with a limit of 3 and is cut to two new images in
    // the same way.
    records.SetGrowthLimit(4);
    ImageResourceServer images;
    images.Reserve(1, 4, 4, 1);
    images.SetGrowthLimit(3);
    struct Case {
        std::function<RefCntObject*()> get;
        ResourceServer* pool;
        int limit;
        std::string error;
    };
    const Case cases[] = {
            {[&] { return records.GetRejectInfo(); }, &records, 4,
             "ERROR: RejectInfoResourceServer::GetRejectInfo: Pool limit of 4 reached!"},
            {[&] { return images.GetImage(false); }, &images, 3,
             "ERROR: ImageResourceServer::GetImage: Pool limit of 3 reached!"},
    };
    for (const Case& c : cases) {
        testsupport::ClearTrace();
        std::vector<RefCntObject*> taken;
        for (int i = 0; i < c.limit; ++i) {
            taken.push_back(c.get());
            // The test stops here on null, because every pointer in the list is released further
            // down.
            ASSERT_NE(taken.back(), nullptr);
        }
        EXPECT_EQ(c.pool->GetObjectCount(), c.limit);  // the last growth stopped short of five
        for (int i = 0; i < 10; ++i) EXPECT_EQ(c.get(), nullptr);
        EXPECT_EQ(c.pool->GetObjectCount(), c.limit);
        EXPECT_EQ(c.pool->GetRefusedCount(), 10);
        // Ten refusals give two lines, for the 1st and the 10th. Matching lines are counted rather
        // than comparing the whole trace, so other output does not disturb the check.
        EXPECT_EQ(testsupport::CountTraceContaining(c.error), 2u) << c.error;
        for (RefCntObject* r : taken) r->Release();
        // Reaching the limit does not block the pool for good: once records have come back, the
        // getter serves them again without needing to grow.
        RefCntObject* again = c.get();
        EXPECT_NE(again, nullptr);
        again->Release();
    }
}

TEST_F(PoolTest, ReserveToCurrentCountDoesNothingAndZeroDetachesRecordsInUse) {
    ResultInfoResourceServer pool;
    pool.Reserve(5);
    ResultInfo* a = pool.GetResultInfo();
    ResultInfo* b = pool.GetResultInfo();
    // Five is compared with all records of the pool, not with the free ones. Two are in use, so a
    // pool that counted only the 3 free records would create two more here.
    pool.Reserve(5);
    EXPECT_EQ(pool.GetObjectCount(), 5);
    EXPECT_EQ(pool.GetFreeCount(), 3);

    pool.Reserve(0);  // deletes the 3 free ones, detaches the 2 in use
    EXPECT_EQ(pool.GetObjectCount(), 0);
    EXPECT_EQ(pool.GetFreeCount(), 0);
    EXPECT_TRUE(testsupport::TraceLines().empty());
    // Detached records stay usable and delete themselves (the leak checker would see them otherwise).
    a->value = 1.5;
    a->Release();
    b->Release();
    // Both counts stay at zero because a detached record no longer reports to its pool. If it did,
    // the release would put a record back into a pool that has already given it up.
    EXPECT_EQ(pool.GetObjectCount(), 0);
    EXPECT_EQ(pool.GetFreeCount(), 0);
}

TEST_F(PoolTest, ShrinkingBelowTheRecordsInUseWarnsAndKeepsThem) {
    ObjectInfoResourceServer pool;
    pool.Reserve(3);
    ObjectInfo* held = pool.GetObjectInfo();
    // The return value covers detached records as well as deleted ones, so it is the number by
    // which the pool shrank: 2 + 1 = 3, although 10 were asked for.
    EXPECT_EQ(pool.DeleteObjects(10), 3);  // 2 free deleted, 1 detached, then nothing left
    EXPECT_TRUE(testsupport::HasTraceContaining("WARNING: Invalid param for DeleteObjects (10)!"));
    held->Release();
}

// A second release of a record nobody holds must not hand it, or what it held, to a second
// owner: here the image the object image held has already gone to someone else.
TEST_F(PoolTest, ReleaseOfAFreeRecordIsRefusedAndLogged) {
    ImageInfoResourceServer infos;
    ImageResourceServer images;
    infos.Reserve(2);
    images.Reserve(2, 4, 4, 1);
    ImageInfo* info = infos.GetImageInfo();
    ImageData* image = images.GetImage(true);
    // The object image takes over the reference that GetImage returned. The test therefore never
    // releases the image itself, and releasing info is enough to send it back to its pool.
    info->SetImage(0, image);
    info->Release();  // gives the image back as well

    ImageData* reused = images.GetImage(true);
    // The rest of the test depends on both pointers naming one image. With a different image, the
    // second release of info could not show whether the new owner is affected.
    ASSERT_EQ(reused, image);  // the same image, now owned by someone else
    info->Release();           // the fault of a caller
    EXPECT_EQ(testsupport::CountTraceContaining("ERROR: Release RefCntObject: "), 1u);
    EXPECT_TRUE(testsupport::HasTraceContaining("with RefCount: 0"));
    // The new owner's reference must survive. Had the second release of info passed on to its
    // former image, this count would be 0 and the image would be free while still in use.
    EXPECT_EQ(reused->GetRefCount(), 1);
    // The refused release leaves the count at 0 instead of taking it to -1, so the record can
    // still be handed out normally.
    EXPECT_EQ(info->GetRefCount(), 0);
    EXPECT_EQ(infos.GetFreeCount(), 2);
    EXPECT_EQ(images.GetFreeCount(), 1);
    ImageData* next = images.GetImage(false);
    EXPECT_NE(next, reused);

    // A free record released again is never listed twice.
    next->Release();
    next->Release();
    // One image is free and the other is held through reused. A second listing would make this 2,
    // and two later calls could then receive the same image.
    EXPECT_EQ(images.GetFreeCount(), 1);
    ImageData* again = images.GetImage(false);
    EXPECT_EQ(again, next);
    reused->Release();
    again->Release();
    EXPECT_EQ(images.GetFreeCount(), 2);
    EXPECT_EQ(images.GetObjectCount(), 2);
}

TEST_F(PoolTest, UsageCounterShowsTheMostRecordsInUseAtOneTime) {
    StatisticInfoResourceServer pool;
    pool.Reserve(12);
    std::vector<StatisticInfo*> taken;
    for (int i = 0; i < 10; ++i) taken.push_back(pool.GetStatisticInfo());
    for (StatisticInfo* s : taken) s->Release();
    // These pointers were all released above. Keeping them would make the second round release
    // them again.
    taken.clear();
    for (int i = 0; i < 4; ++i) taken.push_back(pool.GetStatisticInfo());
    for (StatisticInfo* s : taken) s->Release();
    // The lowest number of free records is remembered across both rounds. Ten in use leave 12 - 10
    // = 2 free, and the later round leaves 8, which does not raise the minimum, so the result is
    // 12 - 2 = 10.
    EXPECT_EQ(pool.GetObjectCount() - pool.GetMinFree(), 10);
}

TEST_F(PoolTest, GettersHandOutRecordsInTheirInitialState) {
    RejectInfoResourceServer rejects;
    // A pool of one record has to hand out the same record again after its release. The values
    // written below would therefore show up in the second take if they were not reset. The other
    // blocks work the same way.
    rejects.Reserve(1);
    RejectInfo* r = rejects.GetRejectInfo();
    r->xStart = 5;
    r->startBeltPosition = 6;
    r->endBeltPosition = 7;
    r->rejectBank = 2;
    r->size = 9;
    r->Release();
    r = rejects.GetRejectInfo();
    // The two start positions go back to the largest 32-bit int and not to zero, so clearing the
    // record's memory would not be enough to restore its initial state.
    EXPECT_EQ(r->xStart, 2147483647);
    EXPECT_EQ(r->startBeltPosition, 2147483647);
    EXPECT_EQ(r->endBeltPosition, 0);
    EXPECT_EQ(r->rejectBank, 0);
    EXPECT_EQ(r->size, 0);
    r->Release();

    ObjectInfoResourceServer objects;
    objects.Reserve(1);
    ObjectInfo* o = objects.GetObjectInfo();
    o->size = 10;
    o->selected = 0;
    o->highGreyMax = 99;
    o->Release();
    o = objects.GetObjectInfo();
    EXPECT_EQ(o->size, 0u);
    // The initial state of this flag is 1, which is why the test sets it to 0 beforehand.
    EXPECT_EQ(o->selected, 1);
    EXPECT_EQ(o->highGreyMax, 0);
    o->Release();

    InfoContainerResourceServer containers;
    containers.Reserve(1);
    InfoContainer* c = containers.GetInfoContainer();
    c->kind = 3;
    c->payload.rejectBank.bank = 4;
    c->Release();
    c = containers.GetInfoContainer();
    EXPECT_EQ(c->kind, 0);
    // Payload and kind are checked separately, since resetting kind alone would leave the old bank
    // number 4 behind for the next user.
    EXPECT_EQ(c->payload.rejectBank.bank, 0);
    c->Release();

    ResultInfoResourceServer results;
    results.Reserve(1);
    ResultInfo* v = results.GetResultInfo();
    v->valueId = 12;
    v->pairCount = 3;
    v->name = L"Weight";
    v->Release();
    v = results.GetResultInfo();
    EXPECT_EQ(v->valueId, -1);
    EXPECT_EQ(v->pairCount, 0);
    EXPECT_TRUE(v->name.empty());
    v->Release();

    ObjectInfoListResourceServer lists;
    lists.Reserve(1);
    // The pool holds one record from the block above. Raising it to two lets both calls below be
    // served without growth.
    objects.Reserve(2);
    ObjectInfoList* list = lists.GetObjectInfoList();
    // The list takes over the reference of the object added to it, so the test keeps no pointer
    // and does not release the objects itself.
    list->Add(objects.GetObjectInfo());
    list->Add(objects.GetObjectInfo());
    list->Release();  // its reset gives the objects back
    EXPECT_EQ(objects.GetFreeCount(), objects.GetObjectCount());
    list = lists.GetObjectInfoList();
    EXPECT_TRUE(list->GetEntries().empty());
    list->Release();
}

TEST_F(PoolTest, ImagesOfAnotherGeometryAreNotPooled) {
    ImageResourceServer pool;
    pool.Reserve(2, 8, 6, 2);
    // The size asked for equals the pool's geometry, so the image comes out of the pool and one of
    // the two stays free.
    ImageData* pooled = pool.GetImageOfSize(8, 6, 2, true);
    EXPECT_EQ(pool.GetFreeCount(), 1);
    ImageData* other = pool.GetImageOfSize(16, 6, 1, true);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetWidth(), 16u);
    EXPECT_EQ(other->GetLayers(), 1u);
    EXPECT_EQ(other->GetLayer(0)[5], 0);
    // The image of the other size is created outside the pool: it neither adds to the count nor
    // uses up the free image.
    EXPECT_EQ(pool.GetObjectCount(), 2);
    // The new image takes its geometry from the one passed in. That one matches the pool, so this
    // call uses the last free image.
    ImageData* like = pool.GetImageLike(*pooled, false);
    EXPECT_EQ(pool.GetFreeCount(), 0);
    other->Release();  // deleted, not pooled
    EXPECT_EQ(pool.GetObjectCount(), 2);
    pooled->Release();
    like->Release();
    EXPECT_EQ(pool.GetFreeCount(), 2);
}

TEST_F(PoolTest, NewGeometryReplacesFreeImagesAndLetsImagesInUseRunOut) {
    ImageResourceServer pool;
    pool.Reserve(4, 8, 6, 2);
    ImageData* a = pool.GetImage(false);
    ImageData* b = pool.GetImage(false);
    pool.Reserve(3, 10, 12, 2);  // the two in use are detached, which counts as freed
    EXPECT_EQ(pool.GetObjectCount(), 3);
    EXPECT_EQ(a->GetWidth(), 8u);  // keeps its old size until released
    // Index 8 * 6 - 1 = 47 is the last pixel of the second layer in the old geometry. Writing
    // there shows that a detached image keeps its full buffers after the pool has changed size.
    a->GetLayer(1)[8 * 6 - 1] = 7;
    a->Release();
    b->Release();
    // The two old images must not join the pool on release. Otherwise a later GetImage could
    // return one of 8 by 6 where 10 by 12 is expected.
    EXPECT_EQ(pool.GetObjectCount(), 3);
    EXPECT_EQ(pool.GetFreeCount(), 3);
    ImageData* fresh = pool.GetImage(true);
    EXPECT_EQ(fresh->GetWidth(), 10u);
    EXPECT_EQ(fresh->GetLines(), 12u);
    fresh->Release();
}

TEST_F(PoolTest, ImagesThatCannotGetTheirBuffersAreNotPooled) {
    ImageResourceServer pool;
    // More pixels than any address space holds.
    pool.Reserve(3, 0x7fffffff, 0x7fffffff, 0x7fffffff);
    EXPECT_EQ(pool.GetObjectCount(), 0);
    // Three images were asked for but one error is logged, so the pool gives up at the first image
    // that fails instead of trying the others.
    EXPECT_EQ(testsupport::CountTraceContaining("ERROR: ImageData: Out of memory!"), 1u);
    auto events = testsupport::Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 13);
    EXPECT_EQ(events[0].flags, 6);
    // Emptied so that the next trace check can match only what GetImage writes itself.
    testsupport::ClearAll();
    EXPECT_EQ(pool.GetImage(true), nullptr);  // grows, fails, says so
    EXPECT_TRUE(testsupport::HasTraceContaining("Number of Images should be set to 0."));
    // An image requested by size reports the failure in the same way as a pooled one, with a null
    // pointer and not with an exception.
    EXPECT_EQ(pool.GetImageOfSize(0x7fffffff, 0x7fffffff, 0x7fffffff, false), nullptr);
}

// A record whose construction runs out of memory once its budget is spent.
struct FragileRecord : RefCntObject {
    // Shared by all records of this type and never reset by the fixture, so a test has to set it
    // before it creates any.
    static inline int budget = 0;
    explicit FragileRecord(ResourceServer* pool) : RefCntObject(pool) {
        // The budget is compared before it is lowered: with 3, the constructions see 3, 2 and 1
        // and succeed, and the fourth sees 0 and throws. Failed attempts lower it too, so it goes
        // negative and has to be assigned again rather than increased.
        if (budget-- <= 0) throw std::bad_alloc();
    }
};

class FragilePool : public RecordResourceServer<FragileRecord> {
public:
    // The first format receives the record count after growth, which is how the test below can
    // read the size of the pool from the trace.
    FragilePool() : RecordResourceServer("grown to %d", "only %d of %d") {}
    void Reserve(int count) { ReserveRecords(count); }
    FragileRecord* Get() { return TakeRecord(); }
};

// Out of memory while growing: the pool stops growing and the getter returns none; nothing
// is thrown at the caller, and the pool grows again once memory is back.
TEST_F(PoolTest, GrowthThatRunsOutOfMemoryGivesNone) {
    FragilePool pool;
    FragileRecord::budget = 3;
    pool.Reserve(5);
    EXPECT_EQ(pool.GetObjectCount(), 3);
    std::vector<FragileRecord*> taken;
    // Takes all three records so that the next call finds none free and has to grow while the
    // budget is used up.
    for (int i = 0; i < 3; ++i) taken.push_back(pool.Get());
    FragileRecord* none = nullptr;
    EXPECT_NO_THROW(none = pool.Get());
    EXPECT_EQ(none, nullptr);
    // Reserve fell short at 3 of 5 without writing anything. The single line comes from the failed
    // growth in Get, and its number is the count actually reached.
    EXPECT_EQ(testsupport::TraceLines(), std::vector<std::string>{"grown to 3"});
    // Exactly enough for one growth step of five, which takes the pool from 3 to 8 records.
    FragileRecord::budget = 5;
    taken.push_back(pool.Get());
    ASSERT_NE(taken.back(), nullptr);
    EXPECT_EQ(pool.GetObjectCount(), 8);
    for (FragileRecord* r : taken) r->Release();
    EXPECT_EQ(pool.GetFreeCount(), 8);
}

TEST_F(PoolTest, UnpooledRecordDeletesItselfAtItsLastRelease) {
    // Without a pool the record starts with no references, unlike one returned by a getter, which
    // already counts its caller. Two AddRef calls therefore make 2, and the first release leaves
    // 1.
    auto* object = new ObjectInfo(nullptr);
    object->AddRef();
    object->AddRef();
    object->Release();
    EXPECT_EQ(object->GetRefCount(), 1);
    object->Release();  // deleted here; the leak checker would report it otherwise
    // Reaching zero here is a normal end of life and must not be logged like the release of a
    // record that is already free.
    EXPECT_TRUE(testsupport::TraceLines().empty());
}

// Records that kept their contents go to the back, the others to the front, and each end is
// taken from as asked, while the pool grows with records free at both ends and in use: the
// order a list of the free records would give.
TEST_F(PoolTest, FreeRecordsComeBackInOrderThroughGrowth) {
    class Record : public RefCntObject {
    public:
        explicit Record(ResourceServer* pool) : RefCntObject(pool) {}
        bool keep = false;

    protected:
        // Asked when the record is released, to choose the end of the free records it goes to.
        bool KeptContents() const override { return keep; }
    };
    // The plain base pool is used directly, so records enter only through AddObject and the test
    // knows exactly when the pool grows.
    ResourceServer pool;
    std::deque<Record*> free;  // the expected order, front first
    std::vector<Record*> held;
    // The fixed seed gives the same sequence of operations in every run, so a step number in a
    // failure message can be reproduced.
    std::mt19937 rng(3);
    int records = 0;
    for (int step = 0; step < 4000; ++step) {
        const unsigned op = rng() % 10;
        // Up to 40 records, three of ten draws add one, which fills the pool quickly. After that
        // only a draw of 0 does, and draws 1 and 2 go on to the branches below.
        if (op == 0 || (records < 40 && op < 3)) {
            auto* r = new Record(&pool);
            ASSERT_TRUE(pool.AddObject(r));
            // A new record is expected at the front, ahead of all that were already free.
            free.push_front(r);
            ++records;
        } else if (op < 6 && !free.empty()) {
            const bool back = op == 5;
            auto* r = static_cast<Record*>(pool.TakeFromFreeList(back));
            // The test ends at the first difference, because from then on the expected order and
            // the pool would no longer describe the same state and later failures would say
            // nothing.
            ASSERT_EQ(r, back ? free.back() : free.front()) << "step " << step;
            back ? free.pop_back() : free.pop_front();
            held.push_back(r);
        } else if (!held.empty()) {
            const size_t i = rng() % held.size();
            Record* r = held[i];
            held.erase(held.begin() + std::ptrdiff_t(i));
            // Has to be set before the release, which reads it to place the record.
            r->keep = rng() % 2;
            r->Release();
            // Reading the record after its release works because it belongs to a pool: it is kept
            // there as a free record and not deleted.
            r->keep ? free.push_back(r) : free.push_front(r);
        }
        ASSERT_EQ(pool.GetFreeCount(), int(free.size())) << "step " << step;
    }
    // Makes sure the run really grew far beyond the first 40 records, since the order is most at
    // risk while the pool grows.
    EXPECT_GT(records, 300);
    for (Record* r : held) r->Release();
    EXPECT_EQ(pool.GetFreeCount(), records);
    // With every record free again, the pool can delete all of them and has none to detach.
    EXPECT_EQ(pool.DeleteObjects(records), records);
}

}  // namespace
