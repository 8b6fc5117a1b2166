/*
 * Checks the process-wide clipboard through its public functions, partly from a second thread to
 * show that an opening belongs to one thread. The content outlives a single test, so the fixture
 * empties it beforehand and takes the backend away afterwards. The tests write between an open and
 * a close and read back in a later opening. A small recording backend counts what the closes
 * publish.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/clipboard/Clipboard.h"

using namespace plat;

namespace {

// Emptying works only while this thread has the clipboard open, hence the three steps in SetUp.
// There is no call that takes back a registered name, so tests compare format numbers with each
// other and with the start of the range, not with fixed values.
struct ClipboardTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(OpenClipboard(nullptr));
        EmptyClipboard();
        CloseClipboard();
    }
    void TearDown() override { SetClipboardBackend(nullptr); }
};

// The terminating zero is left out: Bytes("abc") is three bytes long.
std::vector<uint8_t> Bytes(const char* s) { return {s, s + std::strlen(s)}; }

// Each Publish adds one list, so the size of `published` is the number of publishes. It needs no
// lock because Publish runs on the closing thread, here the test's own.
struct RecordingBackend : ClipboardBackend {
    std::vector<std::vector<uint32_t>> published;
    void Publish(const std::vector<uint32_t>& formats) override { published.push_back(formats); }
};

}  // namespace

TEST_F(ClipboardTest, RegisteredFormatsAreNumberedOncePerName) {
    const uint32_t a = RegisterClipboardFormat("Tessaro-Module");
    EXPECT_GE(a, CLIPBOARD_FIRST_REGISTERED);
    EXPECT_EQ(a, RegisterClipboardFormat("tessaro-module"));
    EXPECT_NE(a, RegisterClipboardFormat("Other"));
    EXPECT_EQ(GetClipboardFormatName(a), "Tessaro-Module");
    EXPECT_EQ(RegisterClipboardFormat(""), 0u);
    EXPECT_EQ(GetClipboardFormatName(CF_DIB), "");
}

TEST_F(ClipboardTest, RecordsNeedTheClipboardOpenOnTheCallingThread) {
    const uint32_t f = RegisterClipboardFormat("Tessaro-Module");
    const auto rec = Bytes("record");
    std::vector<uint8_t> out;
    EXPECT_FALSE(SetClipboardData(f, rec.data(), rec.size()));
    EXPECT_FALSE(EmptyClipboard());

    int owner = 0;
    ASSERT_TRUE(OpenClipboard(&owner));
    ASSERT_TRUE(OpenClipboard(&owner));  // nested on the same thread
    bool otherThreadOpened = true;
    // Joined at once, so the flag is written before it is read.
    std::thread([&] { otherThreadOpened = OpenClipboard(nullptr); }).join();
    EXPECT_FALSE(otherThreadOpened);
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_TRUE(SetClipboardData(f, rec.data(), rec.size()));
    EXPECT_TRUE(CloseClipboard());
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
    EXPECT_EQ(GetClipboardOwner(), &owner);

    EXPECT_TRUE(IsClipboardFormatAvailable(f));
    EXPECT_FALSE(GetClipboardData(f, out));  // not open
    std::thread([&] {
        ASSERT_TRUE(OpenClipboard(nullptr));
        EXPECT_TRUE(GetClipboardData(f, out));
        // The failed request has to leave `out` alone, since `out` is compared with the record
        // after the join.
        EXPECT_FALSE(GetClipboardData(CF_TEXT, out));
        CloseClipboard();
    }).join();
    EXPECT_EQ(out, rec);
}

TEST_F(ClipboardTest, DelayedFormatsRenderOnceOnFirstRequest) {
    std::atomic<int> calls{0};
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    const auto text = Bytes("text");
    SetClipboardData(CF_TEXT, text.data(), text.size());
    // The renderer reads another format, as a bitmap rendered from the palette would.
    ASSERT_TRUE(SetClipboardDataDelayed(CF_DIB, [&](uint32_t format) {
        // The renderer calls back into the clipboard while a request for CF_DIB is under way, so
        // it must not be run under a lock that this inner call would wait for.
        ++calls;
        std::vector<uint8_t> t;
        EXPECT_TRUE(RenderClipboardFormatForDesktop(CF_TEXT, t));
        t.push_back(uint8_t(format));
        return t;
    }));
    ASSERT_TRUE(
            SetClipboardDataDelayed(CF_PALETTE, [](uint32_t) { return std::vector<uint8_t>{}; }));
    CloseClipboard();
    EXPECT_EQ(calls, 0);

    std::vector<uint8_t> out;
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(GetClipboardData(CF_DIB, out));
    // The second request is answered from the stored result: `calls` stays at 1, and `out` is
    // replaced, not extended, so it ends with five bytes.
    EXPECT_TRUE(GetClipboardData(CF_DIB, out));
    EXPECT_FALSE(GetClipboardData(CF_PALETTE, out));  // rendered nothing
    CloseClipboard();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{'t', 'e', 'x', 't', uint8_t(CF_DIB)}));
}

TEST_F(ClipboardTest, BackendSeesChangedContentAndFeedsDesktopCopies) {
    auto backend = std::make_shared<RecordingBackend>();
    SetClipboardBackend(backend);
    const auto rec = Bytes("abc");

    ASSERT_TRUE(OpenClipboard(nullptr));
    CloseClipboard();
    EXPECT_TRUE(backend->published.empty());  // nothing changed

    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // Stored as 13 and then 1, but published as {1, 13}: the list is in ascending order, and the
    // emptying and both records together make one publish.
    SetClipboardData(CF_UNICODETEXT, rec.data(), rec.size());
    SetClipboardData(CF_TEXT, rec.data(), rec.size());
    CloseClipboard();
    ASSERT_EQ(backend->published.size(), 1u);
    EXPECT_EQ(backend->published[0], (std::vector<uint32_t>{CF_TEXT, CF_UNICODETEXT}));

    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(ReplaceClipboardFromDesktop({{CF_TEXT, Bytes("x")}}));  // open: refused
    CloseClipboard();
    EXPECT_TRUE(ReplaceClipboardFromDesktop({{CF_TEXT, Bytes("desktop")}}));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_EQ(GetClipboardOwner(), nullptr);
    std::vector<uint8_t> out;
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(GetClipboardData(CF_TEXT, out));
    CloseClipboard();
    EXPECT_EQ(out, Bytes("desktop"));
    EXPECT_EQ(backend->published.size(), 1u);  // desktop copies are not echoed back
}
