/*
 * Opens child frames through the shared helper and follows who owns them. A test frame carries a
 * view that notes what it sees of the creator's data during its initial update, and a global
 * counter records each frame's destruction. Success must leave a visible frame without a pointer
 * to that data; failure must leave no frame.
 */
#include <gtest/gtest.h>

#include "platform/ui/UiTest.h"
#include "util/ViewFrame.h"

namespace {

// Kept outside the frame, because a deleted frame can no longer be asked.
int g_framesDeleted = 0;

struct Handed {
    int value = 0;
};

// Deletes itself when its window goes, as the programs' chart frames do.
struct SelfDeletingFrame : CMDIChildWnd {
    ~SelfDeletingFrame() override { ++g_framesDeleted; }
    void PostNcDestroy() override {
        // The view goes while the frame is still whole. Deleting the frame must come last, since
        // no member may be touched after it.
        view.reset();
        delete this;
    }
    const Handed* m_creation = nullptr;
    std::unique_ptr<CView> view;
};

struct RecordingView : CView {
    explicit RecordingView(bool fail = false) : fail_(fail) {}
    BOOL OnCreate() override { return fail_ ? 0 : 1; }
    void OnInitialUpdate() override {
        auto* frame = dynamic_cast<SelfDeletingFrame*>(GetParentFrame());
        // Tells three outcomes apart: 0 means no initial update ran, -1 that it ran without
        // creation data, and 42 that it saw the fixture's data.
        seen = frame && frame->m_creation ? frame->m_creation->value : -1;
    }
    void OnDraw(CDC*) override {}
    int seen = 0;

private:
    bool fail_;
};

struct ViewFrameTest : ::testing::Test {
    void SetUp() override {
        ui::test::Start();
        g_framesDeleted = 0;
        ASSERT_TRUE(main.LoadFrame(3015, WS_POPUP | WS_VISIBLE));
    }
    SelfDeletingFrame* Open(CMDIFrameWnd* into, bool failingView, RecordingView*& view) {
        auto frame = std::make_unique<SelfDeletingFrame>();
        frame->view = std::make_unique<RecordingView>(failingView);
        // Taken before the frame is moved away. The frame still owns the view, so after a failed
        // open this pointer dangles and may not be followed.
        view = static_cast<RecordingView*>(frame->view.get());
        return OpenViewFrame(std::move(frame), handed, into, L"Histogram", CSize(300, 200),
                             *view);
    }
    CMDIFrameWnd main;
    Handed handed{42};
};

}  // namespace

TEST_F(ViewFrameTest, OpensAVisibleChildWhoseViewSeesTheCreatorsDataOnce) {
    RecordingView* view = nullptr;
    SelfDeletingFrame* frame = Open(&main, false, view);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(view->seen, 42);
    EXPECT_EQ(frame->m_creation, nullptr);  // nothing of the creator is kept
    EXPECT_EQ(frame->GetActiveView(), view);
    EXPECT_TRUE(frame->IsWindowVisible());
    CRect r;
    frame->GetWindowRect(&r);
    EXPECT_EQ(r.Size(), CSize(300, 200));
    EXPECT_EQ(main.GetChildFrames().size(), 1u);
    frame->DestroyWindow();
    EXPECT_EQ(g_framesDeleted, 1);
}

// Every way it fails frees the frame exactly once (the sanitizer reports a second free).
TEST_F(ViewFrameTest, FailingViewOrMissingClientFreesTheFrameOnce) {
    RecordingView* view = nullptr;
    EXPECT_EQ(Open(&main, true, view), nullptr);
    EXPECT_EQ(g_framesDeleted, 1);
    EXPECT_TRUE(main.GetChildFrames().empty());

    CMDIFrameWnd unloaded;  // no client window
    EXPECT_EQ(Open(&unloaded, false, view), nullptr);
    EXPECT_EQ(g_framesDeleted, 2);
    EXPECT_EQ(Open(nullptr, false, view), nullptr);
    EXPECT_EQ(g_framesDeleted, 3);
}
