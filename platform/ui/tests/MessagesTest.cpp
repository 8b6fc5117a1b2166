/*
 * Tests of windows, messages, timers and modal loops. Handlers are lambdas that record what they
 * get in the test's local variables, and posted messages reach them when the test pumps the queue
 * or runs a loop. A modal loop runs under the handler given to SetModalHandler, which acts as the
 * user would and has to see that the loop ends. That handler and the input filter outlive a test
 * body, so the fixture clears them afterwards. Some tests add worker threads, and these are joined
 * before their results are read.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/file/File.h"
#include "platform/sync/Sync.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Internal.h"
#include "platform/ui/UiTest.h"

namespace {

constexpr UINT kBox = 9001;

struct UiFixture : ::testing::Test {
    void SetUp() override {
        ui::test::Start();
        // A caption and a size are enough here: the dialogs made from kBox are used for their
        // modal loops, not for their controls.
        ui::DialogTemplate box;
        box.caption = L"Box";
        box.cx = 100, box.cy = 40;
        ui::AppModule().AddDialog(kBox, box);
    }
    // The test body's locals are already gone at this point. The handler and the filter may refer
    // to them, so both are removed before the queue is pumped for the last time.
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        ui::SetInputFilter(nullptr);
        ui::PumpUntilIdle();
    }
};

// A window whose handlers the test fills in.
struct TestWnd : CWnd {
    using CWnd::MapCommand;
    using CWnd::MapCommandRange;
    using CWnd::MapMessage;
    using CWnd::MapMessageRange;
    // When left empty, messages pass through unfiltered. A result other than 0 means the message
    // is eaten.
    std::function<BOOL(MSG*)> pre;
    BOOL PreTranslateMessage(MSG* m) override { return pre ? pre(m) : 0; }
    // Each window made here gets the control ID 1, by which a parent can find its child. The
    // default style makes a top-level window, and WS_CHILD has to be asked for.
    bool Make(CWnd* parent = nullptr, DWORD style = WS_POPUP) {
        return Create(L"test", style | (parent && (style & WS_CHILD) ? 0 : 0),
                      CRect(0, 0, 200, 100), parent, 1) != 0;
    }
};

}  // namespace

TEST_F(UiFixture, PostsFromManyThreadsDuringAModalLoopArriveInOrderPerThread) {
    constexpr int kThreads = 8, kEach = 10000;
    TestWnd target;
    ASSERT_TRUE(target.Make());
    CDialog dialog(kBox);
    std::vector<int> next(kThreads, 0);
    int handled = 0, outOfOrder = 0;
    // wParam is the posting thread and lParam its running number. After a gap the expected number
    // continues from the one received, so a single lost message counts once and not for the rest
    // of the run.
    target.MapMessage(WM_USER + 1, [&](WPARAM w, LPARAM l) -> LRESULT {
        if (next[w] != l) ++outOfOrder;
        next[w] = int(l) + 1;
        ++handled;
        return 0;
    });
    ui::test::SetModalHandler([&](CWnd* modal) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) ::PostMessage(target, WM_USER + 1, t, i);
            });
        // Joining first means that all 80000 messages are posted before the pump, so an idle queue
        // then really means that they were all handled.
        for (auto& th : threads) th.join();
        ui::PumpUntilIdle();
        // The value given here is what DoModal returns below.
        modal->EndModalLoop(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(handled, kThreads * kEach);
    EXPECT_EQ(outOfOrder, 0);
}

TEST_F(UiFixture, MessagesForDestroyedWindowsAreDroppedAndReleaseTheirParameters) {
    // Static, so that the release function can reach it without a capture. It is set back to 0 so
    // that the test can be repeated in one process.
    static std::atomic<int> released;
    released = 0;
    // Adds wParam and not just 1, so the total tells which messages were released: 1 for the
    // queued one, 10 for the late one, 11 for both.
    auto release = [](UINT, WPARAM w, LPARAM) { released += int(w); };
    int handled = 0;
    {
        TestWnd w;
        ASSERT_TRUE(w.Make());
        w.MapMessage(WM_USER + 9, [&](WPARAM, LPARAM) -> LRESULT { return ++handled; });
        EXPECT_TRUE(PostMessageOwned(w, WM_USER + 9, 1, 0, release));
        ::PostMessage(w, WM_USER + 9, 0, 0);
        // The handle is copied because it is still needed after the window has been destroyed.
        HWND stale = w;
        w.DestroyWindow();
        EXPECT_EQ(released, 1);  // queued one went back when the window went
        EXPECT_FALSE(PostMessageOwned(stale, WM_USER + 9, 10, 0, release));
        EXPECT_EQ(released, 11);  // posted after: back at once
        EXPECT_FALSE(CWnd::IsWindow(stale));
    }
    // Neither the owned nor the plain message may turn up now: both were queued for a window that
    // is gone.
    ui::PumpUntilIdle();
    EXPECT_EQ(handled, 0);
}

namespace {

// A child that counts its OnDestroy, runs a hook there and may delete itself once gone.
struct HookWnd : TestWnd {
    // Runs after the count has gone up, so a hook may destroy other windows. destroyed has to
    // point to a counter before the window goes, as OnDestroy does not test it.
    std::function<void()> onDestroy;
    int* destroyed = nullptr;
    bool selfDeleting = false;
    void OnDestroy() override {
        ++*destroyed;
        if (onDestroy) onDestroy();
    }
    void PostNcDestroy() override {
        // Requires an object made with new. Nothing may touch the object after this call, which is
        // why it is the last thing done here.
        if (selfDeleting) delete this;
    }
};

}  // namespace

// The first child's OnDestroy takes its sibling down while the parent goes: the parent's loop
// over its children must not reach the sibling's freed object.
TEST_F(UiFixture, ChildrenTakingDownASiblingWhileTheirParentGoes) {
    enum Parent { ParentDestroyed, ParentDeleted };
    enum Sibling { SiblingDestroyedDeletingItself, SiblingDeleted };
    for (Parent how : {ParentDestroyed, ParentDeleted})
        for (Sibling kill : {SiblingDestroyedDeletingItself, SiblingDeleted}) {
            SCOPED_TRACE(testing::Message() << "parent " << how << ", sibling " << kill);
            auto parent = std::make_unique<TestWnd>();
            ASSERT_TRUE(parent->Make());
            int destroyed = 0;
            auto* first = new HookWnd;
            auto* second = new HookWnd;
            // Both children share one counter, so it shows how many OnDestroy calls there were in
            // all.
            first->destroyed = second->destroyed = &destroyed;
            first->selfDeleting = second->selfDeleting = true;
            ASSERT_TRUE(first->Make(parent.get(), WS_CHILD));
            ASSERT_TRUE(second->Make(parent.get(), WS_CHILD));
            // The case depends on this order: the first child's hook must run while the sibling is
            // still waiting for its turn in the parent's loop.
            ASSERT_EQ(parent->GetChildren().front(), first);
            // Taken now, since the object it comes from is freed before the check.
            const HWND secondHandle = second->GetSafeHwnd();
            if (kill == SiblingDestroyedDeletingItself)
                first->onDestroy = [second] { second->DestroyWindow(); };
            else
                first->onDestroy = [second] { delete second; };  // gone quietly, no OnDestroy
            if (how == ParentDestroyed)
                EXPECT_TRUE(parent->DestroyWindow());
            else
                parent.reset();
            // A sibling that is destroyed runs its own OnDestroy, which makes 2 with the first
            // child's. One that is deleted does not, so the count stays at 1.
            EXPECT_EQ(destroyed, kill == SiblingDeleted ? 1 : 2);
            EXPECT_FALSE(CWnd::IsWindow(secondHandle));
            // When the parent was deleted the pointer is null and there is nothing left to ask.
            if (parent) {
                EXPECT_FALSE(parent->GetSafeHwnd());
            }
            ui::PumpUntilIdle();
        }
}

TEST_F(UiFixture, WorkerSendsToAGuiThreadThatWaitsForIt) {
    TestWnd w;
    ASSERT_TRUE(w.Make());
    w.MapMessage(WM_USER + 20, [&](WPARAM a, LPARAM b) -> LRESULT {
        EXPECT_TRUE(ui::IsGuiThread());
        return LRESULT(a) + b;
    });
    plat::EventObject finished(true, false);
    LRESULT got = 0;
    std::thread worker([&] {
        // Blocks the worker until the GUI thread has run the handler and its answer is back.
        got = ::SendMessage(w, WM_USER + 20, 40, 2);
        finished.Set();
    });
    // Serves messages while it waits. A plain wait would leave each thread waiting for the other.
    // The limit of 10 seconds turns such a hang into a failure.
    EXPECT_EQ(ui::WaitServingMessages(finished, 10000), plat::WAIT_OBJECT_0);
    worker.join();
    EXPECT_EQ(got, 42);

    // A send the GUI thread does not serve in time (it is blocked in join) answers 0 with the
    // time-out error instead of hanging.
    uintptr_t result = 7;
    std::thread late([&] {
        EXPECT_EQ(SendMessageTimeout(w, WM_USER + 20, 1, 1, SMTO_BLOCK, 50, &result), 0);
        EXPECT_EQ(plat::GetLastError(), uint32_t(ETIMEDOUT));
    });
    // Unlike the wait above, join serves no messages, so the 50 ms run out in the worker.
    late.join();
    EXPECT_EQ(result, 7u);
    ui::PumpUntilIdle();
}

// A handler that posts its message again, as a worker that posts faster than the GUI thread
// serves: the toolkit's own events (input, paint) still come between two passes.
TEST_F(UiFixture, AFloodOfPostsLeavesTheToolkitItsTurn) {
    TestWnd w;
    ASSERT_TRUE(w.Make());
    int served = 0;
    bool stop = false;
    w.MapMessage(WM_USER + 30, [&](WPARAM, LPARAM) -> LRESULT {
        ++served;
        // Each message served puts the next one in the queue, so the queue does not run empty
        // until stop is set.
        if (!stop) w.PostMessage(WM_USER + 30);
        return 0;
    });
    bool toolkit = false;
    // A timer of zero length stands for the toolkit's own events: it fires once the event loop
    // gets round to them.
    QTimer::singleShot(0, [&] { toolkit = true; });
    w.PostMessage(WM_USER + 30);
    // The limit on the passes ends the test even if the flood never lets the timer through.
    for (int i = 0; i < 100000 && !toolkit; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Has to come before the last pump, which would otherwise not reach an idle queue.
    stop = true;
    EXPECT_TRUE(toolkit);
    // The timer must get its turn early, not just at some time: fewer than 100 posts may be served
    // before it.
    EXPECT_LT(served, 100);
    ui::PumpUntilIdle();
}

TEST_F(UiFixture, TimersTickOnTheManualClockAlsoInsideAModalLoop) {
    TestWnd frame, box;
    ASSERT_TRUE(frame.Make());
    ASSERT_TRUE(box.Make(&frame));
    std::map<uintptr_t, int> ticks;
    frame.MapMessage(WM_TIMER, [&](WPARAM id, LPARAM) -> LRESULT { return ++ticks[id]; });
    // Each interval divides the 10000 ms step without remainder: 100, 50, 5 and 1 ticks for the
    // IDs 1, 2, 6 and 5. The last one shows that a timer due exactly at the end of the step still
    // fires.
    const std::pair<int, UINT> timers[] = {{1, 100}, {2, 200}, {6, 2000}, {5, 10000}};
    for (auto [id, ms] : timers) frame.SetTimer(id, ms);

    ui::test::AdvanceClock(10000);
    EXPECT_EQ(ticks, (std::map<uintptr_t, int>{{1, 100}, {2, 50}, {5, 1}, {6, 5}}));

    ticks.clear();
    // The timers belong to frame while the loop is that of box. The counts must be the same as
    // outside a loop, so none may be held back or merged.
    ui::test::SetModalHandler([&](CWnd* modal) {
        ui::test::AdvanceClock(10000);
        modal->EndModalLoop(IDOK);
    });
    box.RunModalLoop();
    EXPECT_EQ(ticks, (std::map<uintptr_t, int>{{1, 100}, {2, 50}, {5, 1}, {6, 5}}));

    frame.KillTimer(1);
    ticks.clear();
    ui::test::SetModalHandler(nullptr);
    // 1000 ms give the 200 ms timer 5 ticks, while the one just killed must not even have an entry
    // in the map.
    ui::test::AdvanceClock(1000);
    EXPECT_EQ(ticks.count(1), 0u);
    EXPECT_EQ(ticks[2], 5);
}

TEST_F(UiFixture, EndingAFramesModalLoopsUnwindsNestedOnesInnermostFirst) {
    TestWnd frame, other;
    ASSERT_TRUE(frame.Make());
    ASSERT_TRUE(other.Make());
    CDialog d1(kBox, &frame), d2(kBox, &frame), d3(kBox, &frame);
    std::vector<std::pair<int, int>> returned;
    // Called once for each DoModal, so each dialog opens the next from inside its own loop until
    // three are nested.
    ui::test::SetModalHandler([&](CWnd* modal) {
        if (modal == &d1)
            returned.push_back({1, int(d2.DoModal())});
        else if (modal == &d2)
            returned.push_back({2, int(d3.DoModal())});
        else if (modal == &d3) {
            EXPECT_EQ(ui::ModalLoopDepth(), 3);
            ui::EndModalLoopsOf(&other, IDOK);  // not their owner: nothing ends
            EXPECT_EQ(ui::ModalLoopDepth(), 3);
            // Called from the innermost loop, but it ends all three. The handlers for d1 and d2 do
            // not end their own loops; they merely return once the inner DoModal has.
            ui::EndModalLoopsOf(&frame, IDCANCEL);
        }
    });
    // Each result is stored after the inner DoModal has returned, so the list shows the order of
    // unwinding. The number tells who received it: 2 is d2's handler with d3's result, and 0 is
    // the test body with d1's.
    returned.push_back({0, int(d1.DoModal())});
    EXPECT_EQ(returned,
              (std::vector<std::pair<int, int>>{{2, IDCANCEL}, {1, IDCANCEL}, {0, IDCANCEL}}));
    EXPECT_EQ(ui::ModalLoopDepth(), 0);
}

TEST_F(UiFixture, AMessagePostedAfterTheModalLoopsWaitsUntilTheyHaveReturned) {
    TestWnd frame, gone;
    ASSERT_TRUE(frame.Make());
    ASSERT_TRUE(gone.Make());
    CDialog d1(kBox, &frame), d2(kBox, &frame);
    std::vector<std::string> seen;
    // Records the depth at delivery, which shows whether any modal loop was still running.
    frame.MapMessage(WM_USER + 7, [&](WPARAM, LPARAM) -> LRESULT {
        seen.push_back("held at depth " + std::to_string(ui::ModalLoopDepth()));
        return 0;
    });
    frame.MapMessage(WM_USER + 8, [&](WPARAM, LPARAM) -> LRESULT {
        seen.push_back("plain");
        return 0;
    });
    gone.MapMessage(WM_USER + 7, [&](WPARAM, LPARAM) -> LRESULT {
        seen.push_back("to a destroyed window");
        return 0;
    });
    ui::test::SetModalHandler([&](CWnd* modal) {
        if (modal == &d1) {
            d2.DoModal();
            seen.push_back("d2 returned");
        } else if (modal == &d2) {
            // Both loops are now told to end but have not returned yet, since this handler is
            // still running inside them. The held messages have to wait out this gap.
            ui::EndModalLoopsOf(&frame, IDCANCEL);
            EXPECT_TRUE(ui::PostAfterModalLoops(frame.GetSafeHwnd(), WM_USER + 7));
            EXPECT_TRUE(ui::PostAfterModalLoops(gone.GetSafeHwnd(), WM_USER + 7));
            // Posted after the held messages but served before them, by the pump below.
            frame.PostMessage(WM_USER + 8);
            // The queue served again before the ended loops unwind, as a timer or an input
            // event in the same turn of the toolkit's loop does.
            ui::PumpUntilIdle();
            // Its message is already being held, so it has to be dropped at delivery and not just
            // refused at posting.
            gone.DestroyWindow();
        }
    });
    d1.DoModal();
    seen.push_back("d1 returned");
    ui::PumpUntilIdle();
    // The plain message comes from the inner pump, then the loops return from the inside out, and
    // the held message arrives with the last pump at depth 0. The destroyed window's entry must be
    // missing.
    EXPECT_EQ(seen, (std::vector<std::string>{"plain", "d2 returned", "d1 returned",
                                              "held at depth 0"}));
    // Without a modal loop it is an ordinary posted message.
    seen.clear();
    ui::test::SetModalHandler(nullptr);
    EXPECT_TRUE(ui::PostAfterModalLoops(frame.GetSafeHwnd(), WM_USER + 7));
    ui::PumpUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"held at depth 0"}));
}

TEST_F(UiFixture, MessageMapsRoutesFiltersAndInjectedInput) {
    TestWnd parent, child;
    ASSERT_TRUE(parent.Make());
    ASSERT_TRUE(child.Make(&parent, WS_CHILD | WS_VISIBLE));
    std::vector<std::string> seen;
    // Covers WM_USER + 3 as well, which the next entry also claims. The answers 1 and 3 tell which
    // of the two was used.
    child.MapMessageRange(WM_USER, WM_USER + 10, [&](UINT m, WPARAM, LPARAM) -> LRESULT {
        seen.push_back("range" + std::to_string(m - WM_USER));
        return 1;
    });
    child.MapMessage(WM_USER + 3, [&](WPARAM, LPARAM) -> LRESULT {  // later entry wins
        seen.push_back("three");
        return 3;
    });
    child.MapCommandRange(100, 110, [&](UINT id) { seen.push_back("cmd" + std::to_string(id)); });
    EXPECT_EQ(child.SendMessage(WM_USER + 3), 3);
    EXPECT_EQ(child.SendMessage(WM_USER + 4), 1);
    child.SendMessage(WM_COMMAND, 105, 0);
    // 1 is the control ID that Make gives to its windows.
    EXPECT_EQ(parent.GetDlgItem(1), &child);

    // Key and mouse input pass the application filter, then the windows' own filters.
    child.MapMessage(WM_KEYDOWN, [&](WPARAM vk, LPARAM) -> LRESULT {
        seen.push_back("key" + std::to_string(vk));
        return 0;
    });
    child.MapMessage(WM_LBUTTONDOWN, [&](WPARAM flags, LPARAM l) -> LRESULT {
        seen.push_back("down" + std::to_string(flags) + "@" + std::to_string(GET_X_LPARAM(l)));
        return 0;
    });
    // Injected keys carry no target window, so the child must have the focus to receive them.
    child.SetFocus();
    ui::SetInputFilter([&](MSG& m) { return m.message == WM_KEYDOWN && m.wParam == VK_LWIN; });
    // The key is meant for the child, yet the parent sees it first: filters of parent windows are
    // asked too.
    parent.pre = [&](MSG* m) { return m->message == WM_KEYDOWN && m->wParam == VK_ESCAPE; };
    ui::InjectKey(VK_LWIN, true);    // eaten by the application filter
    ui::InjectKey(VK_ESCAPE, true);  // eaten by the parent's filter
    ui::InjectKey('A', true);
    ui::InjectMouse(&child, WM_LBUTTONDOWN, MK_LBUTTON | MK_SYNTHETIC, {7, 3});
    // The two eaten keys leave no entry. 65 is the code of 'A', and 4097 is MK_LBUTTON, 1,
    // together with MK_SYNTHETIC, so the extra flag reaches the handler.
    EXPECT_EQ(seen, (std::vector<std::string>{"three", "range4", "cmd105", "key65", "down4097@7"}));
}

TEST_F(UiFixture, RightButtonReleaseAsksTheParentsForAContextMenuAtTheScreenPoint) {
    TestWnd top, middle, child;
    ASSERT_TRUE(top.Make());
    ASSERT_TRUE(middle.Make(&top, WS_CHILD | WS_VISIBLE));
    ASSERT_TRUE(child.Make(&middle, WS_CHILD | WS_VISIBLE));
    // The offsets differ at each level, so a point left in the coordinates of one of the windows
    // would not match the expected screen point.
    top.MoveWindow(40, 30, 300, 200);
    middle.MoveWindow(10, 20, 200, 150);
    child.MoveWindow(5, 6, 100, 100);
    std::vector<std::pair<HWND, CPoint>> asked;
    // wParam names the window that was clicked, not the one that handles the message. middle has
    // no entry for it yet, so it passes on up to top.
    top.MapMessage(WM_CONTEXTMENU, [&](WPARAM w, LPARAM l) -> LRESULT {
        asked.push_back({reinterpret_cast<HWND>(w), CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l))});
        return 0;
    });
    POINT expected{7, 9};
    child.ClientToScreen(&expected);
    ui::InjectMouse(&child, WM_RBUTTONUP, 0, {7, 9});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, child.GetSafeHwnd());
    EXPECT_EQ(asked[0].second, CPoint(expected));
    // A window that answers it itself keeps it from its parents.
    middle.MapMessage(WM_CONTEXTMENU, [&](WPARAM, LPARAM) -> LRESULT { return 0; });
    // The same click again, but now middle answers, so top's count must stay at 1.
    ui::InjectMouse(&child, WM_RBUTTONUP, 0, {7, 9});
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(UiFixture, RegisteredMessagesAndBroadcastsStayInTheProcess) {
    const UINT a = RegisterWindowMessage(L"TESSARO_INTERNMESSAGE");
    // Registered messages are numbered from 0xC000 up, clear of the WM_USER range.
    EXPECT_GE(a, 0xC000u);
    // Names are compared without regard to case, so this must find the same number.
    EXPECT_EQ(a, RegisterWindowMessage(L"tessaro_internmessage"));
    EXPECT_NE(a, RegisterWindowMessage(L"TESSARO_EXTERNMESSAGE"));
    TestWnd w1, w2, child;
    w1.Make(), w2.Make(), child.Make(&w1, WS_CHILD);
    int got = 0;
    for (TestWnd* w : {&w1, &w2, &child})
        w->MapMessage(a, [&](WPARAM, LPARAM l) -> LRESULT { return got += int(l); });
    // Replaces the entry from the loop. w2 still counts the message but answers 0, so the
    // broadcast gets differing answers to choose from.
    w2.MapMessage(a, [&](WPARAM, LPARAM l) -> LRESULT {
        got += int(l);
        return 0;
    });
    uintptr_t r = 0;
    EXPECT_NE(SendMessageTimeout(HWND_BROADCAST, a, 0, 1, SMTO_BLOCK, 1000, &r), 0);
    EXPECT_EQ(got, 2);  // top-level windows only
    EXPECT_EQ(r, 1u);   // one window's answer, not lost to a later window's 0
    ::PostMessage(HWND_BROADCAST, a, 0, 10);
    ui::PumpUntilIdle();
    // The post adds 10 for each of the two top-level windows to the 2 from before. The child would
    // have made it more.
    EXPECT_EQ(got, 22);
}

TEST_F(UiFixture, EnumWindowsGivesTheTopLevelWindowsOldestFirstUntilTold) {
    TestWnd first, second, child, owned;
    // owned has an owner but is a popup, so it counts as a top-level window; child does not.
    first.Make(), second.Make(), child.Make(&first, WS_CHILD), owned.Make(&second, WS_POPUP);
    struct Seen {
        std::vector<HWND> all;
        // 0 means no stop: the size is at least 1 when compared, so it never matches.
        size_t stopAfter = 0;
    } seen;
    auto collect = [](HWND hwnd, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Seen*>(p);
        s->all.push_back(hwnd);
        return s->all.size() != s->stopAfter;
    };
    ASSERT_NE(EnumWindows(collect, reinterpret_cast<LPARAM>(&seen)), 0);
    const std::vector<HWND> ours{first.GetSafeHwnd(), second.GetSafeHwnd(), owned.GetSafeHwnd()};
    std::vector<HWND> mine;  // other tests' windows may still be there, before ours
    for (HWND h : seen.all)
        if (std::find(ours.begin(), ours.end(), h) != ours.end()) mine.push_back(h);
    EXPECT_EQ(mine, ours);
    EXPECT_EQ(std::count(seen.all.begin(), seen.all.end(), child.GetSafeHwnd()), 0);

    // With a limit of 1 the first call already returns 0, which must end the enumeration.
    seen = {{}, 1};
    EnumWindows(collect, reinterpret_cast<LPARAM>(&seen));
    EXPECT_EQ(seen.all.size(), 1u);

    DWORD pid = 7;
    EXPECT_EQ(GetWindowThreadProcessId(second.GetSafeHwnd(), &pid), plat::GetCurrentThreadId());
    EXPECT_EQ(pid, DWORD(::getpid()));
    const HWND gone = second.GetSafeHwnd();
    // The owned popup goes before its owner.
    owned.DestroyWindow(), second.DestroyWindow();
    // Set back to 7, so that a lookup on a dead handle can be seen to leave it untouched.
    pid = 7;
    EXPECT_EQ(GetWindowThreadProcessId(gone, &pid), 0u);
    EXPECT_EQ(pid, 7u);
}

TEST_F(UiFixture, PopupsAreTopmostUnactivatedShapedAndTranslucent) {
    TestWnd balloon;
    ASSERT_TRUE(
            balloon.CreateEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_LAYERED,
                             L"", WS_POPUP, CRect(0, 0, 100, 50), nullptr, 0));
    // The styles are checked on the Qt widget behind the window, where they take effect.
    QWidget* w = ui::WidgetOf(&balloon);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(w->testAttribute(Qt::WA_ShowWithoutActivating));
    CRgn round;
    round.CreateRoundRectRgn(0, 0, 100, 50, 20, 20);
    EXPECT_TRUE(balloon.SetWindowRgn(&round));
    // The 20 by 20 corner ellipses cut off the outermost corner pixel, while the centre stays
    // inside the shape.
    EXPECT_FALSE(w->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(w->mask().contains(QPoint(50, 25)));
    EXPECT_TRUE(balloon.SetLayeredWindowAttributes(0, 204, LWA_ALPHA));
    // 204 of 255 is an opacity of 0.8.
    EXPECT_NEAR(w->windowOpacity(), 0.8, 0.01);
    // Transparency by colour key is refused with a failure result, not silently accepted.
    EXPECT_FALSE(balloon.SetLayeredWindowAttributes(RGB(255, 0, 255), 0, LWA_COLORKEY));
    // The flag has to follow a change of style after creation too, not just the style given to
    // CreateEx.
    balloon.ModifyStyleEx(WS_EX_TOPMOST, 0);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowStaysOnTopHint);
}
