/*
 * Drives module tests from settings file to result files, with made-up diode lines and a fixed
 * clock in place of hardware and real time. A bench writes the ini file first, then builds the
 * model, a fake interface and the test object that reads that file. Lines enter through the
 * model's rings and are picked up by Collect, while stages move on through remote commands or the
 * screen's Advance and Cancel. Outcomes are read from Snapshot, from the remote replies or from
 * the files on disk. A detector has to be selected before commands without an address are
 * answered, and a stage has to be started before its lines are fed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/Text.h"
#include "tools/Probix/testsupport/FakeInterface.h"
#include "tools/Probix/moduletest/ModuleTests.h"
#include "tools/Probix/utils/ProfileText.h"
#include "tools/Probix/viewmodel/Detectors.h"

namespace {

namespace fs = std::filesystem;
using YarleModuleTest::ModuleTests;
using YarleModuleTest::ModuleTestSettings;

// Months count from 0 in std::tm, so 11 is December and the results carry 20/12/2026 03:04:05.
// File names and the first result line are compared literally, so a change here has to be repeated
// in those strings.
std::tm FixedTime() {
    std::tm t{};
    t.tm_year = 2026 - 1900, t.tm_mon = 11, t.tm_mday = 20, t.tm_hour = 3, t.tm_min = 4, t.tm_sec = 5;
    return t;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process id keeps parallel test processes apart. Within one process the same name gives the
// same folder, which is emptied first, so two benches with one name must not be alive together.
fs::path TempFolder(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("probix-moduletest-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The real view model with one recording interface; the documents folder lives in a
// folder of the test's own.
struct Bench {
    fs::path dir;
    ViewModel::Detectors model;
    probixtest::FakeInterface* io = nullptr;
    // Declared after the model so that it is destroyed before it: its Exists callback reaches into
    // the model.
    std::unique_ptr<ModuleTests> tests;

    explicit Bench(const std::string& ini, const std::string& name = "bench") : dir(TempFolder(name)) {
        // The documents folder is looked up below HOME, so saved results land in this bench's
        // folder. The variable keeps its new value after the bench is gone.
        setenv("HOME", dir.c_str(), 1);
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the test object gets the path.
        std::ofstream(dir / "YarleModuleTest.ini") << ini;
        io = new probixtest::FakeInterface(&model);
        model.interfaces.push_back(io);
        tests = std::make_unique<ModuleTests>(plat::Utf8ToWide((dir / "YarleModuleTest.ini").string()));
        tests->clock = FixedTime;
        // Hands the pointer over as a number to be looked up, so the callback itself never follows
        // a pointer to a detector that may be gone.
        tests->Exists = [this](CVNQ::Detector* d) { return model.ResolveDetector(uintptr_t(d)) != nullptr; };
    }
    ~Bench() { fs::remove_all(dir); }
    CVNQ::Detector* Add(const std::string& name, const std::string& serial, unsigned modules, unsigned diodes,
                        unsigned refs = 0) {
        CVNQ::Detector* d = io->Add();
        d->Info.Name = name;
        d->Info.SerialNumber = serial;
        d->Info.NumberOfModules = modules;
        d->Info.DiodesPerModule = diodes;
        d->Info.RefDiodesPerModule = refs;
        d->Info.TotalDiodes = modules * diodes;
        return d;
    }
    // ASSERT_TRUE leaves only this helper on failure, not the test that called it.
    void Select(CVNQ::Detector* d) {
        ASSERT_TRUE(model.SelectDetector(d));
        tests->Collect(&model);  // the first request only makes the reader
    }
    // Puts all lines into the rings first and collects them once at the end. The line numbers
    // restart at 0 with each call, so two calls with one line each both send number 0.
    void Feed(CVNQ::Detector* d, size_t count, const std::vector<uint16_t>& line) {
        for (size_t i = 0; i < count; ++i) model.Rings().LineReceived(d, uint16_t(i), line);
        tests->Collect(&model);
    }
    std::string Read(const std::string& name) {
        // The marker survives when the handler does not touch the reply, which lets a test tell an
        // ignored command from an answered one.
        std::string reply = "<unhandled>";
        tests->OnRead(name, reply, [this](std::string& n) { return model.FindDetector(n); });
        return reply;
    }
    std::string Write(const std::string& name, const std::string& value) {
        std::string reply = "<unhandled>";
        tests->OnWrite(name, value, reply, [this](std::string& n) { return model.FindDetector(n); });
        return reply;
    }
    // Records every stage through remote "next" with one line per stage.
    void RunStages(CVNQ::Detector* d, const std::vector<std::vector<uint16_t>>& stages, size_t lines) {
        // The "<unhandled>" marker holds no "=", so this stops the helper when the start command
        // was not taken.
        ASSERT_NE(Write("ZAZUZOVER", "start").find("="), std::string::npos);
        for (size_t s = 0; s < stages.size(); ++s) {
            // "start" has already begun stage 0. Only the later stages need "next", and it works
            // here because the lines fed before have filled the stage; with fewer lines than
            // LinesPerStage the stage would still be recording.
            if (s > 0) Write("ZAZUZOVER", "next");
            Feed(d, lines, stages[s]);
        }
    }
};

// Stage limits are wide open, so steady levels pass and only the linearity check decides. It takes
// DARK (stage 0) as offset, 60% (stage 2) as gain and 30% (stage 1) as the level to check.
const char* const ThreeStages =
        "[Settings]\nLinesPerStage=4\n[Stages]\nA=DARK\nB=30%\nC=60%\n"
        "[DARK]\nFloor=0\nCeiling=65535\nHeight=100\n[30%]\nFloor=0\nCeiling=65535\nHeight=100\n"
        "[60%]\nFloor=0\nCeiling=65535\nHeight=100\n"
        "[LinearityCheck]\nOffsets=DARK\nGains=60%\nCheck=30%\nFloor=120\nCeiling=130\nHeight=5\n";

// Each row is loaded from a fresh file. Without any stage in the file the full default set
// replaces what was read and is written back: the third row asks for 7 lines and still ends with
// 2000. With at least one stage the file is left alone, and the missing linearity limits become
// 110, 130 and 3 instead of the 120, 130 and 5 of the written defaults.
TEST(ModuleTestSettingsTest, FileKeysDefaultsAndDamage) {
    struct Case {
        const char* text;
        size_t stages;
        uint16_t floor, ceiling, height;  // linearity
        uint64_t offsets;
        int64_t lines;
        bool written;  // the defaults were written back
    } cases[] = {
            {"[Stages]\nS1=DARK\nS2=LIGHT\n", 2, 110, 130, 3, 0, 2000, false},
            {"", 4, 120, 130, 5, 0, 2000, true},
            {"[Settings]\nLinesPerStage=7\n", 4, 120, 130, 5, 0, 2000, true},
            {"[Stages]\nS1=DARK\nS2=dark\n[LinearityCheck]\nOffsets=dark\n", 2, 110, 130, 3, 1, 2000, false},
            {"[Stages]\nS1=X\n[Settings]\nLinesPerStage=-5\n", 1, 110, 130, 3, 0, 1, false},
            {"[Stages]\nS1=X\n[Settings]\nLinesPerStage=99999999\n", 1, 110, 130, 3, 0, 10000, false},
            // garbage, a cut header and a cut line: what can be read is read
            {"\x01\x02garbage\n[Stages\nS0=lost\n[Stages]\nS1=ONE\nS2\n[Settings]\nLinesPerStage=12abc\n[ONE]\nFlo", 1, 110,
             130, 3, 0, 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const fs::path dir = TempFolder("settings");
        const std::wstring path = plat::Utf8ToWide((dir / "YarleModuleTest.ini").string());
        std::ofstream(dir / "YarleModuleTest.ini") << c.text;
        ModuleTestSettings s;
        s.Load(path);
        ASSERT_EQ(s.Stages.size(), c.stages);
        // One entry more than there are stages, the extra one being for the linearity check.
        ASSERT_EQ(s.limits.size(), c.stages + 1);
        EXPECT_EQ(s.Linearity().Floor, c.floor);
        EXPECT_EQ(s.Linearity().Ceiling, c.ceiling);
        EXPECT_EQ(s.Linearity().Height, c.height);
        EXPECT_EQ(s.Offsets, c.offsets);
        EXPECT_EQ(s.LinesPerStage, c.lines);
        Utils::ProfileText ini;
        ini.ParseFile(path);
        // The rows name their stages S1 and S2, so a key Stage1 can only come from written
        // defaults.
        EXPECT_EQ(ini.Get("Stages", "Stage1", "") == "DARK", c.written);
        if (c.written) {
            EXPECT_EQ(ini.Get("DARK", "Floor", ""), "300");
            EXPECT_EQ(ini.Get("LinearityCheck", "Gains", ""), "60%");
            // Gains and Check are kept as stage indexes, not names: 60% is the third default
            // stage, and 30% the second.
            EXPECT_EQ(s.Gains, 2u);
            EXPECT_EQ(s.Check, 1u);
        }
        fs::remove_all(dir);
    }
}

TEST(ModuleTestSettingsTest, LimitsKeepTheirLow16BitsAndSwitchesAreWritten) {
    const fs::path dir = TempFolder("limits");
    const std::wstring path = plat::Utf8ToWide((dir / "t.ini").string());
    std::ofstream(dir / "t.ini") << "[Stages]\nS1=DARK\n[DARK]\nFloor=70000\nCheckRef=1\n[Settings]\nSaveRawData=2\n";
    ModuleTestSettings s;
    s.Load(path);
    // 70000 - 65536 = 4464: the value wraps to 16 bits and is not clamped to 65535.
    EXPECT_EQ(s.limits[0].Floor, 4464);
    EXPECT_TRUE(s.limits[0].CheckRef);
    // Any switch value is reduced to on or off: the 2 in the file counts as on and comes back as 1
    // after saving.
    EXPECT_TRUE(s.SaveRawData);
    s.AutoSaveResults = true;
    ASSERT_TRUE(s.Save(path));
    Utils::ProfileText ini;
    ini.ParseFile(path);
    EXPECT_EQ(ini.Get("DARK", "Floor", ""), "4464");
    EXPECT_EQ(ini.Get("Settings", "AutoSaveResults", ""), "1");
    EXPECT_EQ(ini.Get("Settings", "SaveRawData", ""), "1");
    EXPECT_EQ(ini.Get("Stages", "S1", ""), "DARK");  // no key is removed
    fs::remove_all(dir);
}

// Floor before ceiling, a floor value equal to the limit passes, a wide swing fails height.
TEST(ModuleTestEvaluationTest, StageChecksInTheirOrder) {
    // The linearity limits span the whole 16-bit range, so the three failures counted at the end
    // come from the stage's own limits.
    Bench b("[Settings]\nLinesPerStage=2\n[Stages]\nA=DARK\n[DARK]\nFloor=100\nCeiling=200\nHeight=10\n"
            "[LinearityCheck]\nFloor=0\nCeiling=65535\nHeight=65535\n");
    CVNQ::Detector* d = b.Add("EVAL", "E1", 4, 8);
    b.Select(d);
    // Four modules of 8 diodes lie one after another in a line, so diode k of module m is at m * 8
    // + k.
    std::vector<uint16_t> line(32, 150);
    line[3] = 100;                  // module 0 at its floor: passes
    line[8 + 3] = 99;               // module 1 below the floor and
    line[8 + 4] = 201;              // above the ceiling: the floor counts
    line[16 + 3] = 201;             // module 2 above the ceiling
    ASSERT_EQ(b.Write("ZAZUZOVER", "start"), "ZAZUZOVER=DARK");
    b.Feed(d, 1, line);
    // Diode 2 of module 3 goes from 150 to 170, still below the ceiling of 200, so only the height
    // limit of 10 can fail it. Height is the swing of one diode over the lines, not the spread
    // across a module: module 0 holds both 100 and 150 and passes because none of its diodes
    // changes.
    line[24 + 2] = 170;             // module 3 swings 20 on one diode
    b.Feed(d, 1, line);
    const ModuleTests::View v = b.tests->Snapshot();
    ASSERT_TRUE(v.complete);
    ASSERT_EQ(v.results.size(), 2u);
    // The codes are 0 for a pass, 1 for the floor, 2 for the ceiling and 3 for the height.
    const int32_t expected[] = {0, 1, 2, 3};
    for (size_t m = 0; m < 4; ++m) EXPECT_EQ(v.results[0][m].code, expected[m]) << m;
    EXPECT_EQ(v.results[0][0].minimum, 100);
    EXPECT_EQ(v.results[0][3].height, 20);
    EXPECT_EQ(v.failures, 3u);
}

// The levels of module 0 stay the same in all rows while the limits move around its mid value.
// 3500 lies halfway between 1000 and 6000, (3500 - 1000) / (6000 - 1000) = 0.5, which comes out as
// 127. A ceiling of 127 still passes, a ceiling of 126 gives code 2 and a floor of 128 gives code
// 1.
TEST(ModuleTestEvaluationTest, LinearityLimitsAndResultsText) {
    struct Case {
        const char* limits;  // linearity floor, ceiling, height
        uint16_t darkOfModule1, gainOfModule1;
        int32_t code0, code1;
    } cases[] = {
            {"Floor=120\nCeiling=130\nHeight=5", 1000, 6000, 0, 0},
            {"Floor=100\nCeiling=127\nHeight=5", 1000, 6000, 0, 0},
            {"Floor=100\nCeiling=126\nHeight=5", 1000, 6000, 2, 2},
            {"Floor=128\nCeiling=200\nHeight=5", 1000, 6000, 1, 1},
            // equal dark and gain means: an infinite gain fails instead of wrapping round
            {"Floor=120\nCeiling=130\nHeight=5", 1000, 1000, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limits);
        Bench b(std::string(ThreeStages).replace(std::string(ThreeStages).find("Floor=120\nCeiling=130\nHeight=5"), 29,
                                                c.limits));
        CVNQ::Detector* d = b.Add("LIN", "L1", 2, 64);
        b.Select(d);
        // 128 values are two modules of 64; the two fills below overwrite only the second module,
        // from index 64 on.
        std::vector<uint16_t> dark(128, 1000), check(128, 3500), gain(128, 6000);
        std::fill(dark.begin() + 64, dark.end(), c.darkOfModule1);
        std::fill(gain.begin() + 64, gain.end(), c.gainOfModule1);
        b.RunStages(d, {dark, check, gain}, 4);
        const ModuleTests::View v = b.tests->Snapshot();
        ASSERT_TRUE(v.complete);
        // Three stages and, as the last entry, the linearity check, which is why index 3 is read
        // below.
        ASSERT_EQ(v.results.size(), 4u);
        EXPECT_EQ(v.results[3][0].code, c.code0);
        EXPECT_EQ(v.results[3][1].code, c.code1);
        if (c.code0 == 0) {
            EXPECT_EQ(v.results[3][0].mid, 127);
            EXPECT_EQ(v.results[3][0].height, 0);
        }
    }
}

TEST(ModuleTestEvaluationTest, ResultsTextSectionsAndSerialNumbers) {
    // The appended text opens a second [Settings] section. Keys from both have to count:
    // LinesPerStage=4 from the first, the serial number switch from the second.
    Bench b(std::string(ThreeStages) + "[Settings]\nIncludeUSBBoardSerialNumber=1\n");
    CVNQ::Detector* d = b.Add("TXT", "T1", 1, 64);
    b.Select(d);
    std::vector<std::string> questions;
    // Returning true without changing the answer accepts the proposed USB1, and the first stage
    // starts recording.
    b.tests->Advance([&](const std::string& q, std::string& answer) {
        questions.push_back(q + "|" + answer);
        return true;
    });
    EXPECT_EQ(questions, std::vector<std::string>{"Enter USB board serial number|USB1"});
    b.Feed(d, 4, std::vector<uint16_t>(64, 1000));
    for (uint16_t level : {3500, 6000}) {
        // The later stages start without a callback; the number given before the first stage
        // serves the whole run and appears once in the text.
        b.tests->Advance(nullptr);
        b.Feed(d, 4, std::vector<uint16_t>(64, level));
    }
    // The limits in the headings are the ones loaded from the ini file, and the text ends with an
    // empty line. A constant level gives equal floor, ceiling and mid and a height of 0.
    EXPECT_EQ(b.tests->Snapshot().resultsText,
              "RESULT,PASSED,20/12/2026 03:04:05\n"
              "USB BOARD,USB1\n"
              "DARK\nMODULE,FLOOR (>0),CEILING (<65535),HEIGHT (<100),MID,RESULT\nPos 1,1000,1000,0,1000,PASS\n"
              "30%\nMODULE,FLOOR (>0),CEILING (<65535),HEIGHT (<100),MID,RESULT\nPos 1,3500,3500,0,3500,PASS\n"
              "60%\nMODULE,FLOOR (>0),CEILING (<65535),HEIGHT (<100),MID,RESULT\nPos 1,6000,6000,0,6000,PASS\n"
              "LINEARITY\nMODULE,MID (120>MID<130),HEIGHT (<5),RESULT\nPos 1,127,0,PASS\n\n");
}

// Follows one run by its remote replies, each with stage, state and percentage. Commands and their
// values are matched by exact case, and an unknown detector address gets no answer rather than an
// error.
TEST(ModuleTestRemoteTest, CommandsThroughAWholeTestWithItsFiles) {
    Bench b(std::string(ThreeStages) + "[Settings]\nAutoSaveResults=1\nSaveRawData=1\n");
    EXPECT_EQ(b.Read("ZAZUZOVER"), "<unhandled>");  // no current detector yet
    CVNQ::Detector* d = b.Add("../Line 7", "XY12", 2, 64);
    b.Select(d);
    EXPECT_EQ(b.Read("ZAZUZOVER"), "ZAZUZOVER=DARK,WAITING,0");
    EXPECT_EQ(b.Write("ZAZUZOVER", "Start"), "<unhandled>");
    EXPECT_EQ(b.Write("Zazuzover", "start"), "<unhandled>");
    EXPECT_EQ(b.Write("Detector[NONE].ZAZUZOVER", "start"), "<unhandled>");
    EXPECT_EQ(b.Write("ZAZUZOVER", "start"), "ZAZUZOVER=DARK");
    // Two of the four lines per stage give the 50 read back next. The stage ends by itself on the
    // fourth line, and the following one waits for "next".
    b.Feed(d, 2, std::vector<uint16_t>(128, 1000));
    EXPECT_EQ(b.Read("ZAZUZOVER"), "ZAZUZOVER=DARK,RUNNING,50");
    EXPECT_EQ(b.Write("ZAZUZOVER", "next"), "ZAZUZOVER=DARK,WAITING,0");  // recording: nothing changes
    EXPECT_EQ(b.Read("ZAZUZOVER"), "ZAZUZOVER=DARK,RUNNING,50");
    b.Feed(d, 2, std::vector<uint16_t>(128, 1000));
    EXPECT_EQ(b.Read("ZAZUZOVER"), "ZAZUZOVER=30%,WAITING,0");
    EXPECT_EQ(b.Write("ZAZUZOVER", "next"), "ZAZUZOVER=30%,WAITING,0");
    b.Feed(d, 4, std::vector<uint16_t>(128, 3500));
    EXPECT_EQ(b.Write("ZAZUZOVER", "next"), "ZAZUZOVER=60%,WAITING,0");
    const fs::path folder = b.dir / "Documents/QDCVNQ/Probix/..Line 7";
    // Nothing is saved while the last stage is still to be filled; its last line triggers both the
    // evaluation and the files.
    EXPECT_FALSE(fs::exists(folder / "MODULE TEST RESULTS 2026-12-20 03-04-05.csv"));
    b.Feed(d, 4, std::vector<uint16_t>(128, 6000));
    const std::string done = b.Read("ZAZUZOVER");
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this string.
    EXPECT_EQ(done.rfind("ZAZUZOVER=COMPLETE,COMPLETE,100,RESULT,PASSED,20/12/2026 03:04:05\nDARK\n", 0), 0u) << done;
    EXPECT_EQ(done, "ZAZUZOVER=COMPLETE,COMPLETE,100," + b.tests->Snapshot().resultsText);

    // The files stay inside the detector's folder of the documents folder, with CR LF ends.
    const std::string results = ReadFile(folder / "MODULE TEST RESULTS 2026-12-20 03-04-05.csv");
    EXPECT_EQ(results.rfind("RESULT,PASSED,20/12/2026 03:04:05\r\nDARK\r\n", 0), 0u);
    const std::string raw = ReadFile(folder / "MODULE TEST RAWDATA 2026-12-20 03-04-05.csv");
    const std::string first = raw.substr(0, raw.find("\r\n"));
    EXPECT_EQ(first.rfind("<?xml", 0), 0u);
    // Line ends inside the XML have to be removed, because the XML and the column names share the
    // first row of the file.
    EXPECT_EQ(first.find('\n'), std::string::npos);
    EXPECT_NE(first.find("</root> ,D0,D1,"), std::string::npos);
    // Two modules of 64 diodes give the columns D0 to D127.
    EXPECT_EQ(first.substr(first.size() - 6), ",D127,");
    EXPECT_NE(raw.find("\r\nDARK\r\n0,1000,1000,"), std::string::npos);
    EXPECT_NE(raw.find("\r\n60%\r\n0,6000,"), std::string::npos);
    EXPECT_EQ(raw.substr(raw.size() - 22), "MODULES,Pos 1,Pos 2,\r\n");
    // One entry only: a name that had been split at its slash would have left another folder here.
    EXPECT_EQ(std::distance(fs::directory_iterator(b.dir / "Documents/QDCVNQ/Probix"), fs::directory_iterator{}), 1);

    // "next" when complete returns to the first stage; recorded again without a restart, the
    // stages end in a new evaluation.
    EXPECT_EQ(b.Write("ZAZUZOVER", "next"), "ZAZUZOVER=DARK,WAITING,0");
    // The "next" above only went back to waiting at DARK, so recording all three stages takes
    // three more.
    for (uint16_t level : {1000, 3500, 6000}) {
        b.Write("ZAZUZOVER", "next");
        b.Feed(d, 4, std::vector<uint16_t>(128, level));
    }
    EXPECT_EQ(b.Read("ZAZUZOVER").rfind("ZAZUZOVER=COMPLETE,COMPLETE,100,RESULT,PASSED", 0), 0u);
    EXPECT_EQ(b.Write("ZAZUZOVER", "stop"), "ZAZUZOVER=DARK,WAITING,0");
}

// Runs belong to detectors, not to the selection. The second detector is started by its serial
// number and read by its name, and both addresses reach the same run while the selected one still
// waits. A reply repeats the address just as it was sent.
TEST(ModuleTestRemoteTest, NamedDetectorsAndASilentDetector) {
    Bench b(ThreeStages);
    CVNQ::Detector* shown = b.Add("SHOWN", "S1", 2, 64);
    CVNQ::Detector* other = b.Add("OTHER", "XY12", 2, 64);
    b.Select(shown);
    EXPECT_EQ(b.Write("Detector[XY12].ZAZUZOVER", "start"), "Detector[XY12].ZAZUZOVER=DARK");
    EXPECT_EQ(b.Read("Detector[XY12].ZAZUZOVER"), "Detector[XY12].ZAZUZOVER=DARK,RUNNING,0");
    EXPECT_EQ(b.Read("ZAZUZOVER"), "ZAZUZOVER=DARK,WAITING,0");  // the shown detector's run
    EXPECT_EQ(b.Read("Detector[OTHER].ZAZUZOVER"), "Detector[OTHER].ZAZUZOVER=DARK,RUNNING,0");

    // The shown detector stops answering mid-stage: the stage stays recording, nothing is written.
    b.Write("ZAZUZOVER", "start");
    b.Feed(shown, 3, std::vector<uint16_t>(128, 1000));
    // Three of four lines are in, so the run stays at 75 percent: losing the connection neither
    // ends the stage nor discards its lines. The run remains usable, as stop and a full run after
    // reconnecting show.
    b.io->connected = false;
    b.tests->Collect(&b.model);
    EXPECT_EQ(b.Read("ZAZUZOVER"), "ZAZUZOVER=DARK,RUNNING,75");
    EXPECT_EQ(b.Write("ZAZUZOVER", "stop"), "ZAZUZOVER=DARK,WAITING,0");
    b.io->connected = true;
    b.RunStages(shown, {std::vector<uint16_t>(128, 1000), std::vector<uint16_t>(128, 3500),
                        std::vector<uint16_t>(128, 6000)}, 4);
    EXPECT_EQ(b.Read("ZAZUZOVER").rfind("ZAZUZOVER=COMPLETE,COMPLETE,100,", 0), 0u);
    EXPECT_FALSE(fs::exists(b.dir / "Documents"));  // AutoSaveResults is off
    // The other detector received no lines, so its run is still at 0 after a complete run of the
    // selected one.
    EXPECT_EQ(b.Read("Detector[XY12].ZAZUZOVER"), "Detector[XY12].ZAZUZOVER=DARK,RUNNING,0");
    // The shown detector leaves its interface: commands without an address go unanswered.
    std::erase(b.io->Detectors, shown);
    EXPECT_EQ(b.Read("ZAZUZOVER"), "<unhandled>");
    b.io->Detectors.push_back(shown);  // the interface deletes it
    (void)other;
}

TEST(ModuleTestScreenActionsTest, QuestionsCancelAndAdvance) {
    Bench b(std::string(ThreeStages) +
            "[Settings]\nIncludeUSBBoardSerialNumber=1\nIncludePrimaryBoardSerialNumber=1\n"
            "IncludeSecondaryBoardSerialNumber=1\nIncludeModuleSerialNumbers=1\n");
    CVNQ::Detector* d = b.Add("ASK", "A1", 2, 64);
    b.Select(d);
    b.tests->Cancel();  // nothing recorded: nothing to cancel
    EXPECT_EQ(b.Read("ZAZUZOVER"), "ZAZUZOVER=DARK,WAITING,0");
    std::vector<std::string> asked;
    // Answers N1 and N2 are accepted and the third question is refused. A refusal drops the whole
    // start: no module question follows and the stage is still waiting.
    b.tests->Advance([&](const std::string& q, std::string& answer) {
        asked.push_back(q + "|" + answer);
        answer = "N" + std::to_string(asked.size());
        return asked.size() < 3;
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"Enter USB board serial number|USB1",
                                               "Enter primary board serial number|PRI1",
                                               "Enter secondary board serial number|SEC1"}));
    EXPECT_EQ(b.Read("ZAZUZOVER"), "ZAZUZOVER=DARK,WAITING,0");
    asked.clear();
    // Asking begins again from the first question: three boards and two modules make five. The
    // module answers are therefore numbers 4 and 5, which gives the names M4 and M5.
    b.tests->Advance([&](const std::string& q, std::string& answer) {
        asked.push_back(q + "|" + answer);
        answer = "M" + std::to_string(asked.size());
        return true;
    });
    ASSERT_EQ(asked.size(), 5u);
    EXPECT_EQ(asked[3], "Enter module 1 serial number|Pos 1");
    EXPECT_EQ(asked[4], "Enter module 2 serial number|Pos 2");
    EXPECT_EQ(b.tests->Snapshot().moduleNames, (std::vector<std::string>{"M4", "M5"}));
    b.Feed(d, 1, std::vector<uint16_t>(128, 1000));
    b.tests->Advance(nullptr);  // recording: the next button does nothing
    EXPECT_EQ(b.Read("ZAZUZOVER"), "ZAZUZOVER=DARK,RUNNING,25");
    // With one of four lines recorded, cancelling discards the progress and returns to the first
    // stage.
    b.tests->Cancel();
    EXPECT_EQ(b.Read("ZAZUZOVER"), "ZAZUZOVER=DARK,WAITING,0");
}

}  // namespace
