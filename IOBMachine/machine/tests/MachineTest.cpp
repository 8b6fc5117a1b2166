/*
 * Runs a complete IOBMachine without a board from a scratch folder and checks its traces, its
 * events and what it leaves in machine.ini. CreateMachine and DeleteMachine handle one
 * process-wide machine, which GetMachine returns, so the fixture deletes it after each test. The
 * first demo line doubles as a counter of initialisations: after ClearAll, a count of 0 means
 * nothing restarted the machine and 1 means a single restart. Disk contents are checked past the
 * machine's own objects, through a separate IniFile, raw bytes or Python.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "IOBMachine/machine/IOBMachine.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "IOBMachine/devices/RFIDPlateCodeReader.h"
#include "MachineTestSupport.h"
#include "simulators/serialdevices/DeviceRig.h"

using namespace machinetest;
using testsupport::CountTraceContaining;
using testsupport::HasTraceContaining;

namespace {

// Matched as beginnings of trace lines, which is why the third entry may stop in mid-sentence
// where variable text follows. Its parentheses mark two adjacent literals as one entry. The first
// entry is also used alone to count initialisations.
constexpr const char* kDemoLines[] = {
        "Unable to open driver handle. Is KXAcq.sys started?",
        "Close this program, open DOS box and enter \"net start KXAcq\"",
        // What that means here, right after it.
        ("On this system: start the board's driver process (KXAcqWdm, or Tavo3 for a TAVO3 board) "
         "with its board library; it serves the board in "),
        "Then restart this program..",
        "Otherwise we proceed in Demo-Mode !",
};

class MachineTest : public ConfigFolderTest {
protected:
    // Tests that already deleted the machine come through here too, so deleting must be harmless
    // when none is left. It runs before the base class finishes with the folder because deletion
    // still writes to machine.ini.
    void TearDown() override {
        DeleteMachine();
        ConfigFolderTest::TearDown();
    }
    // The folder without its trailing backslash: the machine adds one.
    std::wstring BareFolder() const {
        std::wstring f = Folder();
        f.pop_back();
        return f;
    }
    // Reads the file afresh, so the answer is what reached the disk and not a value still held in
    // memory. The odd default tells a missing key from a stored 0: LastXRayOffTime is expected to
    // be 0, and a key that was never written would give -12345.
    int DiskInt(const wchar_t* section, const wchar_t* key) {
        IniFile disk(Folder() + L"machine.ini");
        EXPECT_TRUE(disk.ReadFile());
        return disk.ReadInt(section, key, -12345);
    }
};

// Has no body to run for; its address is what the test hands in and expects to get back from
// SetLineCallback.
void DummyLineCallback(uint64_t, uint16_t*, uint16_t*, uint32_t, uint32_t*, uint32_t, uint32_t*,
                       const wchar_t*, const char*) {}
void DummyListener(bool, bool, bool, bool, bool, int, int, bool, bool, bool, uint64_t) {}

TEST_F(MachineTest, WithoutBoardTheMachineStartsInDemoMode) {
    // The machine outlives a fixture unless it is deleted, so this also catches one left behind by
    // an earlier test.
    ASSERT_EQ(GetMachine(), nullptr);
    WriteMachineIni("[Acquisition]\nLineType=2\n");
    CreateMachine(BareFolder());
    Machine* machine = GetMachine();
    ASSERT_NE(machine, nullptr);
    EXPECT_TRUE(machine->IsDemoMode());
    EXPECT_EQ(static_cast<IOBMachine*>(machine)->GetMachineFolder(), Folder());

    // The four lines, in order, and event 26 raised once as an error.
    std::vector<std::string> lines = testsupport::TraceLines();
    // The position is never reset, so each expected line is searched from the previous match
    // onwards; that proves the order while allowing other trace lines in between. Running off the
    // end means the line is missing or came too early.
    size_t at = 0;
    for (const char* expected : kDemoLines) {
        while (at < lines.size() && lines[at].rfind(expected, 0) != 0) ++at;
        ASSERT_LT(at, lines.size()) << "missing or out of order: " << expected;
    }
    EXPECT_EQ(CountEvents(26, 6), 1u);
    EXPECT_EQ(CountEvents(271, 1), 1u);
    EXPECT_EQ(CountEvents(302, 1), 1u);

    // A second CreateMachine keeps the first machine.
    CreateMachine(BareFolder());
    EXPECT_EQ(GetMachine(), machine);
    EXPECT_EQ(CountEvents(26, 6), 1u);

    // Deleted here instead of being left to TearDown, because the disk checks below need the
    // write-back to have happened. LineTime was not in the ini text above, so the 1500 comes from
    // the configuration itself.
    DeleteMachine();
    EXPECT_EQ(GetMachine(), nullptr);
    EXPECT_TRUE(HasTraceContaining("IOBMachine terminated."));
    // The write-back keys reach machine.ini when the configuration goes.
    EXPECT_EQ(DiskInt(L"Acquisition", L"LineTime"), 1500);
    EXPECT_EQ(DiskInt(L"Normalization", L"LastXRayOffTime"), 0);
}

TEST_F(MachineTest, EveryOperationIsSafeInDemoModeAndAnswersAsWithoutBoard) {
    WriteMachineIni(
            "[ConveyorStopSignal]\nEnabled=1\nOutputSignal=3\n[BatchQueueManager]\nQ=queue.ini\n"
            "[MarqueeConnection]\nM=marquee.ini\n[RFIDPlateCodeReader]\nR=rfid.ini\n");
    // The marquee (COM7) and the plate-code reader (COM4) find no port.
    sim::MapPorts({{4, Native("none").string()}, {7, Native("none").string()}}, dir_.string());
    // The pauses belong to the class, not to one reader, so the short value must be set before
    // CreateMachine makes the reader. The longer one is put in afterwards so that later tests do
    // not inherit the 1.
    RFIDPlateCodeReader::SetPauses(2000, 1);
    CreateMachine(Folder());
    RFIDPlateCodeReader::SetPauses(2000, 250);
    Machine* m = GetMachine();
    ASSERT_NE(m, nullptr);
    // Drops the messages and events of the start-up, so the checks further down, such as the empty
    // event list, speak for the calls made from here on.
    testsupport::ClearAll();

    // No board: the demo acquisition keeps the line callback.
    LineCallbackPair previous = m->SetLineCallback(&DummyLineCallback, 7);
    EXPECT_EQ(previous.callback, nullptr);
    previous = m->SetLineCallback(nullptr, 0);
    EXPECT_EQ(previous.callback, &DummyLineCallback);
    EXPECT_EQ(previous.user, 7u);

    // The board object exists even without hardware, so callers get a valid pointer and have to
    // ask IsReady instead of testing for null.
    ASSERT_EQ(m->GetIOBTavo(), &IOBTavo::Instance());
    EXPECT_FALSE(m->GetIOBTavo()->IsReady());
    EXPECT_STREQ(m->GetIOBTavo()->GetFirmwareVersion(), L"n/a");
    EXPECT_EQ(m->GetGenerator(), nullptr);
    EXPECT_EQ(m->GetCalibShutter(), nullptr);
    EXPECT_EQ(m->GetRadShutter(), nullptr);
    EXPECT_FALSE(m->HasRadShutter());
    EXPECT_EQ(m->GetFrequencyDrive(), nullptr);
    // The rejecter is part of the machine; without a board its requests do nothing.
    ASSERT_NE(m->GetRejecter(), nullptr);
    m->GetRejecter()->SetRejectPulse(10, 20, 1, 1);
    m->GetRejecter()->SetBoxDetectPulse(10, 20, 1, 1);
    EXPECT_EQ(m->GetRejecter()->CheckLineBlock(5), 0);
    EXPECT_NE(m->GetInkjetPrinter(), nullptr);  // the machine's own member
    EXPECT_EQ(m->GetRejectBinLock(), nullptr);
    // Marquee and plate-code reader need no board: made from machine.ini, the reader
    // registered with the board object.
    EXPECT_NE(m->GetMarqueeConnection(), nullptr);
    EXPECT_EQ(m->GetDetectorStatusLog(), nullptr);
    // Stays null although machine.ini names a queue: this test registers no functions to create
    // one, unlike the batch queue test further down.
    EXPECT_EQ(m->GetBatchQueueManager(), nullptr);
    EXPECT_NE(m->GetInputSignalIfc(), nullptr);
    EXPECT_EQ(m->GetBadDiodeFlags(), nullptr);
    EXPECT_NE(m->GetIOBTavo()->GetPlateCodeReader(), nullptr);
    EXPECT_FALSE(m->IsZjwBoardPresent());
    EXPECT_FALSE(m->HasExternalTimestamps());
    EXPECT_EQ(m->GetLostDMACycles(), 0);
    EXPECT_EQ(m->GetMachineStatus(), 0);
    EXPECT_FALSE(m->IsSafetyInputLow());
    EXPECT_FALSE(m->HasCalibrationSucceeded());
    EXPECT_TRUE(m->AreServiceButtonsAllowed());
    EXPECT_FALSE(m->AreCalibrationButtonsAllowed());
    EXPECT_TRUE(m->AreMachineSettingsActive());
    EXPECT_EQ(m->GetMachineConfig()->GetConfigFolder(), Folder());
    { plat::CriticalSectionLock guard(m->GetBatchQueueLock()); }
    // A wait of 0 polls the event without blocking; the timeout result means that it is not
    // signalled.
    EXPECT_EQ(m->GetCalibrationStepEvent().Wait(0), plat::WAIT_TIMEOUT_RESULT);

    m->SetQualityTestMode(3);
    EXPECT_EQ(m->GetQualityTestMode(), 3);
    m->SetQualityTest(true);
    m->SetQualityTest(false);

    // Each of these setters changes one flag, but the trace shows all three together. After the
    // next two calls the line reads 1, 1, 1, so earlier flags are kept.
    m->SetValidationOK(true);
    EXPECT_TRUE(HasTraceContaining("NOTE: ValidationOK: 1  CalibrationOK: 0  WarmupAborted: 0"));
    m->SetWarmupAborted(true);
    m->SetCalibrationOK(true);
    EXPECT_TRUE(HasTraceContaining("NOTE: ValidationOK: 1  CalibrationOK: 1  WarmupAborted: 1"));

    // Two different refusals: output 2 is accepted as a number and fails for want of a board,
    // while output 5 is rejected as invalid, with -1 and an error message.
    EXPECT_EQ(m->SetIOBBatchQueueAlarmSignal(2, true), IOBTavo::kNoDevice);
    EXPECT_EQ(m->SetIOBBatchQueueAlarmSignal(5, true), -1);
    EXPECT_TRUE(HasTraceContaining(
            "ERROR: IOBMachine::SetIOBBatchQueueAlarmSignal: Invalid IOB output."));

    // Requests, switches and outputs that need the board do nothing without it.
    m->RequestStart();
    m->RequestStop();
    m->RequestNormalization();
    m->RequestDetectorCompensation();
    m->RequestCalibration();
    m->RequestValidation();
    m->SetPhantomRepeats(2);
    m->SetLowPhantomFirst(1);
    m->ContinueCalibration();
    m->AbortCalibration();
    m->ConfirmServiceButtonsLocked();
    m->ConfirmCalibrationButtonsLocked();
    m->SetUseNormalization(false);
    m->SwitchXRays(true);
    m->SwitchXRays(false);
    m->SetRunOutput(true);
    // The request above is dropped, not remembered: reading the output back still gives false.
    EXPECT_FALSE(m->GetIOBTavo()->GetRunOutput());
    m->ExecLifCommand(4);
    m->SetGainLevel(3);
    m->BeginFault();
    m->EndFault();
    m->BeginFaultBlink();
    m->EndFaultBlink();
    m->SetExpectedPlateCode(5);
    m->SetEmergencyStopFlag(true);
    m->SetDetectorAdjustmentMode(1);
    m->SetConveyorStopSignal();
    m->ClearConveyorStopSignal();
    m->AddStatusListener(&DummyListener, 1);
    m->RemoveStatusListener(&DummyListener);
    m->PulseOutputDelayed(2, 0, 20);
    EXPECT_TRUE(testsupport::Events().empty());

    // Configuration changes go to machine.ini also in demo mode.
    m->SetEncoderDirection(1);
    m->SetEncoderMode(1);
    EXPECT_EQ(DiskInt(L"Acquisition", L"EncoderDirection"), 1);
    EXPECT_EQ(DiskInt(L"Acquisition", L"EncoderMode"), 1);
    m->SetBeltSpeed(25);
    m->SetVoltage(60);
    m->SetCurrent(0.5);
    EXPECT_DOUBLE_EQ(m->GetMachineConfig()->GetBeltFrequency(), 25.0);
    EXPECT_DOUBLE_EQ(m->GetMachineConfig()->GetVoltage(), 60.0);
    // The belt speed is stored under another name, as NominalFrequency in section BeltSpeed.
    EXPECT_EQ(DiskInt(L"BeltSpeed", L"NominalFrequency"), 25);
    // None of the machine's own saves restarted it.
    EXPECT_EQ(CountTraceContaining(kDemoLines[0]), 0u);

    // An explicit reload goes through the whole initialisation again, so the demo lines and event
    // 26 appear once more. Both counts are 1 because the start-up's own were cleared.
    m->ReloadConfiguration();
    EXPECT_EQ(CountTraceContaining(kDemoLines[0]), 1u);
    EXPECT_EQ(CountEvents(26, 6), 1u);
}

TEST_F(MachineTest, PVmaxSetsTheBeltSpeedHysteresis) {
    // No machine.ini was written, so this also shows that the machine starts in an empty folder;
    // SetPVmax then has to bring the key to the disk.
    CreateMachine(Folder());
    Machine* m = GetMachine();
    ASSERT_NE(m, nullptr);
    testsupport::ClearAll();
    m->SetPVmax(4000);
    EXPECT_TRUE(HasTraceContaining(
            "NOTE: IOBMachine::SetMinimalBeltSpeedHysteresis: PVMax: 4000.000000"));
    // At a PVmax of 4000 the two thresholds come out as 100 and 200 pulses, the upper being twice
    // the lower.
    EXPECT_TRUE(HasTraceContaining("NOTE: IOBMachine::SetMinimalBeltSpeedHysteresis: "
                                   "LowThresPulses: 100, HighThresPulses: 200"));
    EXPECT_EQ(DiskInt(L"ZJWBoard", L"PVmax"), 4000);
    EXPECT_DOUBLE_EQ(m->GetMachineConfig()->GetPVmax(), 4000.0);

    // Setting the same value again must be a no-op. Without clearing the traces first, the message
    // of the first call would still be found.
    testsupport::ClearAll();
    m->SetPVmax(4000);
    EXPECT_FALSE(HasTraceContaining("SetMinimalBeltSpeedHysteresis"));
    EXPECT_EQ(CountTraceContaining(kDemoLines[0]), 0u);
}

TEST_F(MachineTest, NotifiedSaveOfMachineIniByAnotherUserReloadsTheMachine) {
    WriteMachineIni("[Acquisition]\nLineType=0\n");
    CreateMachine(Folder());
    Machine* m = GetMachine();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetMachineConfig()->GetPixelCount(), 64);

    IniManager* manager = GetIniManager();
    // The manager hands out its shared object for machine.ini, so the change is made as another
    // user of the file would make it. The path is released again below, to pair with this call.
    IniFile* ini = manager->OpenFile(Folder() + L"machine.ini");
    ASSERT_NE(ini, nullptr);
    // Line type 0 gave 64 pixels and 52 gives 2560, so the pixel count shows that the derived
    // values are worked out again and not just the key reread.
    ini->WriteInt(L"Acquisition", L"LineType", 52);
    // Saved without the notify flag: nobody is told.
    ASSERT_TRUE(ini->WriteFile(false));
    EXPECT_EQ(m->GetMachineConfig()->GetLineType(), 0u);
    // The listeners are told before WriteFile returns, which is why the new line type can be
    // checked straight away without waiting.
    ASSERT_TRUE(ini->WriteFile(true));
    manager->ReleaseFile(Folder() + L"machine.ini");

    EXPECT_EQ(m->GetMachineConfig()->GetLineType(), 52u);
    EXPECT_EQ(m->GetMachineConfig()->GetPixelCount(), 2560);
    // One event comes from CreateMachine and one from the reload; the sinks are not cleared in
    // between.
    EXPECT_EQ(CountEvents(26, 6), 2u);  // initialised again, still without a board
    EXPECT_TRUE(m->IsDemoMode());
}

TEST_F(MachineTest, ProductSettingsReloadOnlyWhenTheyChange) {
    WriteMachineIni("[Generator]\nGenerator=6\nVoltage(kV)=70\nCurrent(mA)=1\n[SensorSettings]"
                    "\nLSGain=2\n");
    std::filesystem::create_directories(dir_ / "Setup");
    // Lies in the folder that the product names as SetupFolder. Its gain of 5 has to win over the
    // LSGain=2 of machine.ini, and the trace below shows which one was taken.
    WriteBytes(dir_ / "Setup" / "SensorGain.ini", "[Gains]\r\nLSGain=5\r\n");
    CreateMachine(Folder());
    Machine* m = GetMachine();
    ASSERT_NE(m, nullptr);
    testsupport::ClearAll();

    MachineSettings product;
    // Voltage goes from 70 to 90 while the current stays at 1, so one differing value among equal
    // ones is enough to count as a change.
    product.Voltage = 90;
    product.Current = 1;
    product.LineTime = 1200;
    product.SetupFolder = Folder() + L"Setup\\";
    product.SetupFile = L"setup.ini";
    product.NominalFrequency = 35;
    product.UseGlobalFrequency = 0;
    m->ApplyProductSettings(product);
    EXPECT_FALSE(m->AreMachineSettingsActive());
    EXPECT_EQ(CountTraceContaining(kDemoLines[0]), 1u);
    EXPECT_TRUE(HasTraceContaining("NOTE: Machine settings switched to: kV: 90.0, mA: 1.0, "
                                   "LineTime: 1200 us, Gain: 5, VFD Freq: 35.0 Hz"));

    testsupport::ClearAll();
    // The identical settings again: no second initialisation and no message, so applying a product
    // repeatedly costs no restart.
    m->ApplyProductSettings(product);
    EXPECT_EQ(CountTraceContaining(kDemoLines[0]), 0u);
    EXPECT_FALSE(HasTraceContaining("Machine settings switched"));
}

// Runs Python's configparser on a UTF-16 ini file; each line of the answer is
// "section<TAB>key<TAB>value". Empty when python3 cannot run.
bool RunConfigParser(const std::filesystem::path& folder, const std::filesystem::path& ini,
                     std::string& out) {
    // The exit status is 0 only if python3 starts and finds the module, so the caller can skip the
    // test on systems without it.
    if (std::system("python3 -c 'import configparser' >/dev/null 2>&1") != 0) return false;
    const std::filesystem::path script = folder / "dump.py";
    // The parser is set to change nothing: no interpolation leaves percent signs alone, '=' as the
    // sole delimiter keeps colons inside keys and values, and optionxform keeps the case of the
    // keys. Strict mode makes a duplicate section or key an error.
    WriteBytes(
            script,
            "import configparser, sys\n"
            "sys.stdout.reconfigure(encoding='utf-8')\n"
            "cp = configparser.ConfigParser(interpolation=None, delimiters=('=',), strict=True)\n"
            "cp.optionxform = str\n"
            "with open(sys.argv[1], encoding='utf-16') as f:\n"
            "    cp.read_file(f)\n"
            "for s in cp.sections():\n"
            "    for k, v in cp.items(s, raw=True):\n"
            "        print(f'{s}\\t{k}\\t{v}')\n");
    const std::string command = "python3 '" + script.string() + "' '" + ini.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    // The output is read to its end before pclose, which then waits for the script and returns its
    // exit status.
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    return pclose(pipe) == 0;
}

TEST_F(MachineTest, WrittenMachineIniReadsTheSameWithPythonConfigParser) {
    // The input holds the awkward cases: a comment line, letters beyond ASCII, a key with a space
    // in it, and values which the machine changes on loading. The watchdog timeout of 1000 is
    // expected as 15000, and the generator 3 given under DetectorCompensation is expected in
    // section Generator.
    WriteMachineIni(
            ";Demo machine\n[MachineIdentification]\nMachineName=Prüfstand Ω 3\nMachineType=9\n"
            "[IOBSettings]\nWatchdogTimeout=1000\n[DetectorCompensation]\nGenerator=3\n"
            "[Acquisition]\nLineType=2\nRejectVerify1 PhotoEye=0\n[ZJWBoard]\nPVmax=100\n");
    CreateMachine(Folder());
    Machine* m = GetMachine();
    ASSERT_NE(m, nullptr);
    // One call changes an existing key to a fraction, the other sets a key the file did not have,
    // so both kinds of save are read back.
    m->SetPVmax(250.5);
    m->SetEncoderMode(1);
    DeleteMachine();

    std::string parsed;
    if (!RunConfigParser(dir_, Native("machine.ini"), parsed))
        GTEST_SKIP() << "python3 with configparser is not available";

    // The program's own reader of the same file.
    IniFile disk(Folder() + L"machine.ini");
    ASSERT_TRUE(disk.ReadFile());
    // Built in file order and in the line format of the script, so one string comparison covers
    // names, values, order and number of entries. U8 matches the UTF-8 that the script prints.
    std::string ours;
    for (int s = 0; s < disk.GetSectionCount(); ++s) {
        const std::wstring section = disk.GetSectionName(s);
        for (int k = 0; k < disk.GetKeyCountAt(s); ++k) {
            const std::wstring key = disk.GetKeyNameAt(s, k);
            ours += U8(section) + "\t" + U8(key) + "\t" + U8(disk.ReadString(section, key, L"")) +
                    "\n";
        }
    }
    EXPECT_EQ(parsed, ours);
    EXPECT_NE(parsed.find("MachineIdentification\tMachineName\tPrüfstand Ω 3\n"),
              std::string::npos);
    EXPECT_NE(parsed.find("IOBSettings\tWatchdogTimeout\t15000\n"), std::string::npos);
    EXPECT_NE(parsed.find("Generator\tGenerator\t3\n"), std::string::npos);
    EXPECT_NE(parsed.find("ZJWBoard\tPVmax\t250.5\n"), std::string::npos);
    EXPECT_NE(parsed.find("Acquisition\tEncoderMode\t1\n"), std::string::npos);
}

// The environment variable wins over the path fixed at build time. A variable that is set but
// empty still counts, and leads to a path relative to the working directory.
std::filesystem::path SourceDir() {
    const char* env = std::getenv("TESSARO_SOURCE_DIR");
    return env ? std::filesystem::path(env) : std::filesystem::path(TESSARO_SOURCE_DIR_DEFAULT);
}

// The sample configuration starts a demo machine and comes back unchanged after a run.
TEST_F(MachineTest, SampleConfigurationRunsInDemoModeAndStaysUnchanged) {
    const std::filesystem::path sample = SourceDir() / "samples" / "config";
    for (const char* name : {"machine.ini", "SensorGain.ini"}) {
        ASSERT_TRUE(std::filesystem::exists(sample / name)) << name;
        // The machine works on copies, so a run that does write something cannot alter the samples
        // it is compared with.
        std::filesystem::copy_file(sample / name, Native(name));
    }
    CreateMachine(Folder());
    Machine* m = GetMachine();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->IsDemoMode());
    MachineConfig* c = m->GetMachineConfig();
    EXPECT_EQ(c->GetLineType(), 2u);
    EXPECT_EQ(c->GetPixelCount(), 640);
    EXPECT_TRUE(c->IsDualEnergy());
    EXPECT_EQ(c->GetMachineName(), L"Tessaro Demo");
    EXPECT_FALSE(c->IsDetectorCompensationEnabled());
    EXPECT_EQ(c->GetPixelGain(0), 1);
    // Deleting the machine writes keys back, so the files are compared after it. The samples must
    // therefore already hold those keys with the values a run leaves; a new write-back key needs
    // adding to them as well.
    DeleteMachine();

    for (const char* name : {"machine.ini", "SensorGain.ini"})
        EXPECT_EQ(ReadBytes(Native(name)), ReadBytes(sample / name)) << name;
}

}  // namespace

namespace {
// The machine never looks inside the manager: a stand-in address will do.
alignas(16) char g_fakeManager[16];
// The two functions below have no object of their own, so they leave their record in these
// globals. The test resets both first, because they would otherwise carry over when it is repeated
// in one process.
std::vector<std::wstring> g_created;
int g_deleted = 0;
// The name is recorded before the throw, so a failed creation counts as an attempt too. Any file
// name containing "broken" takes that path, as broken.ini does below.
BatchQueueManager* CreateFakeQueue(const std::wstring& file, Machine* machine) {
    if (!machine) return nullptr;
    g_created.push_back(file);
    if (file.find(L"broken") != std::wstring::npos) throw std::runtime_error("no database");
    return reinterpret_cast<BatchQueueManager*>(g_fakeManager);
}
// Checks that the machine hands back exactly the pointer it was given, and counts the calls so
// that a double or missing deletion shows.
void DeleteFakeQueue(BatchQueueManager* manager) {
    EXPECT_EQ(manager, reinterpret_cast<BatchQueueManager*>(g_fakeManager));
    ++g_deleted;
}
}  // namespace

TEST_F(MachineTest, TheBatchQueueManagerLivesWhileMachineIniNamesIt) {
    g_created.clear();
    g_deleted = 0;
    // Must come before CreateMachine, since the manager is created while the machine initialises.
    IOBMachine::RegisterBatchQueueManager(CreateFakeQueue, DeleteFakeQueue);
    WriteMachineIni("[BatchQueueManager]\nQ=queue.ini\n");
    CreateMachine(Folder());
    Machine* m = GetMachine();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetBatchQueueManager(), reinterpret_cast<BatchQueueManager*>(g_fakeManager));
    ASSERT_EQ(g_created.size(), 1u);
    EXPECT_EQ(g_created[0], Folder() + L"queue.ini");
    EXPECT_TRUE(HasTraceContaining("NOTE: BatchQueueManager configured. Try to create it..."));

    // A later initialisation without the section deletes it.
    IniManager* manager = GetIniManager();
    IniFile* ini = manager->OpenFile(Folder() + L"machine.ini");
    ASSERT_NE(ini, nullptr);
    // Removing the section has no effect on the machine by itself; the notified save after it
    // triggers the initialisation that deletes the manager.
    ini->DeleteSection(L"BatchQueueManager");
    ASSERT_TRUE(ini->WriteFile(true));
    EXPECT_EQ(g_deleted, 1);
    EXPECT_EQ(m->GetBatchQueueManager(), nullptr);
    EXPECT_EQ(g_created.size(), 1u);
    ini->WriteString(L"BatchQueueManager", L"Q", L"broken.ini", true);
    ASSERT_TRUE(ini->WriteFile(true));
    manager->ReleaseFile(Folder() + L"machine.ini");
    EXPECT_EQ(g_created.size(), 2u);
    // A creation that fails leaves no manager and says so.
    EXPECT_EQ(m->GetBatchQueueManager(), nullptr);
    EXPECT_TRUE(HasTraceContaining("ERROR: IOBMachine: Unknown exception in BatchQueueManager!"));
    DeleteMachine();
    // Two creations but one deletion: the second attempt threw, so there was no manager left for
    // DeleteMachine to hand back.
    EXPECT_EQ(g_deleted, 1);
    // The registration belongs to the class and would outlast this machine, so it is withdrawn for
    // the tests that expect no manager.
    IOBMachine::RegisterBatchQueueManager(nullptr, nullptr);
}
