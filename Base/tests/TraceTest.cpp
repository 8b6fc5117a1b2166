/*
 * Checks what the trace, status and event calls hand to their sinks, which are replaceable
 * function pointers. The fixture clears the recorded output before each test, and most tests then
 * read back what the recording sinks kept. Where another sink is needed, a scoped override puts it
 * in place, and the recording one is back when the scope ends.
 */
#include "Base/Trace.h"

#include <gtest/gtest.h>

#include <string>

#include "Base/testsupport/TestSinks.h"

using testsupport::SinkOverride;

namespace {

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ClearAll(); }
};

// Stands in for a variadic caller, since TraceFormatV takes a va_list, which only such a function
// can start.
void TraceFormatVHelper(const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceFormatV(format, args);
    va_end(args);
}

// A sink is a plain function pointer and cannot capture, so the recorder leaves the address in a
// global.
const char* g_seenText = nullptr;
void RecordPointer(const char* text) { g_seenText = text; }

TEST_F(TraceTest, NullSinksDropEverything) {
    SinkOverride<TraceSinkFn> t(TraceSink, nullptr);
    SinkOverride<StatusSinkFn> s(StatusSink, nullptr);
    SinkOverride<EventSinkFn> e(EventSink, nullptr);
    // Calling through a null pointer would crash, so each of these calls has to test its sink
    // first.
    TraceText("a");
    TraceFormat("%d", 1);
    TraceFormatVHelper("%d", 2);
    TraceTextW(L"b");
    TraceFormatW(L"%d", 3);
    ReportStartupStatus(L"c");
    ReportStartupStatusFormat(L"%d", 4);
    RaiseEvent(13);
    ClearEvent(13);
    EXPECT_TRUE(testsupport::TraceLines().empty());
    EXPECT_TRUE(testsupport::StatusTexts().empty());
    EXPECT_TRUE(testsupport::Events().empty());
}

TEST_F(TraceTest, TraceTextPassesLongTextWholeWithoutCopy) {
    std::string text(10000, 'x');
    text += "end";
    {
        SinkOverride<TraceSinkFn> t(TraceSink, RecordPointer);
        TraceText(text.c_str());
    }
    // Compares the two addresses, not the characters: equal pointers show that no copy was made.
    EXPECT_EQ(g_seenText, text.c_str());
    TraceText(text.c_str());
    ASSERT_EQ(testsupport::TraceLines().size(), 1u);
    EXPECT_EQ(testsupport::TraceLines()[0], text);
}

TEST_F(TraceTest, NarrowFormatsCutAt2047) {
    std::string longText(3000, 'n');
    TraceFormat("%s", longText.c_str());
    TraceFormatVHelper("%s", longText.c_str());
    // Exactly at the limit, so nothing is cut. The temporary string lives until the call has
    // returned.
    TraceFormat("%s", std::string(2047, 'k').c_str());
    auto lines = testsupport::TraceLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(2047, 'n'));
    EXPECT_EQ(lines[1], std::string(2047, 'n'));
    EXPECT_EQ(lines[2], std::string(2047, 'k'));
}

TEST_F(TraceTest, NarrowFormatKeepsTheSystemsConventions) {
    // %S takes wide text in a narrow format. The number does not fit 32 bits, so a shortened
    // argument would show.
    TraceFormat("ERROR: %S %s %I64d", L"wide\u00e9", "narrow",
                static_cast<long long>(-5000000000LL));
    ASSERT_EQ(testsupport::TraceLines().size(), 1u);
    EXPECT_EQ(testsupport::TraceLines()[0], "ERROR: wide\xc3\xa9 narrow -5000000000");
}

TEST_F(TraceTest, WideTextsCutAt2047CharactersBeforeConversion) {
    // 2, 3 and 4 UTF-8 bytes per character: the UTF-8 form is longer than 2047 bytes.
    struct Case {
        // Holds U+1F600 in a single element, which needs a 32-bit wchar_t.
        wchar_t ch;
        std::string utf8;
    };
    const Case cases[] = {{L'\u00e9', "\xc3\xa9"},
                          {L'\u20ac', "\xe2\x82\xac"},
                          {L'\U0001F600', "\xf0\x9f\x98\x80"}};
    for (const Case& c : cases) {
        testsupport::ClearTrace();
        std::wstring longText(3000, c.ch);
        TraceTextW(longText.c_str());
        TraceFormatW(L"%s", longText.c_str());
        TraceFormatW(L"%S|%s", "ab", L"\u00e9");
        std::string expected;
        // The limit counts wide characters, so the four-byte case yields 2047 * 4 = 8188 bytes.
        for (int i = 0; i < 2047; ++i) expected += c.utf8;
        auto lines = testsupport::TraceLines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], expected);
        EXPECT_EQ(lines[1], expected);
        EXPECT_EQ(lines[2], "ab|\xc3\xa9");
    }
}

TEST_F(TraceTest, StatusTexts) {
    std::wstring longText(600, L's');
    ReportStartupStatus(longText.c_str());
    // The plain call passes all 600 characters; the formatted one keeps 511.
    ReportStartupStatusFormat(L"%s", longText.c_str());
    ReportStartupStatusFormat(L"Loading %S", "Setup");
    auto texts = testsupport::StatusTexts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], longText);
    EXPECT_EQ(texts[1], std::wstring(511, L's'));
    EXPECT_EQ(texts[2], L"Loading Setup");
}

TEST_F(TraceTest, RaiseAndClearEvent) {
    RaiseEvent(EVENT_OUT_OF_MEMORY);
    ClearEvent(262);
    auto events = testsupport::Events();
    ASSERT_EQ(events.size(), 2u);
    // The named constant arrives as code 13. Raising and clearing are told apart by the flags, 6
    // against 1.
    EXPECT_EQ(events[0].code, 13);
    EXPECT_EQ(events[0].flags, 6);
    EXPECT_EQ(events[0].value, 0);
    EXPECT_EQ(events[0].context, nullptr);
    EXPECT_EQ(events[1].code, 262);
    EXPECT_EQ(events[1].flags, 1);
}

}  // namespace
