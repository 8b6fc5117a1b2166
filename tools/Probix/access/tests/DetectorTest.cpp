/*
 * Checks a CVNQ::Detector with its Info, Settings, Properties and LineRateTrend against a fake
 * interface, without hardware. Input goes in as module counts, property maps, raw lines or rate
 * samples; results are read from the detector, from the calls the interface recorded and from the
 * lines the sink got. Geometry has to be applied after the module fields change, because the
 * total, the selected diode and the line size follow from it. The log is shared by the process, so
 * the test that counts its lines clears it first.
 */
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstdio>
#include <fstream>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/text/Text.h"
#include "tools/Probix/testsupport/FakeInterface.h"
#include "tools/Probix/utils/WriteLog.h"

namespace {

class DetectorFixture : public ::testing::Test {
protected:
    probixtest::RecordingSink sink;
    probixtest::FakeInterface interface{&sink};
};

// Odd diode counts are brought to a module size: 255 becomes 256, and 33 and 65 become 64, while
// 100 stays. Sizes 68, 132, 260 and 4 include 4 reference diodes, which the active count leaves
// out: 68 - 4 = 64, and 4 - 4 = 0.
TEST_F(DetectorFixture, ModuleGeometryFromTheDiodeCount) {
    struct Case {
        unsigned read, modules;
        unsigned diodes, refs;
        float pitch;
        const char* active;
    };
    const Case cases[] = {
            {192, 2, 128, 0, 0.4f, "128"}, {255, 2, 256, 0, 0.2f, "256"}, {33, 2, 64, 0, 1.5f, "64"},
            {65, 2, 64, 0, 1.6f, "64"},    {68, 2, 68, 4, 0.8f, "64"},    {132, 2, 132, 4, 0.4f, "128"},
            {260, 2, 260, 4, 0.2f, "256"}, {4, 2, 4, 4, 0.2f, "0"},       {100, 2, 100, 0, 0.8f, "100"},
            // this tool's own pitch for the 1024-diode module
            {1024, 2, 1024, 0, 0.054f, "1024"},
    };
    for (const Case& c : cases) {
        CVNQ::Detector* d = interface.Add();
        d->Info.DiodesPerModule = c.read;
        d->Info.NumberOfModules = c.modules;
        // No case expects 9, so a reference count that was not overwritten shows up, also where 0
        // is right.
        d->Info.RefDiodesPerModule = 9;
        d->Info.ApplyModuleGeometry();
        d->WriteProperties();
        EXPECT_EQ(d->Info.DiodesPerModule, c.diodes) << c.read;
        EXPECT_EQ(d->Info.RefDiodesPerModule, c.refs) << c.read;
        EXPECT_FLOAT_EQ(d->Info.DiodePitch, c.pitch) << c.read;
        EXPECT_FLOAT_EQ(d->Info.LinePitch, c.pitch) << c.read;
        EXPECT_EQ(d->Properties->Properties.at("ActiveDiodesPerModule"), c.active) << c.read;
        EXPECT_EQ(d->Properties->Properties.at("Interface"), "TCP (test)");
    }
    CVNQ::Detector* d = interface.Add();
    // DiodesPerModule keeps its default of 64: 6 x 64 = 384 diodes, the middle one selected, and
    // 384 x 2 + 6 = 774 bytes a line.
    d->Info.NumberOfModules = 6;
    d->Info.ApplyModuleGeometry();
    EXPECT_EQ(d->Info.TotalDiodes, 384u);
    EXPECT_EQ(d->SelectedDiode, 192u);
    EXPECT_EQ(interface.GetLineSize(d), 774u);
    // Without modules the selection has to go back to 0; the old 192 would point past an empty
    // line.
    d->Info.NumberOfModules = 0;
    d->Info.ApplyModuleGeometry();
    EXPECT_EQ(d->Info.TotalDiodes, 0u);
    EXPECT_EQ(d->SelectedDiode, 0u);
}

// An interface answers for its own detectors. For one of another interface, or null, it gives 0,
// false or an empty string instead of an error.
TEST_F(DetectorFixture, ForeignDetectorsGetNeutralResults) {
    probixtest::FakeInterface other(&sink);
    CVNQ::Detector* foreign = other.Add();
    foreign->Info.NumberOfModules = 6;
    foreign->Info.ApplyModuleGeometry();
    EXPECT_EQ(interface.GetLineSize(foreign), 0u);
    EXPECT_EQ(interface.GetLineSize(nullptr), 0u);
    EXPECT_FALSE(interface.IsConnected(foreign));
    EXPECT_EQ(interface.SendCommand(foreign, "DetectorName?"), "");
    EXPECT_TRUE(foreign->IsConnected());  // its own interface holds it
    EXPECT_EQ(interface.Reserved(), 1);
    EXPECT_FALSE(interface.CanAddDetector());
    EXPECT_TRUE(interface.CanScanForDetectors());
    EXPECT_TRUE(interface.SettingsAreAdjustable());
}

TEST_F(DetectorFixture, OversizedDescriptionKeepsTheDefaults) {
    Utils::Log().Clear();
    Utils::Log().Open();
    CVNQ::Detector* d = interface.Add();
    std::map<std::string, std::string> description{
            {"Name", "big"}, {"DiodesPerModule", "1024"}, {"NumberOfModules", "2000000"}};
    // 1024 x 2000000 diodes are refused as a whole: both counts keep their defaults, 0 and 64,
    // though 1024 alone would be valid. InfoComplete is set all the same, so it does not tell that
    // the description was accepted.
    d->Info.ReadProperties(description);
    EXPECT_EQ(d->Info.TotalDiodes, 0u);
    EXPECT_EQ(d->Info.NumberOfModules, 0u);
    EXPECT_EQ(d->Info.DiodesPerModule, 64u);
    EXPECT_TRUE(d->Info.InfoComplete);
    const auto lines = Utils::Log().Lines();
    Utils::Log().Close();
    ASSERT_EQ(lines.size(), 1u);
    // A log line starts with its level and a comma; the refusal is logged once, at level 2.
    EXPECT_EQ(lines[0].substr(0, 2), L"2,");
    // 64 modules of 1024 is the largest line a record can carry
    description["NumberOfModules"] = "63";
    // A refusal does not stick: the same detector takes the next description, 63 x 1024 = 64512
    // diodes.
    d->Info.ReadProperties(description);
    EXPECT_EQ(d->Info.TotalDiodes, 63u * 1024u);
}

// Numbers are read up to the first character that is no digit: "68abc" gives 68 and "none" gives
// 0. EnergyBands of -2 is raised to 1. The caller's map is changed, as missing keys are added to
// it with empty values.
TEST_F(DetectorFixture, ReadPropertiesFillsMissingKeysAndReadsNumbersAsAtoi) {
    CVNQ::Detector* d = interface.Add();
    // Set beforehand to show that a missing key switches it off rather than leaving the old value.
    d->Info.Configurable = true;
    std::map<std::string, std::string> p{{"Name", "X-Line"}, {"Id", "260"}, {"DiodesPerModule", "68abc"},
                                         {"NumberOfModules", "none"}, {"EnergyBands", "-2"}};
    d->Info.ReadProperties(p);
    EXPECT_EQ(d->Info.Name, "X-Line");
    EXPECT_EQ(d->Info.Id, 4);  // low 8 bits
    EXPECT_EQ(d->Info.DiodesPerModule, 68u);
    EXPECT_EQ(d->Info.RefDiodesPerModule, 4u);
    EXPECT_EQ(d->Info.NumberOfModules, 0u);
    EXPECT_EQ(d->Info.EnergyBands, 1u);
    EXPECT_FALSE(d->Info.Configurable);
    EXPECT_EQ(p.count("SerialNumber"), 1u);  // added, empty
    EXPECT_EQ(p.at("Version"), "");
}

TEST_F(DetectorFixture, TestModeSwitchesBitFifteenAndRestartsTheCounting) {
    CVNQ::Detector* d = interface.Add();
    d->Info.NumberOfModules = 1;
    d->Info.DiodesPerModule = 4;
    d->Info.ApplyModuleGeometry();
    // Bit 15 of the first word sets a pack sensor, and the line counts up the totals, so the zeros
    // checked below prove a restart.
    d->OnNewLine(1, std::vector<uint16_t>{0x8000, 2, 3, 4});
    d->SetTestMode(true);
    // 0x0802 with bit 15 set is 0x8802, or 34818 in the recorded calls; switching back gives 2050.
    EXPECT_EQ(d->Settings.Mode, 0x8802u);
    d->SetTestMode(false);
    EXPECT_EQ(d->Settings.Mode, 0x802u);
    // Each switch stops scanning, sends mode, rate and exposure in this order and starts scanning
    // again. Rate and exposure are sent although just the mode changed.
    EXPECT_EQ(interface.calls, (std::vector<std::string>{"scan off", "mode 34818", "rate 800", "exposure 1250",
                                                         "scan on", "scan off", "mode 2050", "rate 800",
                                                         "exposure 1250", "scan on"}));
    EXPECT_EQ(d->Counters.TotalLines, 0u);
    EXPECT_FALSE(d->Counters.LineDataActive);
    EXPECT_EQ(d->LineStatistics.LineCount, 0u);
    EXPECT_EQ(d->PackSensors(0), (std::array<uint8_t, 2>{0, 0}));
    EXPECT_EQ(d->CopyLastLine().size(), 4u);  // the last line stays
}

// The two top bits of a line's first word are the pack sensors, 0x8000 the first and 0x4000 the
// second. They go into a ring of 10000 entries, read by age: 0 is the newest, 9999 the oldest.
TEST_F(DetectorFixture, LinesReachCountersPackSensorsAndTheSink) {
    CVNQ::Detector* d = interface.Add();
    d->Info.NumberOfModules = 1;
    d->Info.DiodesPerModule = 4;
    d->Info.ApplyModuleGeometry();
    d->OnNewLine(9, std::vector<uint16_t>{});  // no words: nothing at all
    EXPECT_EQ(d->Counters.TotalLines, 0u);
    EXPECT_TRUE(sink.ids.empty());

    d->OnNewLine(1, std::vector<uint16_t>{0x8000 | 5, 6, 7, 8});  // pack sensor 1
    for (uint16_t id = 2; id <= 10000; ++id) d->OnNewLine(id, std::vector<uint16_t>{0x4000, 1, 1, 1});
    EXPECT_EQ(d->PackSensors(9999), (std::array<uint8_t, 2>{1, 0}));  // entry 0, oldest
    d->OnNewLine(10001, std::vector<uint16_t>{0xC000, 1, 1, 1});       // overwrites entry 0
    EXPECT_EQ(d->PackSensors(0), (std::array<uint8_t, 2>{1, 1}));
    EXPECT_EQ(d->PackSensors(9999), (std::array<uint8_t, 2>{0, 1}));
    EXPECT_EQ(d->PackSensorPosition.load(), 1u);
    EXPECT_EQ(d->Counters.TotalLines, 10001u);
    EXPECT_TRUE(d->Counters.LineDataActive);
    EXPECT_EQ(sink.ids.size(), 10001u);
    EXPECT_EQ(sink.ids.back(), 10001);
    // The sensor bits are not masked off: sink and last line both get 0xC000 as it came.
    EXPECT_EQ(sink.last, (std::vector<uint16_t>{0xC000, 1, 1, 1}));
    EXPECT_EQ(d->CopyLastLine(), sink.last);
}

// The expected exposures are the line period in microseconds times the percentage, less 40, and
// not below 0. At 800 Hz the period is 1250, so 50 % gives 625 - 40 = 585; at 100000 Hz it is 10,
// which leaves 0. A percentage of 0 is stored as 100, whereas -5 is stored as 0.
TEST(DetectorSettingsTest, ExposurePercent) {
    struct Case {
        uint32_t rate;
        int32_t percent;
        uint32_t stored, exposure;
    };
    const Case cases[] = {{800, 50, 50, 585}, {800, 0, 100, 1210}, {800, 150, 100, 1210},
                          {800, -5, 0, 0},    {0, 50, 50, 0},       {100000, 100, 100, 0}};
    for (const Case& c : cases) {
        CVNQ::DetectorSettings s(nullptr);
        s.ScanRate = c.rate;
        s.SetExposurePercent(c.percent);
        EXPECT_EQ(s.ExposurePercent, c.stored) << c.percent;
        EXPECT_EQ(s.ExposureTime, c.exposure) << c.rate << " " << c.percent;
        s.Apply();  // no owner: nothing
    }
}

// LastError and a key with a space, which XML does not allow in a name, are left out; an empty
// value keeps its element. The elements come in the order of the map's keys.
TEST_F(DetectorFixture, DescriptionXmlIsWellFormedAndReadsBackWhole) {
    CVNQ::Detector* d = interface.Add();
    d->Properties->Properties = {{"Name", "A&<B>"}, {"LastError", "x"}, {"Id", "3"}, {"Empty", ""},
                                 {"bad key", "1"}};
    const std::string xml = d->BuildDescriptionXml();
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
              "  <specVersion>\n    <major>1</major>\n    <minor>0</minor>\n  </specVersion>\n"
              "  <device>\n    <Empty></Empty>\n    <Id>3</Id>\n    <Name>A&amp;&lt;B&gt;</Name>\n"
              "  </device>\n</root>\n");

    testsupport::ScratchFolder scratch("probix-xml");
    // The temporary stream closes at the end of this statement, so xmllint finds the whole file.
    std::ofstream(scratch / "description.xml") << xml;
    const std::string command = "xmllint --noout '" + (scratch / "description.xml").string() + "'";
    // Needs xmllint on the path; without it the shell's status is not 0 and the check fails.
    EXPECT_EQ(std::system(command.c_str()), 0);
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
    // The text belongs to doc and is valid as long as doc is.
    const char* name = doc.RootElement()->FirstChildElement("device")->FirstChildElement("Name")->GetText();
    EXPECT_STREQ(name, "A&<B>");
}

// Ten samples make one record in a ring of 25920, and GetHistory returns the newest first. An
// empty record has count 0 and the largest value as its minimum.
TEST_F(DetectorFixture, LineRateRecordsOfTenSamples) {
    CVNQ::Detector* d = interface.Add();
    LineRateTrend& trend = d->LineRateTrend;
    auto history = trend.GetHistory();
    ASSERT_EQ(history.size(), 25920u);
    EXPECT_EQ(history[0].minimum, 0xFFFFFFFFu);
    EXPECT_EQ(history[0].count, 0u);

    for (uint32_t r : {100, 300, 200, 100, 300, 200, 100, 300, 200}) trend.AddSample(r);
    EXPECT_EQ(trend.GetHistory()[0].count, 0u);  // nine samples close nothing
    trend.AddSample(100);
    history = trend.GetHistory();
    EXPECT_EQ(history[0].minimum, 100u);
    EXPECT_EQ(history[0].maximum, 300u);
    // Three rounds of 100, 300 and 200 plus the last 100 make 1900, over 10 samples 190.
    EXPECT_FLOAT_EQ(history[0].mean, 190.0f);
    EXPECT_EQ(history[0].count, 10u);
    EXPECT_NE(history[0].time.FileTime(), 0u);

    // While disconnected, ten samples still close a record, but with the range 0 to 0xFFFFFFFF and
    // mean 0 in place of the 500 fed in.
    interface.connected = false;
    for (int i = 0; i < 10; ++i) trend.AddSample(500);
    history = trend.GetHistory();
    EXPECT_EQ(history[0].minimum, 0u);
    EXPECT_EQ(history[0].maximum, 0xFFFFFFFFu);
    EXPECT_EQ(history[0].mean, 0.0f);
    EXPECT_EQ(history[1].maximum, 300u);

    interface.connected = true;
    // Two records exist, so 25918 more fill the ring without overwriting one.
    for (int record = 2; record < 25920; ++record)
        for (int i = 0; i < 10; ++i) trend.AddSample(7);
    EXPECT_EQ(trend.GetHistory().back().maximum, 300u);  // the oldest, still in slot 0
    for (int i = 0; i < 10; ++i) trend.AddSample(42);  // slot 0 again
    history = trend.GetHistory();
    EXPECT_EQ(history[0].maximum, 42u);
    EXPECT_EQ(history.back().maximum, 0xFFFFFFFFu);  // slot 1, the disconnected record

    // Without a detector the ten samples close no record.
    LineRateTrend orphan(nullptr);
    orphan.Resize(3);
    for (int i = 0; i < 10; ++i) orphan.AddSample(5);
    EXPECT_EQ(orphan.GetHistory()[0].count, 0u);
}

}  // namespace
