// The SDK core without hardware: registry, module loader, log and configuration file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "Base/testsupport/ScratchFolder.h"
#include "detectors/lumx/log/LumxLog.h"
#include "detectors/lumx/tests/LumxFixture.h"
#include "platform/module/Module.h"

namespace {

using lumxtest::LumxFixture;

// Drives the SDK through its public lumx_ functions and checks three things: the result code, the
// value handed back and the log text. The LumxCore tests use the fixture's handle h_ and its
// record of log entries, while the library and log tests allocate handles of their own. Steps
// inside a test build on each other, because loaded modules, stored values and logged entries stay
// until they are replaced or cleared. Configuration and log files live in scratch folders.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, so the searches in it fail rather than
    // the read.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class LumxCore : public LumxFixture {};

TEST_F(LumxCore, CoreParametersKeepTheirAccessTypesAndDefaults) {
    // Starts at -1, so the 0 below can only have been written by the refused get.
    int value = -1;
    EXPECT_EQ(lumx_get_i(h_, LUMX_Px_MinimumOutstanding, &value), 1);
    EXPECT_TRUE(Logged("lumx 4 Operation not supported on 'MinimumOutstanding'"));
    EXPECT_EQ(value, 0);  // cleared before the get
    EXPECT_EQ(lumx_get_i(h_, LUMX_Px_DiodePitch, &value), 0);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(lumx_get_i(h_, LUMX_Px_ActiveChannels, &value), 0);
    EXPECT_EQ(value, 15);
    // A known id with the wrong type gives 1, an unknown id gives 7.
    EXPECT_EQ(lumx_set_i(h_, LUMX_Px_AcquisitionIface, 1), 1);
    EXPECT_TRUE(Logged("Incorrect data type"));
    EXPECT_EQ(lumx_set_s(h_, 0x10000099, "x"), 7);
    EXPECT_TRUE(Logged("Parameter with id (0x10000099) could not be found."));
    EXPECT_EQ(lumx_read_i(h_, LUMX_Px_DiodePitch, &value), 1);  // get and set only
    EXPECT_EQ(lumx_write_i(h_, LUMX_Px_DiodePitch, 2), 1);

    struct Case {
        uint32_t id;
        int value;
        const char* text;
    };
    // The values are codes, not measures: pitch 6 stands for 6.0mm but 0 for 0.2mm. Codes without
    // a name of their own, such as pitch 9 or channels 7, are accepted and logged by number.
    for (const Case& c :
         {Case{LUMX_Px_DiodePitch, 0, "0.2mm Diodes"}, Case{LUMX_Px_DiodePitch, 6, "6.0mm Diodes"},
          Case{LUMX_Px_DiodePitch, 9, "Diode Pitch 9"},
          Case{LUMX_Px_ActiveChannels, 5, "Channels A&C"},
          Case{LUMX_Px_ActiveChannels, 7, "Active Channels 7"},
          Case{LUMX_Px_ModuleType, 1, "Dual Energy Modules"},
          Case{LUMX_Px_ModuleType, 2, "Single Energy Modules"},
          Case{LUMX_Px_CommsDebugging, 1, "Comms debugging enabled"},
          Case{LUMX_Px_MinimumOutstanding, 5, "Minimum outstanding buffer set to 5ms"},
          Case{LUMX_Px_LineTime, 500, "Line Time overridden to 500"}}) {
        EXPECT_EQ(lumx_set_i(h_, c.id, c.value), 0) << c.text;
        // A log entry reads tag, level, text. The line time override is logged at level 16
        // (warning), the others at 64 (info).
        EXPECT_TRUE(
                Logged(std::string("lumx ") + (c.id == LUMX_Px_LineTime ? "16 " : "64 ") + c.text))
                << c.text;
    }
    // The cases ran in order, so the later ModuleType of 2 is the one that stays.
    EXPECT_EQ(lumx_get_i(h_, LUMX_Px_ModuleType, &value), 0);
    EXPECT_EQ(value, 2);

    // Result 6 means that no detector module is loaded. Line width, configuring, starting and
    // stopping need one; closing succeeds without it.
    EXPECT_EQ(lumx_get_i(h_, LUMX_Px_LineWidth, &value), 6);
    EXPECT_TRUE(Logged("Can't get acquisition information until detector module is loaded."));
    EXPECT_EQ(lumx_configure(h_), 6);
    EXPECT_EQ(lumx_configurefromdetector(h_), 6);
    EXPECT_EQ(lumx_start(h_, 4), 6);
    EXPECT_EQ(lumx_stop(h_), 6);
    EXPECT_EQ(lumx_close(h_), 0);

    unsigned id = 0;
    // The mask selects the group of ids to search. Core ids carry 0x10000000 and detector ids
    // 0x40000000, so the same name is missed with one mask and found with the other.
    EXPECT_EQ(lumx_parametergetidbyname(h_, "LineTime", 0x40000000, &id), 7);
    EXPECT_TRUE(Logged("Could not find parameter with name LineTime (mask=0x40000000)"));
    EXPECT_EQ(lumx_parametergetidbyname(h_, "LineTime", 0x10000000, &id), 0);
    EXPECT_EQ(id, LUMX_Px_LineTime);
    EXPECT_EQ(lumx_parametergetidbyname(h_, "linetime", 0xffffffff, &id), 7);  // exact case

    // No transport: no block, none handed back.
    void* block = reinterpret_cast<void*>(1);
    // block starts out non-null, so the null afterwards shows that the failed call cleared it.
    EXPECT_EQ(lumx_getblock(h_, &block, 10), 1);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(lumx_send(h_, "x", 1, 1), 1);
    EXPECT_TRUE(Logged("Could not send as hardware is not open!"));

    // Removing a handler is refused and the handler stays.
    ClearLog();
    EXPECT_EQ(lumx_removeloghandler(h_), 1);
    // The log was cleared above, so this message can only have come through the handler that was
    // to be removed.
    EXPECT_EQ(lumx_set_i(h_, LUMX_Px_DiodePitch, 1), 0);
    EXPECT_TRUE(Logged("0.4mm Diodes"));

    // The address of a plain int, never returned by lumx_allocx. Each call below must answer 5
    // without relying on what lies behind the pointer.
    int stale = 0;
    auto* bad = reinterpret_cast<LUMX_HANDLE>(&stale);
    EXPECT_EQ(lumx_free(bad), 5);
    EXPECT_EQ(lumx_set_i(bad, LUMX_Px_DiodePitch, 1), 5);
    EXPECT_EQ(lumx_get_i(bad, LUMX_Px_DiodePitch, &value), 5);
    EXPECT_EQ(lumx_removeloghandler(bad), 5);
    EXPECT_EQ(lumx_configurefromfile(bad, "x"), 5);
    EXPECT_EQ(lumx_parametergetidbyname(bad, "LineTime", 0xffffffff, &id), 5);
}

// Modules come by plain name from the SDK's own folder only, and a module that failed leaves
// nothing of itself behind.
TEST_F(LumxCore, ModulesAreMappedByNameAndFailuresLeaveNothingBehind) {
    EXPECT_EQ(lumx_set_s(h_, LUMX_Px_AcquisitionIface, "vorn-nosuch"), 1);
    EXPECT_TRUE(Logged("lumx 16 Module vorn-nosuch.DLL could not be mapped. (no such library in"));
    EXPECT_EQ(lumx_set_s(h_, LUMX_Px_DetectorType, "lumx-test-noentry"), 1);
    EXPECT_TRUE(Logged("Module lumx-test-noentry does not contain LUMX initialiser function."));
    // A transport module offered as a detector: it is mapped and its initialiser is found, but it
    // refuses, logging under its own tag.
    EXPECT_EQ(lumx_set_s(h_, LUMX_Px_DetectorType, "vorn-gige"), 1);
    EXPECT_TRUE(Logged("vorn-gige 16 Incorrect version!"));
    EXPECT_TRUE(Logged("Module vorn-gige did not initialise"));
    // A name that names a folder, or a library only the system's search path has.
    for (const char* name :
         {"../bin/vorn-v3-det", "/tmp/vorn-v3-det", "sub\\vorn-v3-det", "libm.so.6", ""}) {
        // Cleared for each name, so the message of an earlier one cannot satisfy the checks.
        ClearLog();
        EXPECT_EQ(lumx_set_s(h_, LUMX_Px_DetectorType, name), 1) << name;
        EXPECT_TRUE(Logged(std::string("Module ") + name + ".DLL could not be mapped. (")) << name;
        // The text searched for is an opening and a closing parenthesis with nothing between them.
        EXPECT_FALSE(Logged("(\x29")) << name;  // a reason is always given
    }
    // Its parameter went with the module: a set finds nothing instead of calling into it.
    EXPECT_EQ(lumx_set_s(h_, LUMX_Px_DetectorType, "lumx-test-fails"), 9);
    EXPECT_TRUE(Logged("Module lumx-test-fails did not initialise"));
    // The id belongs to the module that just failed. 7 is the answer for an unknown parameter, so
    // the registration is gone; the search by name below confirms it.
    EXPECT_EQ(lumx_set_i(h_, 0x40000F01, 1), 7);
    unsigned id = 0;
    EXPECT_EQ(lumx_parametergetidbyname(h_, "TestSetting", 0xffffffff, &id), 7);

    // The names may be set again after a failure; then once only.
    ASSERT_EQ(lumx_set_s(h_, LUMX_Px_DetectorType, "vorn-v3-det"), 0);
    EXPECT_TRUE(Logged("vorn-v3-det 128 Initialised! (LUMX_4.0.0.6017)"));
    // A second name returns 0 but is ignored. HostBusSpeed, found below, proves that the first
    // module stayed, because the 9000 model does not have it.
    EXPECT_EQ(lumx_set_s(h_, LUMX_Px_DetectorType, "vorn-v3-9000-det"), 0);
    EXPECT_TRUE(Logged("Ignoring setting of detector type because it is already set!"));
    EXPECT_EQ(lumx_parametergetidbyname(h_, "HostBusSpeed", 0x40000000, &id), 0);
    ASSERT_EQ(lumx_set_s(h_, LUMX_Px_AcquisitionIface, "vorn-gige"), 0);
    EXPECT_EQ(lumx_set_s(h_, LUMX_Px_AcquisitionIface, "vorn-gige"), 0);
    EXPECT_TRUE(Logged("Ignoring setting of grabber interface because it is already set!"));
    int value = 0;
    // With a detector loaded the line width is available, 258 at first; a value set by the caller
    // then takes its place.
    EXPECT_EQ(lumx_get_i(h_, LUMX_Px_LineWidth, &value), 0);
    EXPECT_EQ(value, 258);
    EXPECT_EQ(lumx_set_i(h_, LUMX_Px_LineWidth, 516), 0);
    EXPECT_EQ(lumx_get_i(h_, LUMX_Px_LineWidth, &value), 0);
    EXPECT_EQ(value, 516);
    // Cleared so that entry 0 is the first message of the shutdown.
    ClearLog();
    EXPECT_EQ(lumx_free(h_), 0);
    h_ = nullptr;
    const auto log = Log();
    // Guards the fixed indices below. The detector is taken down before the grabber, and the log
    // stops last.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "lumx 128 Uninitialising detector...");
    EXPECT_EQ(log[1], "vorn-v3-det 128 UnInitialise!");
    EXPECT_EQ(log[2], "lumx 128 Uninitialising grabber...");
    EXPECT_EQ(log.back(), "lumx 128 Stopping log.");
}

TEST_F(LumxCore, TheNineThousandModelHasThreeSettingsFewer) {
    ASSERT_EQ(lumx_set_s(h_, LUMX_Px_DetectorType, "vorn-v3-9000-det"), 0);
    EXPECT_TRUE(Logged("vorn-v3-9000-det 128 Initialised!"));
    unsigned id = 0;
    // The mask limits the search to detector parameters. The second loop shows that the module did
    // register its others, so the misses here are not a failed load.
    for (const char* name : {"HostBusSpeed", "PCLKGate", "ASICSpeed"})
        EXPECT_EQ(lumx_parametergetidbyname(h_, name, 0x40000000, &id), 7) << name;
    for (const char* name : {"IntegrationTimeAB", "SPTestMode", "ASICConfig", "SPBoardHumidity"})
        EXPECT_EQ(lumx_parametergetidbyname(h_, name, 0x40000000, &id), 0) << name;
}

// A detector that cannot read its setup, and one that reports no line time.
TEST_F(LumxCore, EmptyReadSlotAndZeroLineTime) {
    ASSERT_EQ(lumx_set_s(h_, LUMX_Px_DetectorType, "lumx-test-noread"), 0);
    ASSERT_EQ(lumx_set_s(h_, LUMX_Px_AcquisitionIface, "vorn-gige"), 0);
    // 3 is distinct from the 6 of a missing detector: the module is loaded but offers no way to
    // read its setup.
    EXPECT_EQ(lumx_configurefromdetector(h_), 3);
    EXPECT_TRUE(Logged("lumx 16 Detector module cannot read the detector setup."));
    int value = -1;
    // Having no line time is not an error: the get succeeds and replaces the -1 with 0.
    EXPECT_EQ(lumx_get_i(h_, LUMX_Px_LineTime, &value), 0);
    EXPECT_EQ(value, 0);
}

// The deliverable itself: a shared library with every lumx_ function, which maps the plug-ins
// from the folder it lies in.
TEST(LumxLibrary, ExportsEveryFunctionAndMapsThePlugInsBesideIt) {
    // Loaded at run time by name, so the exports are looked up in the library itself and not in
    // code linked into this test.
    plat::HMODULE library = plat::LoadLibrary(std::string_view("Lumx"));
    ASSERT_NE(library, nullptr) << plat::ModuleErrorText();
    for (const char* name : {"lumx_allocx",
                             "lumx_free",
                             "lumx_addloghandler",
                             "lumx_removeloghandler",
                             "lumx_set_s",
                             "lumx_set_i",
                             "lumx_set_ii",
                             "lumx_write_i",
                             "lumx_write_ii",
                             "lumx_get_i",
                             "lumx_get_ii",
                             "lumx_read_i",
                             "lumx_read_ii",
                             "lumx_parametergetidbyname",
                             "lumx_configurefromfile",
                             "lumx_configure",
                             "lumx_configurefromdetector",
                             "lumx_close",
                             "lumx_start",
                             "lumx_stop",
                             "lumx_getblock",
                             "lumx_releaseblock",
                             "lumx_send",
                             "lumx_recv"})
        EXPECT_NE(plat::GetProcAddress(library, name), nullptr) << name;
    // Each deliverable has its own copy of log_message, so the library must not offer its copy to
    // others.
    EXPECT_EQ(plat::GetProcAddress(library, "log_message"), nullptr);
    // decltype takes just the function's type from the header; the calls below go to the address
    // found in the loaded library.
    auto alloc =
            reinterpret_cast<decltype(&lumx_allocx)>(plat::GetProcAddress(library, "lumx_allocx"));
    auto set = reinterpret_cast<decltype(&lumx_set_s)>(plat::GetProcAddress(library, "lumx_set_s"));
    auto release =
            reinterpret_cast<decltype(&lumx_free)>(plat::GetProcAddress(library, "lumx_free"));
    ASSERT_TRUE(alloc && set && release);
    LUMX_HANDLE h = nullptr;
    ASSERT_EQ(alloc(4, &h), 0);
    EXPECT_EQ(set(h, LUMX_Px_DetectorType, "vorn-v3-det"), 0);
    EXPECT_EQ(set(h, LUMX_Px_AcquisitionIface, "vorn-gige"), 0);
    EXPECT_EQ(release(h), 0);
    // Unloaded only after the handle is freed, since freeing runs code of this library.
    plat::FreeLibrary(library);
}

TEST(LumxLog, MessagesAreCutForHandlersAndFileAndAnInvalidContextGoesToStandardError) {
    testsupport::ScratchFolder folder("lumx-log");
    const std::string first = (folder / "first.log").string();
    const std::string second = (folder / "second.log").string();
    LUMX_HANDLE h = nullptr;
    ASSERT_EQ(lumx_allocx(4, &h), 0);
    // Must outlive the handle: lumx_free still logs, and the handler writes through this pointer.
    std::vector<std::string> seen;
    // Captures nothing, which lets it convert to a plain function pointer; the vector travels in
    // the user argument instead.
    auto keep = [](const char*, unsigned, const char* message, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(message);
        return 0;
    };
    ASSERT_EQ(lumx_addloghandler(h, keep, &seen), 0);
    // No file yet: the handlers still see everything.
    ASSERT_EQ(lumx_set_i(h, LUMX_Px_DiodePitch, 3), 0);
    EXPECT_EQ(seen.back(), "1.2mm Diodes");

    ASSERT_EQ(lumx_set_s(h, LUMX_Px_LogFile, first.c_str()), 0);
    // Setting a file logs two messages, the name first and then the opening line, hence the last
    // but one.
    EXPECT_EQ(seen[seen.size() - 2], "Logfile set to '" + first + "'");
    EXPECT_EQ(seen.back().rfind("Logging begins at ", 0), 0u);
    EXPECT_NE(seen.back().find(". (LUMX_4.0.0.6017)"), std::string::npos);
    // 5000 characters overflow the 4095-byte message buffer. The lookup fails, and its message
    // repeats the name.
    const std::string longName(5000, 'n');
    unsigned id = 0;
    ASSERT_EQ(lumx_parametergetidbyname(h, longName.c_str(), 1, &id), 7);
    // 4095 bytes less the terminating null.
    EXPECT_EQ(seen.back().size(), 4094u);
    // Changing files closes the first one; the diode message that follows belongs to the second.
    ASSERT_EQ(lumx_set_s(h, LUMX_Px_LogFile, second.c_str()), 0);
    ASSERT_EQ(lumx_set_i(h, LUMX_Px_DiodePitch, 2), 0);
    // A failed open is reported twice to the handlers and leaves no file open.
    EXPECT_EQ(lumx_set_s(h, LUMX_Px_LogFile, "/nonexistent/x.log"), 1);
    EXPECT_EQ(seen[seen.size() - 2], "Unable to open log file '/nonexistent/x.log'");
    EXPECT_EQ(seen.back(), "Failed to open logfile '/nonexistent/x.log'");
    ASSERT_EQ(lumx_free(h), 0);

    const std::string one = ReadAll(first);
    const std::string two = ReadAll(second);
    // "Logfile set to" comes before the file is taken, so it never reaches it.
    EXPECT_EQ(one.find("Logfile set to"), std::string::npos);
    // Two characters for the level letter and the bar, then 15 for the time: 17.
    EXPECT_EQ(one.find("|lumx|Logging begins at "), 17u) << one;  // "i|Mmm dd hh:mm:ss"
    // The long line: 2047 characters without a line feed, then the next line.
    const size_t cut = one.find("|lumx|Could not find parameter with name nnn");
    ASSERT_NE(cut, std::string::npos);
    // The position after the last line feed before the long entry, which is where that entry's own
    // line begins.
    const size_t start = one.rfind('\n', cut) + 1;
    EXPECT_EQ(one.compare(start, 2, "e|"), 0);
    // The cut takes the entry's line feed with it, so the closing entry follows on the same line
    // and the only line feed left ends the file.
    EXPECT_EQ(one.find('\n', start), one.size() - 1);  // only the closing line's own
    // The file keeps 2047 characters of an entry, prefix included, while the handlers received
    // 4094 of the same message.
    EXPECT_EQ(one.compare(start + 2047, 2, "i|"), 0);
    // The closing text is 15 characters and a line feed: 16.
    EXPECT_EQ(one.substr(one.size() - 16), "Closing logfile\n");
    EXPECT_EQ(two.find("|lumx|Logging begins at "), 17u) << two;
    EXPECT_NE(two.find("|lumx|0.8mm Diodes\n"), std::string::npos);
    // The failed open closed the second file first; nothing after it is written anywhere.
    EXPECT_EQ(two.substr(two.size() - 16), "Closing logfile\n");

    testing::internal::CaptureStderr();
    // Without a context there are no handlers, so the complaint and the formatted message go to
    // standard error, with the tag in front.
    lumx::log_message(nullptr, "vorn-gige", lumx::kLogError, "lost %d", 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vorn-gige: **OOPS!** log_message called with invalid context.\n   lost 7\n");
}

TEST_F(LumxCore, AConfigurationFileSetsItsParametersSectionBySection) {
    testsupport::ScratchFolder folder("lumx-config");
    const std::string path = (folder / "detector.cfg").string();
    {
        // Binary mode keeps the mixed line ends as written. The enclosing block closes the stream,
        // so the file is complete before it is read.
        std::ofstream out(path, std::ios::binary);
        out << "# a detector\n"
               "[LUMX]\n"
               "  DiodePitch = 0x3   \r\n"
               "ModuleType = 1 ; dual energy\n"
               "LineTime = 500\n"
               "[VORN]\n"
               "DiodePitch = 5\n"
               "NoSuchThing = 1\n"
               "[Other]\n"
               "ActiveChannels = 3\n"
               "[Grabber]\n"
               "AcquisitionIface = vorn-gige\n"
               "LineTime = 700\n"
               "[Detector]\n"
               "DetectorType = vorn-v3-det\n"
               "BeltSpeed = 300\n"
               "Unheard = 4\n"
               "ASICConfig[2,17] = 51\n"
               "IntegrationTimeAB = 800\n"
               "IntegrationTimeCD = 70000\n"
               "SubSamples = 1\n";
    }
    // 1 because of IntegrationTimeCD near the end; what was set before it stays set, as the checks
    // below show.
    EXPECT_EQ(lumx_configurefromfile(h_, path.c_str()), 1);
    int value = -1;
    EXPECT_EQ(lumx_get_i(h_, LUMX_Px_DiodePitch, &value), 0);
    EXPECT_EQ(value, 0);  // decimal reading stops at "x"
    EXPECT_EQ(lumx_get_i(h_, LUMX_Px_ModuleType, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(Logged("Line Time overridden to 500"));
    // The Grabber section takes a core parameter too, so its later line time overrides the one
    // from the LUMX section.
    EXPECT_TRUE(Logged("Line Time overridden to 700"));
    EXPECT_FALSE(Logged("2.5mm Diodes"));  // the VORN section is not ours
    EXPECT_FALSE(Logged("NoSuchThing"));
    // An unknown section is reported and its lines are skipped, without stopping the file.
    EXPECT_TRUE(Logged("Unknown section name 'Other' in configuration file"));
    EXPECT_FALSE(Logged("Channels A&B"));
    // BeltSpeed is passed over silently and Unheard gets a warning; neither stops the file, since
    // ASICConfig after them is set.
    EXPECT_FALSE(Logged("BeltSpeed"));
    EXPECT_TRUE(Logged("lumx 16 Could not find Detector parameter with name Unheard"));
    // The two numbers in brackets are the indices, so the value is read back with the same pair.
    EXPECT_EQ(lumx_get_ii(h_, LUMX_Pd_ASICConfig, 2, 17, &value), 0);
    EXPECT_EQ(value, 51);
    EXPECT_EQ(lumx_get_i(h_, LUMX_Pd_IntegrationTimeAB, &value), 0);
    EXPECT_EQ(value, 800);
    // The refused value stops the file: the line after it is never read.
    EXPECT_TRUE(Logged("CD Integration time of 70000 us is out of range."));
    EXPECT_TRUE(Logged("lumx 16 Error whilst setting Detector parameter 'IntegrationTimeCD'."));
    EXPECT_EQ(lumx_get_i(h_, LUMX_Pd_SubSamples, &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(Logged("lumx 128 Processing configuration file section >>Grabber<<"));

    // A parameter without set access stops the file too; a missing file is an error.
    {
        // Opening again empties the file. The detector module is still loaded on this handle, so
        // the file need not name it.
        std::ofstream out(path, std::ios::binary);
        out << "[Detector]\nSPFirmwareVersion = 1\nSubSamples = 2\n";
    }
    EXPECT_EQ(lumx_configurefromfile(h_, path.c_str()), 1);
    EXPECT_TRUE(Logged("Detector parameter 'SPFirmwareVersion' is not configurable."));
    // SubSamples comes after the refused line, so it keeps its old value of 0.
    EXPECT_EQ(lumx_get_i(h_, LUMX_Pd_SubSamples, &value), 0);
    EXPECT_EQ(value, 0);
    // A last line without a line feed counts only when a comment ends it.
    {
        std::ofstream out(path, std::ios::binary);
        out << "[Detector]\nSubSamples = 2 # two\n[LUMX]\nDiodePitch = 6";
    }
    // Succeeds although the last line is dropped: DiodePitch = 6 has neither a line feed nor a
    // comment after it.
    EXPECT_EQ(lumx_configurefromfile(h_, path.c_str()), 0);
    EXPECT_EQ(lumx_get_i(h_, LUMX_Pd_SubSamples, &value), 0);
    EXPECT_EQ(value, 2);
    EXPECT_FALSE(Logged("6.0mm Diodes"));
    EXPECT_EQ(lumx_configurefromfile(h_, (folder / "missing.cfg").string().c_str()), 1);
    EXPECT_TRUE(Logged("lumx 4 Could not open configuration file '"));
}

// Numbers of the file at the extremes: one past int is refused by the reader (it would wrap),
// the rest reach the module, which checks its own ranges and indices.
TEST_F(LumxCore, AConfigurationFileNumberPastIntIsRefused) {
    testsupport::ScratchFolder folder("lumx-extremes");
    const std::string path = (folder / "detector.cfg").string();
    // 4294967295 would wrap to -1 and the index -4294967296 to 0, both plausible numbers, so the
    // reader must refuse them. 2147483648 is the first value past int. The indices -1, 0 and
    // 2147483647 fit an int, so their refusal is the "Error whilst setting" kind. A null text
    // marks the case that must succeed.
    const struct {
        std::string line;
        int result;
        const char* logged;
    } cases[] = {
            {"SubSamples = 0", 0, nullptr},
            {"SubSamples = 4294967295", 1, "'4294967295' or its indices outside -2147483648 .. 2147483647, not set."},
            {"SubSamples = 2147483648", 1, "outside -2147483648 .. 2147483647, not set."},
            {"SubSamples = -99999999999999999999", 1, "not set."},
            {"SubSamples = " + std::string(1 << 20, '9'), 1, "not set."},
            {"ASICConfig[4294967295,1] = 5", 1, "Detector parameter 'ASICConfig': '5' or its indices outside"},
            {"ASICConfig[1,-4294967296] = 5", 1, "or its indices outside"},
            {"ASICConfig[-1,1] = 5", 1, "Error whilst setting Detector parameter 'ASICConfig'."},
            {"ASICConfig[2147483647,2147483647] = 5", 1, "Error whilst setting Detector parameter 'ASICConfig'."},
            {"ASICConfig[0,0] = 5", 1, "Error whilst setting"},
            {"ASICConfig[] = 5", 1, "Error whilst setting"},
    };
    for (const auto& c : cases) {
        {
            std::ofstream out(path, std::ios::binary);
            // Each file names the detector. The first one loads it; after that the repeated name
            // is ignored and still counts as success.
            out << "[Detector]\nDetectorType = vorn-v3-det\n" << c.line << "\n";
        }
        // Many cases share the same message text, so each one needs an empty log.
        ClearLog();
        // Shortened for the failure output, because one case is over a million digits long.
        EXPECT_EQ(lumx_configurefromfile(h_, path.c_str()), c.result) << c.line.substr(0, 40);
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged)) << c.line.substr(0, 40);
        } else {
            // Success must also be quiet: neither the reader's refusal nor the module's may
            // appear.
            EXPECT_FALSE(Logged("not set.")) << c.line.substr(0, 40);
            EXPECT_FALSE(Logged("Error whilst setting")) << c.line.substr(0, 40);
        }
    }
}

}  // namespace
