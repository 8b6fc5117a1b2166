/*
 * Checks the property editors' helpers from the outside: splitting and extending the stored
 * command history, working out a slider's range, the input dialog and the list of the process's
 * windows. The helper test calls plain functions, while the other two start the UI harness first.
 * The input dialog keeps its caption from one call to the next, so the calls in its test build on
 * each other and their order matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/UiTest.h"
#include "tools/Probix/app/PropertyEditors.h"
#include "tools/Probix/viewmodel/Property.h"

namespace {

TEST(EditorsTest, CommandHistoryAndSliderRange) {
    using Probix::SplitCommandHistory;
    EXPECT_TRUE(SplitCommandHistory("").empty());
    // The first command stored is ";" + the command: an empty first part.
    EXPECT_EQ(SplitCommandHistory(";DetectorScanRate?"), (std::vector<std::string>{"", "DetectorScanRate?"}));
    // Two separators make three parts, the last one empty, whereas the empty string above makes no
    // part at all.
    EXPECT_EQ(SplitCommandHistory("a;b;"), (std::vector<std::string>{"a", "b", ""}));
    std::vector<std::string> shown = {"DetectorScanRate?"};
    // The match ignores case: "detectorscan" begins "DetectorScanRate?", so the list stays as it
    // was.
    EXPECT_FALSE(Probix::RememberCommand(shown, "detectorscan")) << "a prefix of a stored command is not added";
    EXPECT_TRUE(Probix::RememberCommand(shown, "DetectorMode?"));
    EXPECT_EQ(shown.front(), "DetectorMode?") << "the newest stands first";

    Property wide(L"Gain", L"MinValue=0|MaxValue=70000|");
    const Probix::SliderRange cut = Probix::SliderRangeOf(wide);
    EXPECT_EQ(cut.maximum, 70000 & 0xFFFF) << "the track bar's range travels in 16 bits";
    // The page is a tenth of the uncut maximum, 70000 / 10; the cut one, 4464, would give 446.
    EXPECT_EQ(cut.page, 7000);
    Property plain(L"Plain", L"");
    const Probix::SliderRange fallback = Probix::SliderRangeOf(plain);
    EXPECT_EQ(fallback.minimum, 0);
    EXPECT_EQ(fallback.maximum, 100);
    EXPECT_EQ(fallback.page, 10);
    int value = 0;
    // Bound by reference, the property writes straight into the local, which is how the 70000 set
    // below shows up in it.
    plain.Value.Bind(TaggedValue::ByRef | TaggedValue::Int32, &value);
    wide.Value.Bind(TaggedValue::ByRef | TaggedValue::Int32, &value);
    wide.Settable = true;
    wide.SetValue(70000);
    EXPECT_EQ(value, 70000) << "the value itself is clamped by the metadata, not by the track bar";
}

}  // namespace

namespace {

// Dialog 129's editable list: a suggestion picked or a text of one's own; the plain input
// afterwards offers none and keeps the last title when given none.
TEST(EditorsTest, InputDialogSuggestions) {
    ui::test::Start();
    struct Seen {
        std::wstring title, text;
        int choices = 0;
    };
    std::vector<Seen> seen;
    // The handler runs after this lambda has returned, so pick and typed are captured by value. A
    // negative pick leaves the selection alone and a null text leaves the field alone.
    auto answer = [&seen](int pick, const wchar_t* typed) {
        ui::test::SetModalHandler([&seen, pick, typed](CWnd* m) {
            auto* d = static_cast<CDialog*>(m);
            // Recorded before anything is changed, so seen holds what the dialog opened with.
            seen.push_back({d->GetWindowText(), d->GetDlgItemText(1000), int(d->SendDlgItemMessage(1000, CB_GETCOUNT))});
            if (pick >= 0) d->SendDlgItemMessage(1000, CB_SETCURSEL, WPARAM(pick));
            if (typed) d->SetDlgItemText(1000, typed);
            d->SendMessage(WM_COMMAND, IDOK, 0);
        });
    };
    Probix::SetInputChoices({L"127.0.0.1", L"127.0.0.78:56789"});
    std::wstring value = L"127.0.0.1";
    // The index counts from zero, so 1 picks the second suggestion.
    answer(1, nullptr);
    EXPECT_TRUE(Probix::RunInputDialog(L"Add Detector - IP Address (:Port)", value, nullptr));
    EXPECT_EQ(value, L"127.0.0.78:56789");
    answer(-1, L"127.0.0.9:7000");
    EXPECT_TRUE(Probix::RunInputDialog(L"", value, nullptr));
    EXPECT_EQ(value, L"127.0.0.9:7000");
    answer(-1, nullptr);
    value = L"800";
    EXPECT_TRUE(Probix::ShowInputDialog(L"", value, nullptr));
    EXPECT_EQ(value, L"800");
    ui::test::SetModalHandler(nullptr);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].title, L"Add Detector - IP Address (:Port)");
    EXPECT_EQ(seen[0].text, L"127.0.0.1") << "the initial text, not the first suggestion's";
    EXPECT_EQ(seen[0].choices, 2);
    EXPECT_EQ(seen[1].title, L"Add Detector - IP Address (:Port)") << "an empty caption keeps the last";
    EXPECT_EQ(seen[2].choices, 0);
    EXPECT_EQ(seen[2].text, L"800");
}

}  // namespace

TEST(EditorsTest, ProcessWindowsAreTheTopLevelOnesInOrder) {
    ui::test::Start();
    // Windows may be open already, so the list is compared with this starting state and not with
    // an empty one.
    const std::vector<HWND> before = Probix::GetProcessWindows();
    CWnd main, log, pane;
    ASSERT_TRUE(main.Create(L"main", WS_OVERLAPPEDWINDOW, CRect(0, 0, 200, 100), nullptr, 1));
    ASSERT_TRUE(log.Create(L"log", WS_POPUP, CRect(0, 0, 200, 100), nullptr, 2));
    // A child of main is not a top-level window, so it is missing from the expected list.
    ASSERT_TRUE(pane.Create(L"pane", WS_CHILD, CRect(0, 0, 20, 10), &main, 3));
    std::vector<HWND> expected = before;
    expected.push_back(main.GetSafeHwnd());
    expected.push_back(log.GetSafeHwnd());
    EXPECT_EQ(Probix::GetProcessWindows(), expected);
    pane.DestroyWindow(), log.DestroyWindow(), main.DestroyWindow();
    EXPECT_EQ(Probix::GetProcessWindows(), before);
}
