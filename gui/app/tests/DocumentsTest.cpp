// The lane documents, their fetch threads and the document registry.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string_view>
#include <thread>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "gui/app/DocRegistry.h"
#include "gui/app/NorvoDoc.h"
#include "gui/app/NorvoApp.h"
#include "gui/app/NorvoFrame.h"
#include "gui/app/TessaroGuiCore.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/services/GuiConfig.h"
#include "gui/services/Repository.h"
#include "gui/app/AppShiftHost.h"
#include "gui/services/ShiftList.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/file/File.h"
#include "platform/ui/App.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/TraceFeed.h"

using doctest::MakeImage;
using doctest::TestShell;

namespace {

// Adds nothing to the shared fixture but a suite name of its own. A test first calls Start with
// the number of views per lane, changes pipes or settings if it must, and then calls
// InitDocuments, which makes the documents and starts their fetch threads. From there it plays the
// GUI side by hand: it pushes images into a pipe's gui, calls Refresh on the document and reads
// the outcome from the recording shell_, core_ and recorder_.
class Documents : public doctest::AppFixture {};

TEST(LaneLayout, GoldenSlotAndGridOfTheOthers) {
    struct Case {
        int slot, count;
        RectF expected;
    };
    // In a 1000 x 700 area the margins and gaps are 5. With several lanes slot 0 takes the golden
    // share of the height, 0.618034 * 700 = 432.6238, and the others get the 695 - 442.6238 =
    // 252.3762 left below it. Two of them side by side are (990 - 5) / 2 = 492.5 wide. In the 2 x
    // 2 grid a row is (252.3762 - 5) / 2 = 123.6881 high, and slot 4 is the lower right cell.
    const Case cases[] = {
            {0, 1, {5, 5, 990, 690}},
            {0, 3, {5, 5, 990, 432.6238}},
            {1, 3, {5, 442.6238, 492.5, 252.3762}},
            {2, 3, {502.5, 442.6238, 492.5, 252.3762}},
            // Four others: a 2 x 2 grid.
            {4, 5, {502.5, 15 + 432.6238 + 123.6881, 492.5, 123.6881}},
    };
    for (const Case& c : cases) {
        const RectF r = CNorvoAppDocs::GetLaneViewRect(c.slot, c.count, 1000, 700);
        // The tolerance is 1e-3 because the expected values above are rounded to four decimals.
        EXPECT_NEAR(r.x, c.expected.x, 1e-3) << c.slot << "/" << c.count;
        EXPECT_NEAR(r.y, c.expected.y, 1e-3) << c.slot << "/" << c.count;
        EXPECT_NEAR(r.width, c.expected.width, 1e-3) << c.slot << "/" << c.count;
        EXPECT_NEAR(r.height, c.expected.height, 1e-3) << c.slot << "/" << c.count;
    }
    // The lower row ends 5 above the bottom.
    const RectF last = CNorvoAppDocs::GetLaneViewRect(2, 3, 1000, 700);
    EXPECT_NEAR(last.y + last.height, 695, 1e-9);

    // A view is half a unit larger than its share of the lane, and neighbours overlap by one unit.
    // Two views: 101 / 2 + 0.5 = 51 wide, the second one starting 51 - 1 = 50 further right. Four
    // views add rows of 60 / 2 + 0.5 = 30.5, stepping by 29.5.
    const RectF lane{10, 20, 101, 60};
    EXPECT_EQ(CNorvoAppDocs::SplitViewRect(lane, 1, 2), (RectF{10 + 50, 20, 51, 60}));
    EXPECT_EQ(CNorvoAppDocs::SplitViewRect(lane, 3, 4), (RectF{60, 20 + 29.5, 51, 30.5}));
    // A view index past the count falls back to the first cell and does not wrap; 7 modulo 4 would
    // give the last cell, at 60, 49.5.
    EXPECT_EQ(CNorvoAppDocs::SplitViewRect(lane, 7, 4), (RectF{10, 20, 51, 30.5}));
    // Five views have no split of their own: the view gets the whole lane rectangle.
    EXPECT_EQ(CNorvoAppDocs::SplitViewRect(lane, 1, 5), lane);
    const RectF third = CNorvoAppDocs::SplitViewRect(lane, 2, 3);
    // The same rule with three columns: 101 / 3 + 0.5 - 1 = 33.1667 per step, so the third view
    // starts at 76.3333.
    EXPECT_NEAR(third.x, 10 + 2 * (101.0 / 3 + 0.5 - 1), 1e-9);
}

TEST_F(Documents, OneDocumentPerViewWithGuiStageInSlotOrder) {
    CNorvoAppDocs& app = Start({1, 2, 1});
    // This has to happen before InitDocuments: the lane stays configured, but its view finds no
    // GUI stage, so four views give three documents.
    core_->RemovePipe(2, 0);  // the third lane has no GUI stage
    app.InitDocuments();
    ASSERT_EQ(app.GetDocs().size(), 3u);
    // The two views of lane 1 are next to each other.
    const auto& docs = app.GetDocs();
    EXPECT_EQ(docs[0]->GetLaneIndex(), 0);
    EXPECT_EQ(docs[1]->GetLaneIndex(), 1);
    EXPECT_EQ(docs[1]->GetViewIndex(), 0);
    EXPECT_EQ(docs[2]->GetLaneIndex(), 1);
    EXPECT_EQ(docs[2]->GetViewIndex(), 1);
    // Product, lane and setup carry different numbers here, so a getter that returned one of the
    // other identifiers would be noticed.
    EXPECT_EQ(docs[2]->GetProductId(), 101);
    EXPECT_EQ(docs[2]->GetLaneId(), 11);
    EXPECT_EQ(docs[2]->GetSetupId(), 21);
    EXPECT_EQ(Slots(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(app.GetActiveDoc(), docs[0]);
    EXPECT_EQ(shell_->desktopMessage, L"");
    for (CNorvoDoc* doc : docs) {
        EXPECT_TRUE(doc->IsFetchThreadRunning());
        ASSERT_NE(doc->GetMainFrame(), nullptr);
        EXPECT_FALSE(doc->GetMainFrame()->IsDesktopMode());
    }
    EXPECT_EQ(docs[1]->GetProductName(), L"Product 1.0");
    EXPECT_EQ(app.GetViewCount(1, 0), 2);
    // Lane 1 holds views 0 and 1, so 2 is the first index out of range; the answer is null.
    EXPECT_EQ(app.GetViewConfig(1, 0, 2), nullptr);
    EXPECT_EQ(app.FindDocForView(1, 0, 1), docs[2]);
    // A document is found by the address of its pipe's GUI stage, and a null stage matches no
    // document.
    EXPECT_EQ(app.FindDocForProcessor(&core_->Pipe(1, 1)->gui), docs[2]);
    EXPECT_EQ(app.FindDocForProcessor(nullptr), nullptr);

    // Again after a change: documents with the same identifiers stay, with their frames.
    CNorvoFrame* frame = docs[1]->GetMainFrame();
    CNorvoDoc* kept = docs[1];
    app.InitDocuments();
    ASSERT_EQ(app.GetDocs().size(), 3u);
    EXPECT_EQ(app.GetDocs()[1], kept);
    EXPECT_EQ(kept->GetMainFrame(), frame);
}

TEST_F(Documents, EmptyRegistryShowsTheDesktopMessage) {
    CNorvoAppDocs& app = Start({1, 0}, false);
    app.InitDocuments();
    EXPECT_TRUE(app.GetDocs().empty());
    EXPECT_EQ(app.GetActiveDoc(), nullptr);
    EXPECT_EQ(shell_->desktopMessage, L"No Products configured");
    // Selecting null is refused and leaves nothing selected, which the index reports as -1.
    EXPECT_FALSE(app.SetActiveDoc(nullptr));
    EXPECT_EQ(app.GetActiveIndex(), -1);
}

TEST_F(Documents, SelectionWrapsAndSwapsSlots) {
    CNorvoAppDocs& app = Start({1, 1, 1});
    app.InitDocuments();
    // A copy of the list, not a reference: the selection calls below change slots, while these
    // pointers keep naming the documents in their first order.
    const auto docs = app.GetDocs();
    app.SelectPreviousDoc();  // from the first to the last
    EXPECT_EQ(app.GetActiveIndex(), 2);
    // Entry i is the slot of document i. Selecting swaps slots with the document in the large slot
    // 0 and moves no other: document 2 goes to slot 0, document 0 takes its slot 2, and document 1
    // stays in slot 1.
    EXPECT_EQ(Slots(), (std::vector<int>{2, 1, 0}));
    app.SelectNextDoc();  // from the last back to the first
    EXPECT_EQ(app.GetActiveIndex(), 0);
    EXPECT_EQ(Slots(), (std::vector<int>{0, 1, 2}));
    app.OnDocClicked(docs[1]);
    EXPECT_EQ(app.GetActiveDoc(), docs[1]);
    EXPECT_EQ(Slots(), (std::vector<int>{1, 0, 2}));
    // The touched lane's frame now fills the large slot.
    CRect r = GetChildRect(docs[1]->GetMainFrame(), docs[1]->GetMainFrame()->GetParent());
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.top, 5);
    // A document that is not in the registry is refused, and the refusal also clears the
    // selection: the index becomes -1 and does not stay at document 1.
    CNorvoDoc stranger;
    EXPECT_FALSE(app.SetActiveDoc(&stranger));
    EXPECT_EQ(app.GetActiveIndex(), -1);
}

TEST_F(Documents, RejectOnlySwitchRefreshesEveryDocumentAndDialogsAreCentred) {
    CNorvoAppDocs& app = Start({1, 1});
    app.InitDocuments();
    ImageInfo* passed = MakeImage(8, 4, 1, false, 1);
    ImageInfo* reject = MakeImage(8, 4, 1, true, 2);
    for (int lane = 0; lane < 2; ++lane) {
        // The reject goes in first, so the passed image is the newest in both lanes. Only then do
        // the two settings of the switch pick different images.
        core_->Pipe(lane, 0)->gui.Push(reject);
        core_->Pipe(lane, 0)->gui.Push(passed);
    }
    // The switch itself refreshes the documents; the test makes no Refresh call between the
    // setting and the check.
    app.SetShowJustRejectImages(true);
    for (CNorvoDoc* doc : app.GetDocs()) EXPECT_EQ(doc->GetCurrentImage(), reject);
    app.SetShowJustRejectImages(false);
    for (CNorvoDoc* doc : app.GetDocs()) EXPECT_EQ(doc->GetCurrentImage(), passed);
    passed->Release();
    reject->Release();

    CRect client;
    shell_->GetMainFrame()->GetClient()->GetWindowRect(&client);
    CRect dialog(0, 0, 200, 100);
    // The rectangle is moved in place, keeping its size, and is also returned, which the check on
    // the tall one uses.
    app.CenterRectInMainWindow(dialog);
    EXPECT_EQ(dialog.Width(), 200);
    EXPECT_EQ(dialog.left, client.left + (client.Width() - 200) / 2);
    CRect tall(0, 0, 100, 2000);  // its top stays at 10 at least
    EXPECT_EQ(app.CenterRectInMainWindow(tall).top, 10);
}

TEST_F(Documents, SingleDocumentSwapsWithItself) {
    CNorvoAppDocs& app = Start({1});
    app.InitDocuments();
    app.SelectNextDoc();
    EXPECT_EQ(app.GetActiveIndex(), 0);
    EXPECT_EQ(Slots(), (std::vector<int>{0}));
}

TEST_F(Documents, UserLevelSwitchWritesItsEventOnceAndLaysOut) {
    CNorvoAppDocs& app = Start({1, 1});
    GetGuiConfig().SetUserLevel(3);
    app.InitDocuments();
    // The timeout reappears as the minutes in the auto-logoff message further down.
    GetGuiConfig().GetDocSettings().autoLogoffTimeout = 5;

    app.ApplyUserLevel(1, false);
    EXPECT_EQ(recorder_.events,
              std::vector<std::wstring>{L"Switched to user level 'Production Technician'"});
    EXPECT_TRUE(testsupport::HasTraceContaining("Switched to user level 'Production Technician'"));
    EXPECT_EQ(recorder_.feed, (std::vector<std::vector<int>>{{3, 3, 1, 5}}));
    EXPECT_TRUE(shell_->hooked);
    EXPECT_EQ(shell_->cursor, CPoint(1024, 0));
    EXPECT_FALSE(app.GetDocs()[0]->GetMainFrame()->IsDesktopMode());

    // The second argument marks a switch made by the inactivity timer. It adds the "Auto-Logoff"
    // prefix and the timeout to the event text; the level change is otherwise the same as one made
    // by hand.
    app.ApplyUserLevel(0, true);
    EXPECT_EQ(recorder_.events.back(), L"Auto-Logoff: Switched to user level 'Member of "
                                       L"Production' after 5 min of inactivity");

    // The same level again: laid out anew, no event.
    app.ApplyUserLevel(0, false);
    EXPECT_EQ(recorder_.events.size(), 2u);

    app.ApplyUserLevel(3, false);
    // Level 3 is the desktop mode: the shell is unhooked and the frames become separate windows.
    // At levels 0 and 1 above, the shell was hooked and the frames were tiled.
    EXPECT_FALSE(shell_->hooked);
    CNorvoFrame* second = app.GetDocs()[1]->GetMainFrame();
    EXPECT_TRUE(second->IsDesktopMode());
    CRect r = GetChildRect(second, second->GetParent());
    EXPECT_EQ(r, CRect(30, 30, 430, 430));
    // One entry per ApplyUserLevel call, the repeated level included: levels 1, 0 and 0 gave mode
    // 0, and level 3 gives 2. Making the documents adds no entry.
    EXPECT_EQ(core_->imageModes, (std::vector<int>{0, 0, 0, 2}));
    app.ApplyUserLevel(2, false);
    EXPECT_EQ(core_->imageModes.back(), 1);
}

TEST_F(Documents, SetupSwitchStopsTheLaneDocumentsThenAsksTheCore) {
    CNorvoAppDocs& app = Start({1, 1});
    app.InitDocuments();
    EXPECT_TRUE(app.SwitchSetup(1, 0));
    EXPECT_TRUE(app.GetDocs()[0]->IsActive());
    // Only the documents of the switched lane are stopped; lane 0 goes on working. The core
    // records the request as lane and setup.
    EXPECT_FALSE(app.GetDocs()[1]->IsActive());
    EXPECT_EQ(core_->switches, (std::vector<std::pair<int, int>>{{1, 0}}));
}

TEST_F(Documents, AcquisitionEditModeAndShifts) {
    CNorvoAppDocs& app = Start({1});
    app.StartAcquisition();
    EXPECT_TRUE(app.IsAcquisitionRunning());
    app.StopAcquisition();
    EXPECT_FALSE(app.IsAcquisitionRunning());

    AppShiftHost host;
    CShiftManager shifts(host);
    shifts.SetChecking(true);
    app.SetShiftManager(&shifts);
    // In mode 0 the answer is yes at once, without a question. In mode 1 the operator is asked as
    // long as the shifts are being checked, and only IDYES turns the checking off.
    GetGuiConfig().GetDocSettings().productSwitchMode = 0;
    EXPECT_TRUE(app.ConfirmShiftsDisabled());
    EXPECT_TRUE(shell_->asked.empty());
    GetGuiConfig().GetDocSettings().productSwitchMode = 1;
    shell_->answer = IDNO;
    EXPECT_FALSE(app.ConfirmShiftsDisabled());
    EXPECT_TRUE(shifts.IsChecking());
    shell_->answer = IDYES;
    EXPECT_TRUE(app.ConfirmShiftsDisabled());
    EXPECT_FALSE(shifts.IsChecking());
    EXPECT_EQ(shell_->asked.back(),
              L"During this Action Shifts will be disabled. Do you want to proceed?");
    EXPECT_TRUE(app.ConfirmShiftsDisabled());  // disabled: no question
    // One question for the refused call and one for the accepted call; the calls in mode 0 and
    // after the shifts were disabled asked nothing.
    EXPECT_EQ(shell_->asked.size(), 2u);
    app.SetEditMode(true);
    app.SetEditMode(false);  // switching off resumes the shifts
    EXPECT_TRUE(shifts.IsChecking());
}

TEST(AcquisitionWithoutCore, ChangesNothing) {
    // With no core set, starting, stopping and switching must return quietly: the state stays "not
    // running" and the setup switch reports failure.
    SetGuiCore(nullptr);
    CNorvoAppDocs app;
    app.StopAcquisition();
    app.StartAcquisition();
    EXPECT_FALSE(app.IsAcquisitionRunning());
    EXPECT_FALSE(app.SwitchSetup(0, 1));
}

// ---- fetch thread -------------------------------------------------------------------------

TEST_F(Documents, ImagesSignalledTogetherArriveAsOneMessageShowingTheNewest) {
    CNorvoAppDocs& app = Start({1});
    doctest::TestPipe& pipe = *core_->Pipe(0, 0);
    // Three images and two signals before the thread waits: the auto-reset event holds one.
    for (int i = 1; i <= 3; ++i) {
        ImageInfo* image = MakeImage(8, 4, 1, false, i);
        pipe.gui.Push(image);
        // Push keeps a reference of its own, so the test can give up its one here; the image is
        // still there when Refresh takes it below.
        image->Release();
    }
    // Signalled before InitDocuments starts the thread, so both calls meet an event nobody waits
    // on. The second Set finds it already signalled and adds nothing, hence one wake-up and one
    // message.
    pipe.image.Set();
    pipe.image.Set();
    app.InitDocuments();
    CNorvoDoc* doc = app.GetDocs()[0];
    Serve(1);
    ASSERT_EQ(shell_->posts.size(), 1u);
    // The message carries the document's address as LPARAM, so that the receiver knows which
    // document to refresh.
    EXPECT_EQ(shell_->posts[0], (std::pair<UINT, LPARAM>{1029, reinterpret_cast<LPARAM>(doc)}));
    doc->Refresh(true);
    ASSERT_NE(doc->GetCurrentImage(), nullptr);
    // The images are not replayed one by one: a single Refresh goes straight to the third.
    EXPECT_EQ(doc->GetCurrentImage()->productCount, 3);
}

TEST_F(Documents, DestroyedPipeEndsTheThreadWithOneMessage) {
    CNorvoAppDocs& app = Start({1, 1});
    app.InitDocuments();
    CNorvoDoc* doc = app.GetDocs()[0];
    core_->RemovePipe(0, 0);  // returns only once the thread has left the listener lock
    Serve(1);
    EXPECT_EQ(shell_->posts,
              (std::vector<std::pair<UINT, LPARAM>>{{1035, reinterpret_cast<LPARAM>(doc)}}));
    // The frame then removes the document; the other document's thread ends silently.
    app.RemoveDoc(doc);
    EXPECT_EQ(app.GetDocs().size(), 1u);
    app.RemoveAllDocs();
    Serve(1);
    EXPECT_EQ(shell_->posts.size(), 1u);
    // The other pipe is free: no thread holds its listener lock any more.
    plat::CriticalSection& lock = core_->Pipe(1, 0)->listener;
    bool free = false;
    // The attempt is made on a thread of its own, because a re-entrant lock would also let in a
    // thread that already holds it. The same thread leaves the lock again, and the join comes
    // before the result is read.
    std::thread([&] {
        free = lock.TryEnter();
        if (free) lock.Leave();
    }).join();
    EXPECT_TRUE(free);
}

TEST_F(Documents, ReinitializingRestartsTheThread) {
    CNorvoAppDocs& app = Start({1});
    app.InitDocuments();
    CNorvoDoc* doc = app.GetDocs()[0];
    // The same indices and identifiers again: the document stays and its fetch thread is made
    // anew.
    doc->InitializeDoc(0, 0, 0, 0, 0, true);
    ASSERT_TRUE(doc->IsFetchThreadRunning());
    core_->Pipe(0, 0)->image.Set();
    Serve(1);
    // The count covers the whole restart: a message posted by the end of the old thread would be
    // counted as well.
    EXPECT_EQ(shell_->posts.size(), 1u);
}

TEST(DocumentsOnTheSampleCore, LiveImagesThenASetupSwitchEndsTheFetchThread) {
    // The sample configuration inside the ini manager's folder, on the real core and pipes.
    IniManager* manager = GetIniManager();
    const std::filesystem::path config =
            std::filesystem::path(
                    plat::NativePath(manager->GetDirectory(manager->NormalizePath(L"x")))) /
            "docs_config";
    // Leftovers of an earlier run have to go first, since a plain recursive copy reports an error
    // for a file that already exists.
    std::filesystem::remove_all(config);
    // The environment variable TESSARO_SOURCE_DIR must be set to the source tree. The test works
    // on a copy, so the sample configuration itself stays unchanged.
    std::filesystem::copy(std::string(std::getenv("TESSARO_SOURCE_DIR")) + "/samples/config",
                          config, std::filesystem::copy_options::recursive);
    Tessaro* core = GetOrCreateCore(testsupport::SystemFolder(config));
    ASSERT_NE(core, nullptr);
    TessaroGuiCore guiCore(*core);
    SetGuiCore(&guiCore);
    {
        // The block sets the order of destruction: the application goes first, then the shell it
        // points to, and only after the block are the GUI core unset and the real core deleted.
        TestShell shell;
        CNorvoAppDocs app;
        app.SetShell(&shell);
        app.InitDocuments();
        ASSERT_EQ(app.GetDocs().size(), 1u);
        CNorvoDoc* doc = app.GetDocs()[0];
        EXPECT_TRUE(doc->IsFetchThreadRunning());
        // The product's operators and their physical values, through the core.
        EXPECT_NE(doc->GetOperator(0), nullptr);
        EXPECT_EQ(doc->GetOperator(99), nullptr);
        std::set<PhysicalValueDescription*> values;
        doc->CollectPhysicalValues(values);
        EXPECT_FALSE(values.empty());
        // The first post of the message, served by the GUI thread; 0 when none came.
        const auto waitFor = [&](UINT message, std::string_view what) {
            LPARAM found = 0;
            // Pumps the GUI messages and looks again every 10 ms, for up to 10 seconds. The list
            // of posts is not cleared, so a message that came earlier is found at once; each
            // message is therefore waited for only once in this test. On a timeout the result
            // stays 0, which then differs from the document's address.
            EXPECT_TRUE(testsupport::Eventually(
                    [&] {
                        ui::PumpUntilIdle();
                        for (const auto& post : shell.posts)
                            if (post.first == message) {
                                found = post.second;
                                return true;
                            }
                        return false;
                    },
                    what, std::chrono::seconds(10), std::chrono::milliseconds(10)));
            return found;
        };
        // The demo acquisition's images reach the document through its GUI stage.
        app.StartAcquisition();
        ASSERT_EQ(waitFor(WM_NEW_DOC_IMAGE, "the document's new image"),
                  reinterpret_cast<LPARAM>(doc));
        // The post only announces the image; the document takes it when Refresh is called, which
        // the test does in the frame's place.
        doc->Refresh(true);
        ASSERT_NE(doc->GetCurrentImage(), nullptr);
        EXPECT_NE(doc->GetImageData(0), nullptr);
        // A setup switch ends the old pipe: its thread reports once, the frame makes anew.
        ASSERT_TRUE(app.SwitchSetup(0, 1));
        ASSERT_EQ(waitFor(WM_FETCH_THREAD_END, "the old pipe's thread end"),
                  reinterpret_cast<LPARAM>(doc));
        // The document of the ended pipe does not pick up the new setup. It has to be removed
        // before InitDocuments makes another one, and its pointer is not used after this.
        app.RemoveDoc(doc);
        app.InitDocuments();
        ASSERT_EQ(app.GetDocs().size(), 1u);
        EXPECT_EQ(app.GetDocs()[0]->GetSetupIndex(), 1);
        EXPECT_TRUE(app.GetDocs()[0]->IsFetchThreadRunning());
        app.StopAcquisition();
        app.RemoveAllDocs();
    }
    SetGuiCore(nullptr);
    DeleteCore();
    std::filesystem::remove_all(config);
}

// ---- images -----------------------------------------------------------------------------

TEST_F(Documents, RejectOnlyModeKeepsTheRejectAtItsOffset) {
    CNorvoAppDocs& app = Start({1});
    GetGuiConfig().GetDocSettings().showJustRejectImages = true;
    app.InitDocuments();
    CNorvoDoc* doc = app.GetDocs()[0];
    doctest::TestGui& gui = core_->Pipe(0, 0)->gui;
    ImageInfo* reject = MakeImage(8, 4, 1, true, 1);
    ImageInfo* passed = MakeImage(8, 4, 1, false, 2);
    gui.Push(reject);
    doc->Refresh(true);
    EXPECT_EQ(doc->GetCurrentImage(), reject);
    gui.Push(passed);
    doc->Refresh(true);
    // The passed image is newer, but the reject stays on display because only rejects are shown.
    EXPECT_EQ(doc->GetCurrentImage(), reject);
    EXPECT_TRUE(doc->IsRejectShown());
    // The counted reject went to the repository once, without its picture.
    ASSERT_EQ(recorder_.rejects.size(), 1u);
    // Two refreshes ran and the reject was on display after both, yet it is recorded a single
    // time; the passed image adds no entry.
    EXPECT_EQ(recorder_.rejects[0], (std::pair<int, ImageInfo*>{1, nullptr}));
    reject->Release();
    passed->Release();
}

TEST_F(Documents, BrowseOffsetsWrapByRingOrQueue) {
    CNorvoAppDocs& app = Start({1});
    app.InitDocuments();
    CNorvoDoc* doc = app.GetDocs()[0];
    doctest::TestGui& gui = core_->Pipe(0, 0)->gui;
    ImageInfo* a = MakeImage(8, 4, 1, true, 1);
    ImageInfo* b = MakeImage(8, 4, 1, true, 2);
    gui.Push(a);
    gui.Push(b);
    // Image ring: newest index 1, offset -2 wraps by the 2 images held to index 1 again.
    doc->SetImageOffset(-2);
    doc->Refresh(false);
    EXPECT_EQ(doc->GetCurrentImage(), b);
    // Offset 0 is the newest image and negative offsets go back from it: 1 - 1 = index 0, the
    // first image. An older one exists as long as 1 - count is less than the offset.
    doc->SetImageOffset(-1);
    doc->Refresh(false);
    EXPECT_EQ(doc->GetCurrentImage(), a);
    EXPECT_TRUE(doc->HasNewerImage());
    EXPECT_FALSE(doc->HasOlderImage());  // 1 - 2 < -1 fails
    // Reject queue: offset -2 wraps by the ring size 10 to index 9, which is empty.
    GetGuiConfig().GetDocSettings().showJustRejectImages = true;
    doc->SetRejectOffset(-2);
    doc->Refresh(false);
    EXPECT_EQ(doc->GetCurrentImage(), nullptr);
    // Both rejects sit in the queue at indices 0 and 1, so 1 - 1 = 0 gives the first one again.
    doc->SetRejectOffset(-1);
    doc->Refresh(false);
    EXPECT_EQ(doc->GetCurrentImage(), a);
    a->Release();
    b->Release();
}

TEST_F(Documents, ManualRejectQueueRaisesItsBalloonAndAcknowledges) {
    CNorvoAppDocs& app = Start({1});
    GetGuiConfig().GetDocSettings().showJustRejectImages = true;
    // Set before InitDocuments, which passes the manual mode on to the GUI stage.
    GetGuiConfig().GetDocSettings().rejectQueueManualMode = true;
    app.InitDocuments();
    CNorvoDoc* doc = app.GetDocs()[0];
    doctest::TestGui& gui = core_->Pipe(0, 0)->gui;
    EXPECT_TRUE(gui.manual());
    ImageInfo* first = MakeImage(8, 4, 1, true, 1);
    ImageInfo* second = MakeImage(8, 4, 1, true, 2);
    gui.Push(first);
    gui.Push(second);
    doc->Refresh(true);
    EXPECT_EQ(doc->GetCurrentImage(), first);  // the oldest kept reject first
    const auto events = testsupport::Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().code, 265);
    EXPECT_EQ(events.back().flags, 18);
    // The context is the document's address, the same value the acknowledge callback takes as its
    // argument.
    EXPECT_EQ(events.back().context, doc);
    // Acknowledging drops the shown reject from the queue and moves on to the next: two kept
    // rejects become one, and the second is displayed.
    CNorvoDoc::AcknowledgeRejectImageCallback(doc);
    EXPECT_EQ(doc->GetCurrentImage(), second);
    EXPECT_EQ(gui.GetRejectFill(), 1);
    // Once the document is gone the balloon's confirmation touches nothing.
    app.RemoveAllDocs();
    // The address now belongs to a removed document. The callback must not read through it before
    // it knows that the document is still registered; the unchanged fill level shows that nothing
    // was acknowledged.
    CNorvoDoc::AcknowledgeRejectImageCallback(doc);
    EXPECT_EQ(gui.GetRejectFill(), 1);
    first->Release();
    second->Release();
}

TEST_F(Documents, MissingGuiStageAndInactiveDocument) {
    CNorvoAppDocs& app = Start({1});
    app.InitDocuments();
    CNorvoDoc* doc = app.GetDocs()[0];
    ImageInfo* image = MakeImage(8, 4, 1, true, 1);
    core_->Pipe(0, 0)->gui.Push(image);
    doc->SetActive(false);
    doc->Refresh(true);  // takes the newest and stops there
    EXPECT_EQ(doc->GetCurrentImage(), image);
    // The image is a reject, so an active document would have recorded it; the inactive one stops
    // before that step.
    EXPECT_TRUE(recorder_.rejects.empty());
    core_->RemovePipe(0, 0);
    // Without a GUI stage both kinds of refresh clear the current image, and each leaves its own
    // trace line.
    doc->Refresh(true);
    doc->Refresh(false);
    EXPECT_EQ(doc->GetCurrentImage(), nullptr);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "CNorvoDoc: NewImageEvent: Gui-Interface not present!"));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "CNorvoDoc: NewImageNotEvent: Gui-Interface not present!"));
    image->Release();
}

TEST_F(Documents, PixelsLayersAndOverlay) {
    CNorvoAppDocs& app = Start({1});
    app.InitDocuments();
    CNorvoDoc* doc = app.GetDocs()[0];
    ImageInfo* image = MakeImage(8, 4, 2);
    core_->Pipe(0, 0)->gui.Push(image);
    doc->Refresh(true);
    const ImageData* data = doc->GetImageData(0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(CNorvoDoc::GetPixelValue(data, CPoint(7, 3), 1), 1037);  // last line and column
    EXPECT_EQ(CNorvoDoc::GetPixelValue(data, CPoint(7, 4), 1), 0);     // one line below
    EXPECT_EQ(CNorvoDoc::GetPixelValue(data, CPoint(7, 3), 2), 0);     // no such layer
    // Both layer errors return null; only the trace tells an index below zero from one past the
    // last layer.
    EXPECT_EQ(doc->GetImagePtr(0, -1), nullptr);
    EXPECT_TRUE(
            testsupport::HasTraceContaining("CNorvoDoc: GetImagePtr: layer-index less than zero!"));
    EXPECT_EQ(doc->GetImagePtr(0, 2), nullptr);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "CNorvoDoc: GetImagePtr: layer-index exceeds layer-count!"));
    EXPECT_EQ(doc->GetImageData(1), nullptr);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "CNorvoDoc: GetImageData: view-index exceeds view-count!"));
    EXPECT_EQ(doc->GetImagePtr(0, 1)[8 + 2], 1012);

    const uint16_t* overlay = doc->GetObjectOverlay(0, data);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(doc->GetObjectOverlay(0, data), overlay);  // same size: the buffer stays
    ImageInfo* larger = MakeImage(64, 32);
    const uint16_t* grown = doc->GetObjectOverlay(0, larger->GetImage(0));
    ASSERT_NE(grown, nullptr);
    // The last element of the larger size is checked, which shows that the buffer has grown to 64
    // x 32 entries and is cleared to its end. The pointer obtained for the smaller image should
    // not be used after this.
    EXPECT_EQ(grown[64 * 32 - 1], 0);
    EXPECT_EQ(doc->GetObjectOverlay(0, nullptr), nullptr);
    image->Release();
    larger->Release();
}

TEST_F(Documents, ProductPhotoAndValidationNumberFromTheProductFile) {
    CNorvoAppDocs& app = Start({1});
    app.InitDocuments();
    CNorvoDoc* doc = app.GetDocs()[0];
    // The product file has no entry yet, so counting starts at 1.
    EXPECT_EQ(doc->GetNextValidationNumber(), 1);
    {
        cfgtest::SharedIni product(File("Lane0/Setup0/Product0.ini"));
        product->WriteString(L"GuiSettings", L"ProductPhoto", L"missing.png", true);
        product->WriteInt(L"GuiSettings", L"NextValidationNumber", 17);
        // The document reads the file in InitializeDoc, so this call has to follow both writes.
        doc->InitializeDoc(0, 0, 0, 0, 0, true);
    }
    EXPECT_EQ(doc->GetNextValidationNumber(), 17);
    EXPECT_TRUE(testsupport::HasTraceContaining("WARNING: Product Photo 'missing.png' not found!"));
    // No picture resources in the test program: the default photo is missing too.
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: Default Product Photo not found!"));
    // A missing photo falls back to the default one and, failing that, to null. The document still
    // starts its fetch thread, so the picture is optional.
    EXPECT_EQ(doc->GetProductPhoto(), nullptr);
    EXPECT_TRUE(doc->IsFetchThreadRunning());
}

TEST_F(Documents, FlipFramesBringsALaneWithANewImageToTheFront) {
    CNorvoAppDocs& app = Start({1, 1});
    app.InitDocuments();
    CNorvoDoc* second = app.GetDocs()[1];
    ImageInfo* image = MakeImage(8, 4);
    core_->Pipe(1, 0)->gui.Push(image);
    GetGuiConfig().GetDocSettings().flipFrames = false;
    second->Refresh(true);
    EXPECT_EQ(app.GetActiveDoc(), app.GetDocs()[0]);  // FlipFrames off
    GetGuiConfig().GetDocSettings().flipFrames = true;
    // No image was pushed since the last call: the refresh for a new image brings the lane
    // forward, even if the image is the one already shown.
    second->Refresh(true);
    EXPECT_EQ(app.GetActiveDoc(), second);
    EXPECT_EQ(Slots(), (std::vector<int>{1, 0}));
    // Browsing back from the only image: nothing older.
    EXPECT_FALSE(second->HasOlderImage());
    // Pushing the same image again counts as a second entry, so there is now something older to
    // browse to.
    core_->Pipe(1, 0)->gui.Push(image);
    EXPECT_TRUE(second->HasOlderImage());  // 1 - 2 < 0
    image->Release();
}

TEST_F(Documents, NoticeFadesInSevenSteps) {
    CNorvoDoc doc;
    doc.ShowNotice(L"");
    EXPECT_FALSE(doc.IsNoticeShown());
    doc.ShowNotice(L"Image saved");
    int steps = 0;
    // The limit of 20 ends the loop even if the notice never went away.
    while (doc.IsNoticeShown() && steps < 20) {
        doc.FadeNotice();
        ++steps;
    }
    EXPECT_EQ(steps, 7);
    // Fading hides the notice but keeps its text.
    EXPECT_EQ(doc.GetNotice(), L"Image saved");
}

}  // namespace
