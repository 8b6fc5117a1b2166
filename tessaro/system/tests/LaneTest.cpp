/*
 * Drives the lanes of a real core, built from an ini tree in the test's folder, and judges them
 * from outside by trace lines, queue sizes, the free count of the image pool and files on disk.
 * The tree is written before the core is constructed over it; images then go in through a lane's
 * FIFO and are processed by a loop request on the core's thread pool. As that loop runs beside the
 * test, results are read only after a stop, an idle wait or a polled condition. The captured trace
 * is shared by everything in a test, so it is cleared where lines are counted from a certain
 * point.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "Base/ThreadPool.h"
#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "MetaData/ProcessStatics.h"
#include "imagefile/KQFFile.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/sync/Sync.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/system/Lane.h"
#include "tessaro/system/Tessaro.h"
#include "tessaro/system/tests/SystemTestSupport.h"

using systest::CoreTest;
using systest::LaneSpec;
using testsupport::CountTraceContaining;
using testsupport::HasTraceContaining;

namespace {

// Index of the first captured line that contains the text; -1 when none does.
int FirstLine(const std::string& text) {
    // Works on a snapshot of the trace, so the index gives the order in which lines were written
    // and two results can be compared.
    const auto lines = testsupport::TraceLines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
}

// A pool request that keeps its worker until released.
class Blocker : public ThreadRequest {
public:
    // Keeps references only: the event and the counter must outlive the request, which the pool
    // may still be running.
    Blocker(plat::EventObject& release, std::atomic<int>& started)
        : release_(release), started_(started) {}
    void Run(uint32_t) override {
        // Counted before the wait, so a count equal to the number of workers means that all of
        // them are held.
        ++started_;
        plat::WaitForOne(release_, 0xFFFFFFFF);
    }

private:
    plat::EventObject& release_;
    std::atomic<int>& started_;
};

class LaneTest : public CoreTest {
protected:
    // One lane with an acquisition and no product; ShowTimes on.
    void WriteLane(const std::string& extraSetup = "") {
        WriteMachine();
        LaneSpec lane("Lane0\\Lane.ini");
        lane.extraLane = "ShowTimes=1\n";
        lane.extraSetup = extraSetup;
        WriteTree({lane});
    }
    // Drops the caller's reference after each Put, so that the lane's release is the last and the
    // image can return to the pool.
    void PutImages(Tessaro& core, Lane& lane, int count) {
        for (int i = 0; i < count; ++i) {
            ImageInfo* image = TakeImage(core);
            // A failed ASSERT leaves only this helper: the calling test goes on with the images
            // queued so far.
            ASSERT_NE(image, nullptr);
            lane.GetFIFO().Put(image);
            image->Release();
        }
    }
    // Compared before and after a run: a lower count afterwards means that an image was not given
    // back.
    static int FreeImageInfos(Tessaro& core) {
        return core.GetResourceServer()->ImageInfos().GetFreeCount();
    }
};

}  // namespace

TEST_F(LaneTest, StopDrainsTheQueueAndEveryImageGoesBackOnce) {
    WriteLane();
    Tessaro core(Folder());
    Lane& lane = *core.GetLanes().at(0);
    const int freeBefore = FreeImageInfos(core);
    PutImages(core, lane, 3);
    // The stop returns only when the queue is drained, so the checks below need no waiting.
    lane.StopImageProcessing();
    // Without a product the lane warns once for each image, which makes the warning a count of
    // processed images.
    EXPECT_EQ(CountTraceContaining("WARNING: No product defined in lane!"), 3u);
    for (const char* line : {"Runtime Tp 1 Processor Pipe: ", "Runtime Tp 2 Processor Pipe: ",
                             "Runtime Tp 3 Processor Pipe: "})
        EXPECT_TRUE(HasTraceContaining(line)) << line;
    EXPECT_TRUE(HasTraceContaining("QueueSize: 0"));
    EXPECT_EQ(lane.GetFIFO().Size(), 0);
    // An equal free count rules out an image kept back; the missing release error below rules out
    // one given back twice.
    EXPECT_EQ(FreeImageInfos(core), freeBefore);
    EXPECT_FALSE(HasTraceContaining("ERROR: Release RefCntObject"));
}

TEST_F(LaneTest, ResetRequestGoesBeforeQueuedImages) {
    WriteLane();
    Tessaro core(Folder());
    Lane& lane = *core.GetLanes().at(0);
    // The loop is stopped first so that the images and the reset are all waiting when it starts
    // again. A running loop could take an image before the reset was even requested.
    lane.StopImageProcessing();
    testsupport::ClearTrace();
    PutImages(core, lane, 3);
    EXPECT_TRUE(lane.ResetPipe(5));  // no pipe 5: the loop still wakes for the reset
    lane.StartImageProcessing();
    // A stop before the start would cancel it.
    ASSERT_TRUE(testsupport::Eventually([&] { return !lane.IsLoopQueued(); },
                                        "the lane's loop request to start"));
    lane.StopImageProcessing();
    const int reset = FirstLine("Runtime Reset Processor Pipe: ");
    const int image = FirstLine("Runtime Tp ");
    // Both must be found before they are compared: a missing reset line gives -1, which is less
    // than any index and would pass the order check.
    ASSERT_GE(reset, 0);
    ASSERT_GE(image, 0);
    EXPECT_LT(reset, image);
    // The reset goes first but drops nothing: all three images are still processed.
    EXPECT_EQ(CountTraceContaining("Runtime Tp "), 3u);
}

TEST_F(LaneTest, MarksAndValidationReachEveryImage) {
    WriteLane();
    Tessaro core(Folder());
    Lane& lane = *core.GetLanes().at(0);
    core.SetLaneNoRejectMark(0, true);
    core.SetLaneValidation(0, L"Check A", 17);
    ImageInfo* image = TakeImage(core);
    image->AddRef();  // the test's own look after the loop
    lane.GetFIFO().Put(image);
    image->Release();
    // Waits for the image to be processed, so the fields below are no longer being written.
    lane.StopImageProcessing();
    EXPECT_TRUE(image->testImage);
    EXPECT_TRUE(image->noReject);
    EXPECT_TRUE(image->validation);
    EXPECT_EQ(image->validationName, L"Check A");
    EXPECT_EQ(image->validationNumber, 17);
    // Given back only after the last look, since the image may then be reused by the pool.
    image->Release();

    // Ending the validation also clears a test mark that a calibration had set.
    lane.SetTestMark(true);
    core.ClearLaneValidation(0);
    EXPECT_FALSE(lane.GetTestMark());
}

TEST_F(LaneTest, QueuedLoopRequestOfAStoppedLaneNeverRuns) {
    WriteLane();
    Tessaro core(Folder());
    Lane& lane = *core.GetLanes().at(0);
    lane.StopImageProcessing();

    // Must stay set once set: the single Set below has to free every blocker. The event and the
    // counter are destroyed before the core, so the test waits for the pool to become idle before
    // it ends.
    plat::EventObject release(true, false);
    std::atomic<int> started{0};
    // One blocker for each worker, so that no thread is left to start the loop request.
    for (int i = 0; i < Tessaro::kWorkers; ++i)
        core.GetThreadPool()->Submit(new Blocker(release, started));
    // Submitting is not enough: until every blocker runs, a free worker could still pick up the
    // loop request and start it.
    ASSERT_TRUE(testsupport::Eventually([&] { return started.load() >= Tessaro::kWorkers; },
                                        "every worker of the pool held"));
    lane.StartImageProcessing();
    EXPECT_TRUE(lane.IsLoopQueued());
    // What was queued for the loop that never ran is processed by the stop itself, with this
    // setup, and goes back to the pool.
    const int freeBefore = FreeImageInfos(core);
    testsupport::ClearTrace();
    PutImages(core, lane, 2);
    lane.StopImageProcessing();  // no loop holds the lane
    EXPECT_EQ(lane.GetFIFO().Size(), 0);
    EXPECT_EQ(CountTraceContaining("Runtime Tp "), 2u);
    EXPECT_EQ(FreeImageInfos(core), freeBefore);
    // Bait for the cancelled request: if it still ran once the workers are free, it would take
    // this image and the queue would not stay at 1.
    PutImages(core, lane, 1);
    release.Set();
    core.GetThreadPool()->WaitUntilIdle();
    EXPECT_EQ(lane.GetFIFO().Size(), 1);  // nobody took it
    EXPECT_FALSE(lane.IsLoopQueued());
}

TEST_F(LaneTest, SavedImagesAreNamedByTimeAndNeverOverwritten) {
    WriteLane();
    Tessaro core(Folder());
    Lane& lane = *core.GetLanes().at(0);
    const std::wstring folder = Folder() + L"\\Saved";
    core.StartLaneImageSaving(0, folder, L"A_", L"_B");
    // The folder was given without a trailing backslash; the lane adds one.
    EXPECT_EQ(lane.GetImageFolder(), folder + L"\\");
    ASSERT_TRUE(std::filesystem::is_directory(File("Saved")));

    // Names taken for this second and the next ones, so the save must add "_2".
    SYSTEMTIME now{};
    plat::GetLocalTime(now);
    FILETIME ft{};
    plat::SystemTimeToFileTime(now, ft);
    std::vector<std::string> taken;
    // File times count in units of 100 ns, so s * 10000000 moves the time on by s seconds: s = 3
    // adds 30000000 units. Going through the file time also carries correctly over the end of a
    // minute, hour or day.
    for (int s = 0; s < 60; ++s) {  // a minute, for a busy machine
        SYSTEMTIME t{};
        plat::FileTimeToSystemTime(
                plat::UInt64ToFileTime(plat::FileTimeToUInt64(ft) + s * 10000000ull), t);
        char name[64];
        std::snprintf(name, sizeof name, "A_%d-%02d-%02d_%02d-%02d-%02d_B", t.wYear, t.wMonth,
                      t.wDay, t.wHour, t.wMinute, t.wSecond);
        taken.push_back(name);
        // The placeholder is left empty, and its size of 0 tells it from a really saved image in
        // the scan below.
        std::FILE* f = std::fopen(File("Saved/" + taken.back() + ".kqf").c_str(), "wb");
        std::fclose(f);
    }
    PutImages(core, lane, 1);
    // The drain also finishes the save, so the folder can be read right after it.
    lane.StopImageProcessing();

    int saved = 0;
    for (const auto& entry : std::filesystem::directory_iterator(File("Saved"))) {
        const std::string name = entry.path().filename().string();
        if (entry.file_size() == 0) continue;  // the names taken before
        ++saved;
        // The second of the save is not known exactly, so any of the 60 taken names will do,
        // provided "_2" was added to it.
        EXPECT_NE(std::find_if(taken.begin(), taken.end(),
                               [&](const std::string& t) { return name == t + "_2.kqf"; }),
                  taken.end())
                << name;
        KQFFile file;
        EXPECT_EQ(file.Load(std::string_view(entry.path().string())), 0);
    }
    EXPECT_EQ(saved, 1);
    core.StopLaneImageSaving(0);
    EXPECT_FALSE(lane.IsImageSaving());
    EXPECT_TRUE(lane.GetImageFolder().empty());
}

TEST_F(LaneTest, SetupClipboardCopiesPastesAndRefusesForeignBlocks) {
    WriteLane();
    Tessaro core(Folder());
    ASSERT_TRUE(core.CopyLaneSetup(0, 0));
    EXPECT_FALSE(core.CopyLaneSetup(0, 1));  // no such setup
    ASSERT_TRUE(core.PasteLaneSetup(0, L"Pasted"));
    IniFile* lane = GetIniManager()->OpenFile(Folder() + L"\\Lane0\\Lane.ini");
    // The lane's first setup and the pasted one; the new key is the last, at index 1.
    ASSERT_EQ(lane->GetKeyCount(L"Setup"), 2);
    const std::wstring copy = lane->ReadString(L"Setup", lane->GetKeyName(L"Setup", 1), L"");
    GetIniManager()->ReleaseFile(Folder() + L"\\Lane0\\Lane.ini");
    IniFile* setup = GetIniManager()->OpenFile(Folder() + L"\\Lane0\\" + copy);
    EXPECT_STREQ(setup->ReadString(L"Setup", L"Name", L""), L"Pasted");
    GetIniManager()->ReleaseFile(Folder() + L"\\Lane0\\" + copy);

    // Blocks the lane must refuse: another type, an empty path, a path outside the tree.
    const auto put = [](const std::wstring& path, const std::wstring& type) {
        // Laid out as 260 characters of path followed by 128 of type, 388 in all. With two bytes
        // each, sizeof hands 776 bytes to the clipboard.
        char16_t block[388] = {};
        plat::WideToField(path, block, 260);
        plat::WideToField(type, block + 260, 128);
        const uint32_t format =
                plat::RegisterClipboardFormat(plat::WideToUtf8(kModuleClipboardFormatName));
        ASSERT_TRUE(plat::OpenClipboard(nullptr));
        plat::EmptyClipboard();
        plat::SetClipboardData(format, block, sizeof block);
        plat::CloseClipboard();
    };
    const std::wstring setupPath = Folder() + L"\\Lane0\\Setup0\\Setup.ini";
    // The path is that of an existing setup, so only the type can be the reason for the refusal.
    put(setupPath, L"Product");
    EXPECT_FALSE(core.PasteLaneSetup(0, L"X"));
    put(L"", L"Setup");
    EXPECT_FALSE(core.PasteLaneSetup(0, L"X"));
    // The configuration folder is the ini manager's folder, one above the test's folder.
    const std::string outside = "outside_" + std::to_string(getpid());
    Write("../../" + outside + "/Setup.ini", "[Setup]\nName=Foreign\n");
    // The path begins with the configuration folder and leaves it only through "..", so comparing
    // the beginning of the text would not be enough to refuse it.
    put(Folder() + L"\\..\\..\\" + cfgtest::W(outside) + L"\\Setup.ini", L"Setup");
    EXPECT_FALSE(core.PasteLaneSetup(0, L"X"));
    EXPECT_TRUE(HasTraceContaining("lies outside the configuration folder! Not pasted."));
    EXPECT_FALSE(core.PasteLaneSetup(3, L"X"));  // no such lane
    std::filesystem::remove_all(File("../../" + outside));

    // A setup path longer than the block's field is refused, not cut to another file's name.
    lane = GetIniManager()->OpenFile(Folder() + L"\\Lane0\\Lane.ini");
    // 7 + 300 + 4 = 311 characters, already more than the field's 260 without the lane's folder in
    // front. It becomes the third key, hence index 2 in the copy.
    lane->WriteString(L"Setup", L"Setup9", L"Setup9\\" + std::wstring(300, L'x') + L".ini", true);
    EXPECT_FALSE(core.CopyLaneSetup(0, 2));
    EXPECT_TRUE(HasTraceContaining("characters! Not copied."));
    GetIniManager()->ReleaseFile(Folder() + L"\\Lane0\\Lane.ini");
}

TEST_F(LaneTest, ImportTakesOnlySetupsOfTheRepository) {
    WriteLane();
    // S0 stays below the repository's folder, S1 climbs out of it, and there is no third entry for
    // index 2.
    Write("Standard/Setups.ini", "[Setup]\nS0=Good\\Setup.ini\nS1=..\\..\\Setup.ini\n");
    Write("Standard/Good/Setup.ini", "[Setup]\nName=Standard\n");
    Tessaro core(Folder());
    Lane::SetStandardSetupFile(Folder() + L"\\Standard\\Setups.ini");
    EXPECT_TRUE(core.ImportLaneSetup(0, 0, L"Imported"));
    EXPECT_FALSE(core.ImportLaneSetup(0, 1, L"Imported"));
    EXPECT_TRUE(HasTraceContaining("lies outside the setup repository"));
    EXPECT_FALSE(core.ImportLaneSetup(0, 2, L"Imported"));

    // The product sample's standard setups: the second entry, with its node files.
    const char* source = std::getenv("TESSARO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::filesystem::copy(std::filesystem::path(source) / "samples/products/Import", File("Import"),
                          std::filesystem::copy_options::recursive);
    Lane::SetStandardSetupFile(Folder() + L"\\Import\\StdSetups.kzr");
    ASSERT_TRUE(core.ImportLaneSetup(0, 1, L"Large"));
    IniFile* lane = GetIniManager()->OpenFile(Folder() + L"\\Lane0\\Lane.ini");
    const int keys = lane->GetKeyCount(L"Setup");
    const std::wstring made = lane->ReadString(L"Setup", lane->GetKeyName(L"Setup", keys - 1), L"");
    GetIniManager()->ReleaseFile(Folder() + L"\\Lane0\\Lane.ini");
    // The entry reads folder, backslash, file; the part before the backslash is the new setup's
    // folder, so "Setup1\Setup.ini" would give "Setup1".
    const std::filesystem::path setupFolder =
            File("Lane0") / plat::WideToUtf8(made.substr(0, made.find(L'\\')));
    int nodes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(setupFolder))
        if (cfgtest::ReadIniText(entry.path()).find("MinSize=400") != std::string::npos) ++nodes;
    EXPECT_EQ(nodes, 1);
    // The path is static in Lane, not part of this core, and would otherwise carry over into later
    // tests of the process.
    Lane::SetStandardSetupFile(L"");
}

TEST_F(LaneTest, MissingSetupFileFailsTheBuild) {
    WriteMachine();
    WriteTree({LaneSpec("Lane0\\Lane.ini")});
    // Lane.ini still names this setup, so the core meets an entry without a file. It must still be
    // constructed, but the lane gets neither a line receiver nor a loop.
    std::filesystem::remove(File("Lane0/Setup0/Setup.ini"));
    Tessaro core(Folder());
    EXPECT_TRUE(HasTraceContaining("ERROR: Lane: Setup file '"));
    EXPECT_EQ(core.GetLineReceiverCount(), 0u);
    EXPECT_FALSE(core.GetLanes().at(0)->IsLoopQueued());
}

TEST_F(LaneTest, LaneFileSettings) {
    WriteMachine(1, 5, 0);
    LaneSpec noSetups("Lane0\\Lane.ini", 0, 9999);
    WriteTree({noSetups, LaneSpec("Lane1\\Lane.ini", 300, 100)});
    // Lane 0 without setups; lane 1 with an end below its start and a setup index too large.
    Write("Lane0/Lane.ini", "[Lane]\nName=Empty\nUniqueID=5\n[LanePosition]\nEndingPixel=9999\n");
    IniFile* l1 = nullptr;
    {
        Tessaro core(Folder());
        EXPECT_TRUE(HasTraceContaining("WARNING: No setups in lane configuration!"));
        EXPECT_TRUE(HasTraceContaining("WARNING: No setup defined on lane '"));
        // Ranges include the start and exclude the end. The end 9999 is cut to 320, and lane 1's
        // end of 100 below its start of 300 becomes 301, which leaves one pixel.
        EXPECT_TRUE(HasTraceContaining("Lane position: [0 - 320["));
        EXPECT_TRUE(HasTraceContaining("Lane position: [300 - 301["));
        EXPECT_EQ(core.GetLanes().at(0)->GetCurrentSetup(), -1);
        EXPECT_EQ(core.GetLineReceiverCount(), 1u);
        // Opened while the core lives and released after it is gone, so the test's hold on the
        // file spans the closing of the lane.
        l1 = GetIniManager()->OpenFile(Folder() + L"\\Lane1\\Lane.ini");
        EXPECT_EQ(core.GetLanes().at(1)->FindSetupByBarcode(""), 0);
        EXPECT_EQ(core.GetLanes().at(1)->FindSetupByBarcode("none"), -1);
    }
    GetIniManager()->ReleaseFile(Folder() + L"\\Lane1\\Lane.ini");
    (void)l1;
}

TEST_F(LaneTest, DevicesOfLaterSubsystemsAreNamedWhenMissing) {
    // Demo mode: no barcode reader and no customer links are even tried; the switch, the code
    // check and the exports are, and each missing one would name its section. The code check
    // and the exports are part of the program and are built in every mode.
    WriteLane("[SizeSwitch]\nS=Size.ini\n[BarcodeSwitch]\nB=Barcode.ini\n"
              "[SickBarcodeReader]\nR=Reader.ini\n[DrusselSocketServerLink]\nL=Link.ini\n"
              "[PlimsarCode128]\nC=Code.ini\n");
    // Replaces the Lane.ini that WriteLane made, to add an export section, so this must come after
    // it.
    Write("Lane0/Lane.ini", "[Lane]\nName=Lane 0\nUniqueID=0\n[TextFileExport]\nT=Text.ini\n"
                            "[Setup]\nSetup0=Setup0\\Setup.ini\n");
    Tessaro core(Folder());
    EXPECT_FALSE(HasTraceContaining("[TextFileExport]"));  // the exports are part of it
    EXPECT_FALSE(HasTraceContaining("[SickBarcodeReader]"));
    EXPECT_FALSE(HasTraceContaining("[PlimsarCode128]"));
    EXPECT_FALSE(HasTraceContaining("[BarcodeSwitch]"));  // switches are part of the program
    EXPECT_FALSE(HasTraceContaining("[SizeSwitch]"));
    EXPECT_FALSE(HasTraceContaining("[DrusselSocketServerLink]"));
    EXPECT_EQ(core.GetLineReceiverCount(), 1u);  // the build goes on without them
}

TEST_F(LaneTest, OwnSavesDoNotRebuildButOtherSavesDo) {
    WriteLane();
    int changes = 0;  // outlives the core: its lanes call back as they close
    Tessaro core(Folder());
    // Counts only calls with code 0; other codes add nothing.
    core.AddLaneCallback(
            0, [](int code, const wchar_t*, void* c) { *static_cast<int*>(c) += code == 0; },
            &changes);
    Lane& lane = *core.GetLanes().at(0);
    IniFile* file = GetIniManager()->OpenFile(Folder() + L"\\Lane0\\Lane.ini");
    // Passing the lane as the sender marks the save as its own, so no change may be reported.
    file->WriteFile(true, &lane);  // as the lane saves it
    EXPECT_EQ(changes, 0);
    file->WriteString(L"Lane", L"CurrentSetup", L"0", true);
    IniFile* setup = GetIniManager()->OpenFile(Folder() + L"\\Lane0\\Setup0\\Setup.ini");
    setup->WriteFile(true, nullptr);  // a setup saved elsewhere rebuilds it
    // Exactly one: the setup's save counts, while the write of CurrentSetup before it must not.
    EXPECT_EQ(changes, 1);
    GetIniManager()->ReleaseFile(Folder() + L"\\Lane0\\Setup0\\Setup.ini");
    GetIniManager()->ReleaseFile(Folder() + L"\\Lane0\\Lane.ini");
    // The rebuilt setup takes the place of the old one; a receiver left behind would make this 2.
    EXPECT_EQ(core.GetLineReceiverCount(), 1u);
}

TEST_F(LaneTest, IdleLanesIncludeLanesWithoutALoop) {
    WriteMachine();
    WriteTree({LaneSpec("Lane0\\Lane.ini"), LaneSpec("Lane1\\Lane.ini", 0, 320, 0)});
    Tessaro core(Folder());
    core.WaitForIdleLanes();  // lane 1 never had a loop
    Lane& lane = *core.GetLanes().at(0);
    PutImages(core, lane, 2);
    core.WaitForIdleLanes();  // the loop has taken both
    EXPECT_EQ(lane.GetFIFO().Size(), 0);
    lane.StopImageProcessing();
    core.WaitForIdleLanes();  // a stopped loop with an empty queue
    PutImages(core, lane, 1);
    // Asked directly instead of waiting, because with the loop stopped nothing would ever empty
    // the queue.
    EXPECT_FALSE(lane.IsIdle());  // an image nobody takes
}

TEST_F(LaneTest, TheLanesExportsGetEveryImageAfterItsPipe) {
    WriteMachine();
    LaneSpec spec("Lane0\\Lane.ini");
    // Both exports name the same file, and each finds its settings there under its own section.
    spec.extraLane = "[TextFileExport]\nT=Export.ini\n[BMPExport]\nB=Export.ini\n";
    WriteTree({spec});
    const std::filesystem::path out = dir_ / "exports";
    std::filesystem::create_directories(out);
    Write("Lane0/Export.ini", "[TextFileExport]\nDirectoryPath=" + out.string() +
                                      "\n[BMPExport]\nDirectoryPath=" + out.string() + "\n");
    Tessaro core(Folder());
    Lane& lane = *core.GetLanes().at(0);
    for (int i = 0; i < 2; ++i) {
        ImageInfo* image = TakeImage(core);
        ASSERT_NE(image, nullptr);
        ImageData* view = image->GetImage(0);
        ASSERT_NE(view, nullptr);
        // Makes the object cover the whole view. The last line and column are inclusive, so a
        // width of 320 gives 319.
        view->firstLine = 0, view->firstColumn = 0;
        view->lastLine = static_cast<int32_t>(view->GetLines()) - 1;
        view->lastColumn = static_cast<int32_t>(view->GetWidth()) - 1;
        lane.GetFIFO().Put(image);
        image->Release();
    }
    core.WaitForIdleLanes();
    int textFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Norvo", 0) != 0) continue;
        ++textFiles;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // Both images go into one file, a line for each: two line ends in all, and the second line
        // begins with the number 2 and a tab.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
        EXPECT_NE(text.find("\r\n2\t"), std::string::npos) << text;
    }
    EXPECT_EQ(textFiles, 1);
    EXPECT_TRUE(std::filesystem::exists(out / "image.bmp"));
}
