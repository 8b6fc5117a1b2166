#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/text/Text.h"
#include "tools/Probix/utils/CustomSettings.h"
#include "tools/Probix/utils/WriteLog.h"

namespace {

TEST(WriteLogTest, FormatsIntoTheRingOnlyWhileTheLogViewExists) {
    Utils::LogRing& ring = Utils::Log();
    ring.Close();
    ring.Clear();
    WriteLog(1, "DIODES", "dropped %d", 1);
    EXPECT_EQ(ring.WrittenCount(), 0u);

    ring.Open();
    WriteLog(2, "DETECTOR", "%s: Line Data %s", "X-Line", "STARTED");
    const std::string longText(700, 'x');
    WriteLog(0, "SRC", "%s", longText.c_str());
    const auto lines = ring.Lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string first = plat::WideToUtf8(lines[0]);
    EXPECT_TRUE(std::regex_match(
            first, std::regex(R"(2,\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d/\d{4}\] DETECTOR::X-Line: Line Data STARTED)")))
            << first;
    // at most 500 characters of the message
    const std::string second = plat::WideToUtf8(lines[1]);
    EXPECT_EQ(second.substr(second.find("::") + 2), std::string(500, 'x'));

    for (int i = 0; i < 600; ++i) WriteLog(0, "SRC", "line %d", i);
    const auto kept = ring.Lines();
    ASSERT_EQ(kept.size(), Utils::LogRing::Capacity);
    EXPECT_NE(kept.front().find(L"::line 88"), std::wstring::npos);  // the 512 newest
    EXPECT_NE(kept.back().find(L"::line 599"), std::wstring::npos);
    EXPECT_EQ(ring.WrittenCount(), 602u);
    ring.Close();
    ring.Clear();
}

TEST(CustomSettingsTest, DefaultsForMissingKeysAndSwitchText) {
    Utils::CustomSettingsMap map;
    EXPECT_EQ(map.Get("DiodeTraceShowNoise", "1"), "1");
    map["DiodeTraceShowNoise"] = "0";
    map.Set("DataLoggerEndCount", "");
    EXPECT_EQ(map.Get("DiodeTraceShowNoise", "1"), "0");
    EXPECT_FALSE(map.GetSwitch("DiodeTraceShowNoise", true));
    EXPECT_TRUE(map.GetSwitch("DataLoggerEndCount", false));  // anything but "0" is on
    EXPECT_TRUE(map.GetSwitch("Missing", true));
}

}  // namespace
