/*
 * Tests ImageSaveQueue: how file names are built, which entries apply to an image, and how waiting
 * images reach the writer. A writer function passed to the constructor replaces the real file
 * output, so the tests can hold it back, make it fail and record its paths. Images are reference
 * counted, and a test keeps one reference of its own to see whether the queue gave back all of its
 * references.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "gui/repository/ImageSaveQueue.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/InfoContainer.h"

namespace {

TEST(SaveQueue, FileNamesFollowTheSchemes) {
    SYSTEMTIME t{2024, 11, 4, 7, 10, 23, 59, 45};
    // Schemes 1 and 2 put the day first, 3 and 4 the year. An unknown scheme such as 9 falls back
    // to the barcode alone. An empty barcode, or one equal to the no-read text, becomes NOREAD
    // with the time, even under scheme 0. In the last case each ".." shrinks to one underscore, as
    // does each separator, so "..\..\" turns into four.
    struct Case {
        int scheme;
        const wchar_t* barcode;
        const wchar_t* name;
    } cases[] = {
            {2, L"ABC", L"ABC_07112024_102359_045.kqf"},
            {4, L"ABC", L"20241107_102359_045_ABC.kqf"},
            {0, L"ABC", L"ABC.kqf"},
            {1, L"ABC", L"07112024_102359_045.kqf"},
            {3, L"ABC", L"20241107_102359_045.kqf"},
            {0, L"", L"NOREAD_07112024_102359_045.kqf"},
            {2, L"???", L"NOREAD_07112024_102359_045.kqf"},  // the no-read text
            {9, L"ABC", L"ABC.kqf"},
            // A barcode never leads out of the entry's folder.
            {0, L"..\\..\\etc/x:*?\"<>|", L"____etc_x_______.kqf"},
    };
    // The barcode is printed as an address because a wide string cannot go into this narrow
    // message stream.
    for (const Case& c : cases)
        EXPECT_EQ(ImageSaveQueue::BuildPath(c.scheme, L"D\\", c.barcode, L"???", t),
                  std::wstring(L"D\\") + c.name)
                << c.scheme << " " << static_cast<const void*>(c.barcode);
}

// A writer that waits until the test lets it go, recording the paths in the order written.
struct HeldWriter {
    // Guards the members below, which the queue's thread and the test both use.
    std::mutex m;
    std::condition_variable cv;
    bool held = true, busy = false;
    std::vector<std::wstring> written;
    bool Write(const std::wstring& path) {
        std::unique_lock lock(m);
        busy = true;
        cv.notify_all();
        // Waiting gives up the lock, so the test can take it to clear the flag. Once cleared,
        // later calls pass straight through.
        cv.wait(lock, [&] { return !held; });
        written.push_back(path);
        return true;
    }
};

TEST(SaveQueue, FullRingDropsTheOldestAndWritesTheRestInOrder) {
    testsupport::ClearAll();
    // Declared before the queue, whose thread uses it until it is stopped.
    HeldWriter w;
    ImageInfo* image = new ImageInfo;
    image->AddRef();
    {
        ImageSaveQueue queue([&](ImageInfo*, const std::wstring& p) { return w.Write(p); });
        queue.Start();
        queue.QueueImageSave(image, L"first");
        {
            std::unique_lock lock(w.m);
            // Without this wait "first" might still occupy a place in the ring, and the counts
            // below would depend on thread timing.
            w.cv.wait(lock, [&] { return w.busy; });  // the thread holds "first"
        }
        // 21 images for 20 places: "0" is pushed out when "20" arrives.
        for (int i = 0; i < 21; ++i) queue.QueueImageSave(image, std::to_wstring(i));
        EXPECT_EQ(queue.Waiting(), 20);
        EXPECT_EQ(queue.Dropped(), 1u);
        {
            std::lock_guard lock(w.m);
            w.held = false;
        }
        w.cv.notify_all();
        // Stop returns after the waiting images are written, so the list can be read below without
        // the lock.
        queue.Stop();
        EXPECT_EQ(queue.Waiting(), 0);
    }
    std::vector<std::wstring> expected{L"first"};
    for (int i = 1; i < 21; ++i) expected.push_back(std::to_wstring(i));
    EXPECT_EQ(w.written, expected);
    EXPECT_EQ(testsupport::CountTraceContaining("SaveImage Buffer overrun!!!"), 1u);
    EXPECT_EQ(image->GetRefCount(), 1);  // every queued reference dropped exactly once
    image->Release();
}

TEST(SaveQueue, EntriesChooseImagesByRejectBankAndReason) {
    testsupport::ScratchFolder dir("savequeue");
    std::wstring base = dir.SystemPath() + L"\\";
    std::vector<std::wstring> written;
    // The queue is never started in this test; the chosen images have still reached the writer
    // when Stop returns.
    ImageSaveQueue queue([&](ImageInfo*, const std::wstring& p) {
        written.push_back(p);
        return false;  // the failure is logged
    });
    // The image has no rejects, so -1 and -2 save it, while bank 0 and -3 do not. A leading 0
    // switches an entry off, and an empty path is logged instead of saved.
    std::vector<SaveImageEntry> entries{
            {1, 1, base, L"bank0", 0, L""},  {1, 1, base, L"nobank", -1, L""},
            {1, 1, base, L"clean", -2, L""}, {1, 1, base, L"reason", -3, L""},
            {0, 1, base, L"off", -1, L""},   {1, 1, L"", L"nopath", -1, L""},
    };
    ImageInfo* pass = new ImageInfo;
    pass->AddRef();
    testsupport::ClearAll();
    queue.SaveImage(pass, entries);
    queue.Stop();
    ASSERT_EQ(written.size(), 2u);
    // Searching backwards from position 0 can match just there, so this tests for a prefix.
    EXPECT_EQ(written[0].rfind(base + L"nobank\\", 0), 0u);
    EXPECT_EQ(written[1].rfind(base + L"clean\\", 0), 0u);
    // The writer here creates nothing, so the folder must come from the queue itself.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "clean"));
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: No path defined for SaveImage!"));
    EXPECT_EQ(testsupport::CountTraceContaining("Error auto-saving KQF image file: '"), 2u);
    // References are given back even when writing fails.
    EXPECT_EQ(pass->GetRefCount(), 1);
    pass->Release();
}

TEST(SaveQueue, RealFileIsWrittenOrItsFailureLogged) {
    testsupport::ScratchFolder dir("savekqf");
    testsupport::ClearAll();
    ImageInfo* empty = new ImageInfo;  // no view: nothing to write
    empty->AddRef();
    {
        // Without a function argument the queue uses its real writer.
        ImageSaveQueue queue;
        queue.Start();
        // No Stop follows: destroying the queue at the end of the block must still deal with this
        // entry, or its failure would not be in the trace.
        queue.QueueImageSave(empty, dir.SystemPath() + L"\\x.kqf");
    }
    EXPECT_TRUE(testsupport::HasTraceContaining("Error auto-saving KQF image file: '"));
    EXPECT_FALSE(std::filesystem::exists(dir / "x.kqf"));
    empty->Release();
}

}  // namespace
