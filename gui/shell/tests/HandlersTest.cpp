/*
 * Checks how text and machine events reach the shell's windows, with recorders in place of the
 * windows. Log text is cut, split into lines and queued, and one posted message announces the
 * queue until it is taken. Status texts go to the registered splash window, which keeps its title
 * and the latest lines. Events pass through an optional code translation into an ordered table,
 * which decides whether a message is posted, while a trace line is written when an event becomes
 * active. The table, hooks and translator are shared by the process, so the fixture installs them
 * before a test and removes them afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "gui/shell/EventTable.h"
#include "gui/shell/NorvoLog.h"
#include "gui/shell/SplashStatusHandler.h"
#include "gui/shell/StatusBarEventHandler.h"

namespace {

using Posted = std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>>;

// The hook keeps a reference to the vector, so the vector must live for as long as anything can be
// posted through the hook.
PostMessageFn Recorder(Posted& posted) {
    return [&posted](uint32_t msg, uintptr_t wp, intptr_t lp) { posted.emplace_back(msg, wp, lp); };
}

// --- log window queue ---------------------------------------------------------

TEST(NorvoLog, SplitsAtLineFeedsAndPostsOnce) {
    CNorvoLog log;
    Posted posted;
    log.SetPostHook(Recorder(posted));
    log.QueueText("first\nsecond\n\n\nthird\n");
    log.QueueText("");
    log.QueueText("\n\n");
    EXPECT_EQ(log.TakeQueuedLines(), (std::vector<std::string>{"first", "second", "third"}));
    // Three lines were queued with one post, and the two later texts without any content added
    // none.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(std::get<0>(posted[0]), 1025u);
    EXPECT_TRUE(log.TakeQueuedLines().empty());
}

TEST(NorvoLog, KeepsTheFirst2047Bytes) {
    CNorvoLog log;
    log.QueueText(std::string(3000, 'x').c_str());
    // The limit covers the whole text before it is split: 2040 letters and the line feed use 2041
    // bytes, which leaves 6 of the 2047 for the b's, and the last line is cut off entirely.
    log.QueueText((std::string(2040, 'a') + "\nbbbbbbb" + "\nlost").c_str());
    // A two-byte character across the cut is dropped whole.
    log.QueueText((std::string(2046, 'c') + "\xc3\xa9" + "tail").c_str());
    auto lines = log.TakeQueuedLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string(2047, 'x'));
    EXPECT_EQ(lines[1], std::string(2040, 'a'));
    EXPECT_EQ(lines[2], "bbbbbb");
    // 2046 letters and the two-byte character make 2048 bytes, one too many. Keeping its first
    // byte would leave broken UTF-8 at the end of the line.
    EXPECT_EQ(lines[3], std::string(2046, 'c'));
}

// --- splash status lines ------------------------------------------------------

struct TestSplash : SplashStatusWindow {
    TestSplash() : SplashStatusWindow(L"Tessaro\u2122 4.0.0.1") {}
    int redraws = 0;
    std::wstring shown;
    void RedrawStatus() override {
        ++redraws;
        shown = ShownText();
    }
};

TEST(SplashStatus, KeepsTheTitleAndTheLatestSixTextsWhileAWindowIsRegistered) {
    // With no window registered the text is dropped, not kept for later: the new splash starts
    // with its title alone.
    SplashStatusHandler(L"before any window");
    TestSplash splash;
    EXPECT_EQ(splash.StatusLines(), std::vector<std::wstring>{L"Tessaro\u2122 4.0.0.1"});
    SetSplashStatusWindow(&splash);
    std::vector<std::wstring> expected{L"Tessaro\u2122 4.0.0.1"};
    for (int i = 1; i <= 9; ++i) {
        SplashStatusHandler((L"line " + std::to_wstring(i)).c_str());
        expected.push_back(L"line " + std::to_wstring(i));
        if (expected.size() > 7) expected.erase(expected.begin() + 1);
        EXPECT_EQ(splash.StatusLines(), expected);
    }
    UnregisterSplashStatusWindow(nullptr);  // another window's removal leaves it
    SplashStatusHandler(L"line 10");
    UnregisterSplashStatusWindow(&splash);
    SplashStatusHandler(L"after the window");
    EXPECT_EQ(splash.StatusLines().size(), 7u);
    EXPECT_EQ(splash.StatusLines().back(), L"line 10");
    EXPECT_EQ(splash.redraws, 10);
    EXPECT_EQ(splash.shown,
              L"Tessaro\u2122 4.0.0.1\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10...");
}

// --- event handler ------------------------------------------------------------

int g_faults = 0;
void CountFault() { ++g_faults; }
int TranslateAlias(int code) { return code == 1000 ? 2 : code; }
void Action(void*) {}

class EventHandlerTest : public ::testing::Test {
protected:
    // The order of this list matters: 2 stands ahead of 100, and the posting rules below depend on
    // that place.
    EventHandlerTest() : table_({13, 2, 100, 133, 294}) {
        table_.SetText(EVENT_TIMESTAMP_FORMAT_ID, L"STAMP");
        // The text of an event is looked up under 61000 plus its code, so event 2 has text 61002.
        table_.SetText(61000 + 2, L"Interlock %d open");
        table_.SetText(61000 + 13, L"Out of Memory");
        table_.SetText(61000 + 100, L"Drive fault");
        table_.SetText(61000 + 133, L"Batch %S");
        table_.SetText(61000 + 294, L"Shift");
    }
    void SetUp() override {
        testsupport::ClearAll();
        g_faults = 0;
        SetEventTable(&table_);
        SetStatusBarPostHook(Recorder(posted_));
        SetMachineFaultHook(CountFault);
    }
    void TearDown() override {
        SetEventTable(nullptr);
        SetStatusBarPostHook(nullptr);
        SetMachineFaultHook(nullptr);
        SetEventCodeTranslator(nullptr);
    }
    // Find's result is dereferenced unchecked, so use this just for codes in the table above.
    const EventEntry& Entry(int code) { return *table_.Find(code); }
    void Raise(int code) { StatusBarEventHandler(code, 6, nullptr, nullptr, nullptr, 0, nullptr); }
    void Clear(int code) { StatusBarEventHandler(code, 1, nullptr, nullptr, nullptr, 0, nullptr); }

    OrderedEventTable table_;
    Posted posted_;
};

TEST_F(EventHandlerTest, RaiseAndClearPostOnlyForTheTopEvent) {
    int ctx = 0;
    StatusBarEventHandler(100, 0x106, Action, nullptr, Action, 8, &ctx);
    EXPECT_EQ(Entry(100).active, 1);
    EXPECT_EQ(Entry(100).flags, 0x106);
    EXPECT_EQ(Entry(100).okAction, Action);
    EXPECT_EQ(Entry(100).retryAction, nullptr);
    EXPECT_EQ(Entry(100).cancelAction, Action);
    EXPECT_EQ(Entry(100).value, 8);
    EXPECT_EQ(Entry(100).context, &ctx);
    EXPECT_EQ(Entry(100).text, L"STAMP\n\nDrive fault");

    Raise(100);  // refresh: posted again, logged once
    StatusBarEventHandler(2, 6, nullptr, nullptr, nullptr, 0, nullptr, 7);  // before 100
    Clear(100);  // 2 stands before it: no post
    Clear(100);  // not active: nothing
    Clear(2);
    Raise(555);  // not in the table
    Clear(555);

    // Raising 100, its refresh and raising 2 each post 1027, as the event was on top at that
    // moment. Clearing 100 beneath 2 posts nothing, and clearing 2 posts 1028.
    EXPECT_EQ(posted_, (Posted{{1027, 100, 0}, {1027, 100, 0}, {1027, 2, 0}, {1028, 2, 0}}));
    EXPECT_EQ(Entry(2).active, 0);
    EXPECT_EQ(Entry(100).active, 0);
    EXPECT_EQ(Entry(100).flags, 0);
    EXPECT_EQ(Entry(100).okAction, nullptr);
    EXPECT_EQ(Entry(100).context, nullptr);  // the clear's context is kept
    EXPECT_EQ(Entry(2).text, L"STAMP\n\nInterlock 7 open");
    // The two line feeds after the stamp become two blanks, so an event stays on one log line. The
    // refresh of 100 added no second line.
    EXPECT_EQ(testsupport::TraceLines(),
              (std::vector<std::string>{"Report Balloon (100): STAMP  Drive fault",
                                        "Report Balloon (2): STAMP  Interlock 7 open"}));
}

TEST_F(EventHandlerTest, MessageFormats) {
    // In this wide format %S takes a narrow string, so the batch name is passed as plain char
    // text.
    StatusBarEventHandler(133, 6, nullptr, nullptr, nullptr, 0, nullptr, "B-17");
    Raise(294);
    // The place of the stamp depends on the event: before the text with a colon and one line feed
    // here, behind the text for 294.
    EXPECT_EQ(Entry(133).text, L"STAMP:\nBatch B-17");
    EXPECT_EQ(Entry(294).text, L"Shift STAMP");

    // A literal text replaces the event text and its time stamp; the log line blanks
    // everything outside 32..127.
    Clear(294);
    // The flags 0x86 are the 6 of a normal raise plus bit 0x80. With them the first callback
    // argument carries a pointer to wide text instead of a function, hence the casts.
    const wchar_t* literal = L"Caf\u00e9 %d\tdone";
    StatusBarEventHandler(294, 0x86,
                          reinterpret_cast<EventCallbackFn>(const_cast<wchar_t*>(literal)), nullptr,
                          nullptr, 0, nullptr, 5);
    EXPECT_EQ(Entry(294).text, L"Caf\u00e9 5\tdone");
    // The accented letter (233) and the tab (9) each turn into a blank, which gives two blanks
    // before the 5. The event was cleared beforehand because a refresh is not logged.
    EXPECT_TRUE(testsupport::HasTraceContaining("Report Balloon (294): Caf  5 done"));

    std::wstring longText(3000, L'w');
    StatusBarEventHandler(100, 0x86,
                          reinterpret_cast<EventCallbackFn>(const_cast<wchar_t*>(longText.c_str())),
                          nullptr, nullptr, 0, nullptr);
    // A literal of 3000 characters is cut to 1023.
    EXPECT_EQ(Entry(100).text, std::wstring(1023, L'w'));
}

TEST_F(EventHandlerTest, AliasCodesAndTheOutOfMemoryFault) {
    Raise(1000);  // no translation installed: not in the table
    EXPECT_EQ(Entry(2).active, 0);
    SetEventCodeTranslator(TranslateAlias);
    Raise(1000);
    EXPECT_EQ(Entry(2).active, 1);

    Raise(13);
    Raise(13);
    Clear(13);
    EXPECT_EQ(g_faults, 3);  // every report of code 13
    EXPECT_EQ(Entry(13).active, 0);
    // The second raise found the event active already, so it called the fault hook again but wrote
    // no second line.
    EXPECT_EQ(testsupport::CountTraceContaining("Report Balloon (13): STAMP  Out of Memory"), 1u);

    SetEventTable(nullptr);  // no table yet: events are dropped
    // Drops the posts of the events raised above, so that anything found afterwards could come
    // only from the raise without a table.
    posted_.clear();
    Raise(100);
    EXPECT_TRUE(posted_.empty());
}

}  // namespace
