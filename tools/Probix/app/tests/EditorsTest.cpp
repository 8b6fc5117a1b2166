#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/Probix/app/PropertyEditors.h"
#include "tools/Probix/viewmodel/Property.h"

namespace {

TEST(EditorsTest, CommandHistoryAndSliderRange) {
    using Probix::SplitCommandHistory;
    EXPECT_TRUE(SplitCommandHistory("").empty());
    // The first command stored is ";" + the command: an empty first part.
    EXPECT_EQ(SplitCommandHistory(";DetectorScanRate?"), (std::vector<std::string>{"", "DetectorScanRate?"}));
    EXPECT_EQ(SplitCommandHistory("a;b;"), (std::vector<std::string>{"a", "b", ""}));
    std::vector<std::string> shown = {"DetectorScanRate?"};
    EXPECT_FALSE(Probix::RememberCommand(shown, "detectorscan")) << "a prefix of a stored command is not added";
    EXPECT_TRUE(Probix::RememberCommand(shown, "DetectorMode?"));
    EXPECT_EQ(shown.front(), "DetectorMode?") << "the newest stands first";

    Property wide(L"Gain", L"MinValue=0|MaxValue=70000|");
    const Probix::SliderRange cut = Probix::SliderRangeOf(wide);
    EXPECT_EQ(cut.maximum, 70000 & 0xFFFF) << "the track bar's range travels in 16 bits";
    EXPECT_EQ(cut.page, 7000);
    Property plain(L"Plain", L"");
    const Probix::SliderRange fallback = Probix::SliderRangeOf(plain);
    EXPECT_EQ(fallback.minimum, 0);
    EXPECT_EQ(fallback.maximum, 100);
    EXPECT_EQ(fallback.page, 10);
    int value = 0;
    plain.Value.Bind(TaggedValue::ByRef | TaggedValue::Int32, &value);
    wide.Value.Bind(TaggedValue::ByRef | TaggedValue::Int32, &value);
    wide.Settable = true;
    wide.SetValue(70000);
    EXPECT_EQ(value, 70000) << "the value itself is clamped by the metadata, not by the track bar";
}

}  // namespace
