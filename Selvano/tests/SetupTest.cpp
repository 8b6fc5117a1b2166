/*
 * Follows the chooser's way from its command line to the running main program. checkArguments()
 * judges the two parameters, findBarcodeSetupFolder() goes from Tessaro.ini through the lane and
 * setup files to the folder with the barcode switch, and a Products on that folder is loaded and
 * changed. writeSetupAndStart() then saves it and starts the program in the configuration folder.
 * SampleSetup gives its tests a private copy of the sample configuration, which they may change or
 * damage. A small script mostly takes the place of the main program and records how it was
 * started.
 */
#include "Selvano/Setup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "Base/testsupport/ScratchFolder.h"
#include "Selvano/Products.h"
#include "Selvano/tests/TestFiles.h"

using namespace selvano;
using namespace selvano::test;
namespace fs = std::filesystem;

namespace {

// TESSARO_SOURCE_DIR has to be set: a path cannot be built from the null pointer that getenv()
// returns otherwise.
fs::path Sample() { return fs::path(std::getenv("TESSARO_SOURCE_DIR")) / "samples" / "barcode"; }

// The stand-in main program records its argument count and working folder.
fs::path WriteStandIn(const fs::path& dir) {
    const fs::path p = dir / "Tessaro";
    // The script writes two lines, the argument count and the folder. The unnamed stream is closed
    // at the end of this statement, so the script is complete before anything runs it.
    std::ofstream(p) << "#!/bin/sh\necho \"$#\" > \"" << (dir / "record").string() << "\"\npwd >> \""
                     << (dir / "record").string() << "\"\n";
    // checkArguments() refuses a program file that cannot be executed.
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

std::string Record(const fs::path& dir, int pid) {
    // The script runs on its own, so its record is complete only once it has ended. The wait also
    // clears away the finished child, which must have been started by this process.
    waitpid(pid, nullptr, 0);
    std::ifstream in(dir / "record");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Setup, ArgumentChecks) {
    testsupport::ScratchFolder dir("selvano");
    const fs::path program = WriteStandIn(dir.Path());
    std::ofstream(dir / "plain") << "x";
    const QString ok = Q(program), folder = Q(dir.Path());
    // The list holds the parameters alone, without the chooser's own name. An empty startsWith
    // stands for accepted arguments. A folder given as the program must be refused although
    // folders usually carry execute rights as well.
    const struct {
        QStringList args;
        const char* startsWith;
    } cases[] = {
        {{ok, folder}, ""},
        {{ok}, "Please execute with the following two command line parameters:"},
        {{ok, folder, folder}, "Please execute"},
        {{folder, folder}, "First command line parameter doesn't seem to be a path to Tessaro.exe!"},
        {{Q(dir / "plain"), folder}, "First command line parameter"},  // not executable
        {{Q(dir / "none"), folder}, "First command line parameter"},
        {{ok, ok}, "Second command line parameter is not a path to a directory!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const QString message = checkArguments(c.args);
        EXPECT_EQ(message.isEmpty(), *c.startsWith == 0) << message.toStdString();
        if (*c.startsWith) {
            EXPECT_TRUE(message.startsWith(QString::fromUtf8(c.startsWith))) << message.toStdString();
        }
    }
}

TEST(Setup, SetupFolderSearch) {
    // Each path counts from the folder of the file that names it: Lane0/Lane0.ini from the main
    // folder, then Setup0/Setup0.ini from Lane0. A row with an empty text leaves that file
    // unwritten, and an empty message means that the search must succeed.
    const struct {
        const char* what;
        const char16_t* tessaro;  // null: no tessaro.ini
        const char16_t* lane;
        const char16_t* setup;
        const char* message;
    } cases[] = {
        {"found", u"[Lane]\nL=Lane0/Lane0.ini\n", u"[Setup]\nS=Setup0/Setup0.ini\n",
         u"[BarcodeSwitch]\nB=Switch.ini\n", ""},
        {"no main ini", nullptr, u"", u"", "Tessaro.ini not found!"},
        {"bad lane", u"[Lane]\nL=Lane0/Missing.ini\n", u"", u"", "Lane-Ini could not be loaded!"},
        {"bad setup", u"[Lane]\nL=Lane0/Lane0.ini\n", u"[Setup]\nS=Setup0/None.ini\n", u"",
         "Setup-Ini could not be loaded!"},
        {"no switch", u"[Lane]\nL=Lane0/Lane0.ini\n", u"[Setup]\nS=Setup0/Setup0.ini\n",
         u"[BarcodeSwitch]\n", "Barcode-Ini not found! Please verify your Setup!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchFolder dir("selvano");
        fs::create_directories(dir / "Lane0" / "Setup0");
        if (c.tessaro) WriteIni(dir / "Tessaro.ini", QString::fromUtf16(c.tessaro));
        if (*c.lane) WriteIni(dir / "Lane0" / "Lane0.ini", QString::fromUtf16(c.lane));
        if (*c.setup) WriteIni(dir / "Lane0" / "Setup0" / "Setup0.ini", QString::fromUtf16(c.setup));
        QString error;
        const QString folder = findBarcodeSetupFolder(Q(dir.Path()), error);
        EXPECT_EQ(error.toStdString(), c.message);
        // A failed search gives an empty folder along with its message, so callers can test
        // either.
        EXPECT_EQ(folder, *c.message ? QString() : Q(dir / "Lane0" / "Setup0"));
    }
}

struct SampleSetup : testing::Test {
    // Members are initialised in the order they are declared, and each path is built from the one
    // before it, so these three lines must keep their order.
    testsupport::ScratchFolder dir{"selvano"};
    fs::path config = dir / "config";
    fs::path setup = config / "Lane0" / "Setup0";
    void SetUp() override { fs::copy(Sample(), config, fs::copy_options::recursive); }
    // Takes the folder from the real search instead of using setup directly, so a broken search
    // shows up in every test that asks for it.
    QString SetupFolder() {
        QString error;
        const QString folder = findBarcodeSetupFolder(Q(config), error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return folder;
    }
};

TEST_F(SampleSetup, SwitchIsRewrittenFromTheSelectedSetAndTheProgramStartsInTheFolder) {
    Products store(SetupFolder());
    store.load();
    // The sample's unknown-barcode output is Small Pack: a copy named "Unknown Barcode" is made.
    ASSERT_EQ(store.unknownProduct().name, u"Unknown Barcode"_qs);
    ASSERT_EQ(store.productCount(), 2);
    EXPECT_EQ(store.productCountInSet(0), 2);  // the switch's products joined the set
    ASSERT_EQ(store.productName(0), u"Large Pack"_qs);  // sorted by name
    EXPECT_EQ(store.productBarcode(0), u"2XX2"_qs);
    EXPECT_EQ(store.productBarcode(1), u"1001"_qs);
    const int large = 0;
    // 1 - large is 1, the other product, whose barcode is 1001. With it out of the set, only Large
    // Pack and the unknown-barcode product are left for the switch.
    store.setProductInSet(0, 1 - large, false);

    const fs::path program = WriteStandIn(dir.Path());
    QString error;
    int pid = 0;
    ASSERT_TRUE(writeSetupAndStart(store, Q(program), Q(config), error, &pid)) << error.toStdString();
    // The record starts with 0 because the program gets no arguments. canonical() resolves links
    // in the scratch path, so that both sides spell the folder alike.
    EXPECT_EQ(Record(dir.Path(), pid), "0\n" + fs::canonical(config).string() + "\n");

    IniFile sw(store.switchFilePath());
    ASSERT_TRUE(sw.ReadFile());
    // One product from the set and the unknown-barcode product behind it make two entries,
    // numbered 0 and 1. Unknown barcodes therefore go to output 1, and both counters for the next
    // number stand at 2.
    EXPECT_EQ(sw.GetKeyCount(u"Product"_qs), 2);
    EXPECT_EQ(sw.ReadString(u"Product"_qs, u"Product0"_qs, {}), store.productFileName(large));
    EXPECT_EQ(sw.ReadString(u"Product"_qs, u"Product1"_qs, {}), store.unknownProduct().fileName);
    EXPECT_EQ(sw.ReadString(u"SwitchSettings"_qs, u"SwitchSettings0"_qs, {}), u"SwitchSettings"_qs);
    EXPECT_EQ(sw.ReadString(u"SwitchSettings0"_qs, u"Output"_qs, {}), u"0"_qs);
    EXPECT_EQ(sw.ReadInt(u"UnknownBarcode"_qs, u"Output"_qs, -1), 1);
    EXPECT_EQ(sw.ReadInt(u"SubModuleIDs"_qs, u"NextProductID"_qs, -1), 2);
    EXPECT_EQ(sw.ReadInt(u"RepeatableSectionIDs"_qs, u"NextSwitchSettingsID"_qs, -1), 2);
    EXPECT_EQ(sw.ReadInt(u"BarcodeSwitch"_qs, u"BarcodeDigits"_qs, -1), 4);  // own settings stay

    // The next start finds the copy and makes none.
    const size_t files = std::distance(fs::directory_iterator(setup), fs::directory_iterator());
    Products again(SetupFolder());
    again.load();
    EXPECT_EQ(again.unknownProduct().fileName, store.unknownProduct().fileName);
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(setup), fs::directory_iterator())), files);
}

std::vector<std::string> FilesOf(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory is listed in no fixed order; without sorting, two equal folders could compare as
    // different.
    std::sort(names.begin(), names.end());
    return names;
}

// The sink is a plain function with no list of its own, so the messages gather in this global. A
// test has to clear it before use.
QStringList g_messages;
void Collect(const QString& text) { g_messages.append(text); }

TEST_F(SampleSetup, LoadingWritesNothingAndADamagedSetsFileIsToldAndKept) {
    // The switch sends unknown barcodes to Small Pack: its "Unknown Barcode" copy waits for the
    // start, so a chooser closed without starting leaves the folder as it was.
    const auto before = FilesOf(setup);
    {
        Products store(SetupFolder());
        store.load();
        EXPECT_EQ(store.unknownProduct().name, u"Unknown Barcode"_qs);
        // The empty file name marks a product that exists in memory only; it gets its file when
        // the setup is written.
        EXPECT_TRUE(store.unknownProduct().fileName.isEmpty());
    }
    EXPECT_EQ(FilesOf(setup), before);

    // A sets.xml cut short: a message naming it and the line, nothing selected that the file
    // did not hold, and the damaged file kept beside the new one at the start.
    const QString cut = u"<SETS selectedSet=\"1\">\n\t<SET name=\"Morning\">\n\t</SET>\n\t<SET na"_qs;
    // Two bytes for each UTF-16 unit, in the byte order of the machine.
    const QByteArray bytes(reinterpret_cast<const char*>(cut.utf16()), cut.size() * 2);
    std::ofstream(setup / "sets.xml", std::ios::binary).write(bytes.constData(), bytes.size());
    const auto withSets = FilesOf(setup);
    g_messages.clear();
    Products store(SetupFolder());
    // Has to be set before load(), which is what reports the damage.
    store.setMessageSink(&Collect);
    store.load();
    ASSERT_EQ(g_messages.size(), 1);
    EXPECT_TRUE(g_messages[0].contains(u"sets.xml is damaged (line 4"_qs)) << g_messages[0].toStdString();
    EXPECT_EQ(store.setCount(), 1);
    EXPECT_EQ(store.setName(0), u"Morning"_qs);
    // The file asks for set 1, but only set 0 was complete before the cut. The index is dropped
    // rather than left pointing past the end or moved to "Morning".
    EXPECT_EQ(store.selectedSet(), -1);
    EXPECT_EQ(FilesOf(setup), withSets);
    // Writing replaces sets.xml, so this is the moment when the damaged bytes have to be moved
    // aside.
    ASSERT_TRUE(store.writeSetup());
    EXPECT_EQ(ReadRaw(setup / "sets.xml.damaged"), bytes);
    // The start made the unknown-barcode copy with its module files: a product and two modules.
    EXPECT_EQ(FilesOf(setup).size(), before.size() + 3 + 3);  // and sets, barcodes, .damaged
    EXPECT_FALSE(store.unknownProduct().fileName.isEmpty());
}

TEST_F(SampleSetup, AFailedWriteOrStartIsReportedAndNothingRuns) {
    Products store(SetupFolder());
    store.load();
    const fs::path program = WriteStandIn(dir.Path());
    // Kept for the comparison below. The obstacle that follows is a folder with something in it
    // under the name sets.xml; a file cannot be renamed over that even by root, whom missing
    // rights would not stop.
    const QByteArray switchBefore = ReadRaw(setup / "BarcodeSwitch.ini");
    // sets.xml cannot be replaced: barcodes and switch are not written, the program not run.
    fs::create_directories(setup / "sets.xml" / "x");
    QString error;
    // sets.xml is written ahead of the barcodes and the switch, and a failure there ends the whole
    // step. The old switch therefore stays as it was and does not get out of step with the saved
    // sets.
    EXPECT_FALSE(writeSetupAndStart(store, Q(program), Q(config), error));
    EXPECT_TRUE(error.contains(u"sets.xml")) << error.toStdString();
    EXPECT_FALSE(fs::exists(dir / "record"));
    EXPECT_FALSE(fs::exists(setup / "barcodes.xml"));
    EXPECT_EQ(ReadRaw(setup / "BarcodeSwitch.ini"), switchBefore);

    // With the obstacle gone the writes can succeed, so this time only the missing program stops
    // the step. That failure has to come back from the call itself, although the program would run
    // as a separate process.
    fs::remove_all(setup / "sets.xml");
    fs::remove(program);
    EXPECT_FALSE(writeSetupAndStart(store, Q(program), Q(config), error));
    EXPECT_TRUE(error.startsWith(u"Could not start")) << error.toStdString();
}

// Runs the start button's step as a user who may only read the setup folder. The tests run
// as root, for whom permissions do not count, so then the step runs in a child as "nobody".
bool WriteAndStartWithoutRights(Products& store, const QString& program, const QString& folder,
                                QString& error) {
    if (geteuid() != 0) return writeSetupAndStart(store, program, folder, error);
    // After fork() the child works on its own copy of memory, so its error text cannot reach the
    // caller's string. It comes back through this pipe, and success comes back as the exit code.
    int report[2];
    if (pipe(report) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        // The group has to change first: once the user is no longer root, the process may not
        // change its group any more. Exit code 2 counts as not started.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        QString text;
        const bool ok = writeSetupAndStart(store, program, folder, text);
        const QByteArray bytes = text.toUtf8();
        (void)!write(report[1], bytes.constData(), static_cast<size_t>(bytes.size()));
        // _exit() leaves at once, without destructors or exit handlers. A normal return would let
        // the child carry on with the test and clean up objects that the parent still uses.
        _exit(ok ? 0 : 1);
    }
    // The parent has to close its own writing end, or read() would never see the end of the data
    // and the loop below would wait forever.
    close(report[1]);
    QByteArray bytes;
    char buffer[512];
    // Reads until the child's end is closed, and before waitpid(): a child blocked on a full pipe
    // would never exit.
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    error = QString::fromUtf8(bytes);
    // A child ended by a signal has no exit code and counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SampleSetup, AReadOnlySetupFolderIsReportedAndKeepsEveryFile) {
    Products store(SetupFolder());
    store.load();
    const fs::path program = WriteStandIn(dir.Path());
    std::map<fs::path, QByteArray> before;
    // Holds the bytes under the full path, for comparison with the same map made after the
    // attempt.
    for (const auto& e : fs::directory_iterator(setup)) before[e.path()] = ReadRaw(e.path());
    const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(dir.Path(), exec, fs::perm_options::add);  // the way in for "nobody"
    for (const auto& [path, bytes] : before) fs::permissions(path, readOnly);
    // Creating, renaming or deleting a file needs write rights on the folder, so this also blocks
    // new files beside the old ones. The execute right stays, since without it nothing inside
    // could be opened.
    fs::permissions(setup, readOnly | exec);
    QString error;
    const bool started = WriteAndStartWithoutRights(store, Q(program), Q(config), error);
    // Write rights return before the checks, so that the scratch folder can be emptied later by a
    // user who is not root.
    fs::permissions(setup, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_FALSE(started);
    EXPECT_TRUE(error.startsWith(u"Could not write "_qs + Q(setup))) << error.toStdString();
    EXPECT_TRUE(error.contains(u"Tessaro was not started.")) << error.toStdString();
    EXPECT_FALSE(fs::exists(dir / "record"));
    std::map<fs::path, QByteArray> after;
    for (const auto& e : fs::directory_iterator(setup)) after[e.path()] = ReadRaw(e.path());
    EXPECT_EQ(after, before);  // no file changed, none left half-written beside them
}

TEST_F(SampleSetup, RelativePathsAreTakenFromWhereTheChooserStarted) {
    // As the README runs it: the program path relative to the chooser's folder, not to the
    // configuration folder it starts in.
    Products store(SetupFolder());
    store.load();
    WriteStandIn(dir.Path());
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process. It is put back before ASSERT_TRUE, which
    // leaves the test on failure and would otherwise hand the wrong folder to later tests.
    fs::current_path(dir.Path());
    QString error;
    int pid = 0;
    // The started program must run in config, but "Tessaro" lies one level above it. The name has
    // to be resolved before the change of folder, or it would be looked up inside config.
    const bool started = writeSetupAndStart(store, u"Tessaro"_qs, u"config"_qs, error, &pid);
    fs::current_path(before);
    ASSERT_TRUE(started) << error.toStdString();
    EXPECT_EQ(Record(dir.Path(), pid), "0\n" + fs::canonical(config).string() + "\n");
}

TEST_F(SampleSetup, FewerProductsThanLastTimeLeaveOldSectionsUnlisted) {
    // A switch that ran 8 outputs; the set now holds 5, plus the unknown-barcode product.
    for (int i = 2; i < 8; ++i)
        fs::copy_file(setup / "Product1.ini", setup / ("Product" + std::to_string(i) + ".ini"));
    Products store(SetupFolder());
    store.load();
    // The six copies all carry the id of Product1.ini. They get 12 to 17 instead, so that every
    // copy has its own.
    for (int i = 2; i < 8; ++i) {
        IniFile p(Q(setup / ("Product" + std::to_string(i) + ".ini")));
        ASSERT_TRUE(p.ReadFile());
        p.WriteInt(u"Product"_qs, u"UniqueID"_qs, 10 + i);
        ASSERT_TRUE(p.WriteFile());
    }
    // A new store, because the ids were changed on disk after the first one had loaded.
    Products eight(SetupFolder());
    eight.load();
    ASSERT_EQ(eight.productCount(), 8);
    // Gives the unknown-barcode product its file, whose name the switch is going to list.
    ASSERT_TRUE(eight.makeUnknownProduct());
    for (int i = 0; i < 8; ++i) eight.setProductInSet(0, i, true);
    // Eight products and the unknown one make nine entries, with sections SwitchSettings0 to
    // SwitchSettings8.
    ASSERT_TRUE(eight.writeBarcodeSwitch());
    for (int i = 5; i < 8; ++i) eight.setProductInSet(0, i, false);
    // Five products and the unknown one now make six, so both the key count and the next number
    // are 6. Sections 6 to 8 stay in the file without being listed.
    ASSERT_TRUE(eight.writeBarcodeSwitch());
    IniFile sw(eight.switchFilePath());
    ASSERT_TRUE(sw.ReadFile());
    EXPECT_EQ(sw.ReadInt(u"SubModuleIDs"_qs, u"NextProductID"_qs, -1), 6);
    EXPECT_EQ(sw.GetKeyCount(u"SwitchSettings"_qs), 6);
    EXPECT_NE(sw.FindSection(u"SwitchSettings8"_qs), -1);  // from the run of 8 (+1), unlisted
}

TEST_F(SampleSetup, TwoSetupFilesWarnAndTheFirstWithASwitchIsUsed) {
    // Matches setup*.ini like Setup0.ini but names no barcode switch, so it must be passed over.
    WriteIni(setup / "Setup_a.ini", u"[Setup]\nName=Other\n"_qs);
    Products store(SetupFolder());
    testing::internal::CaptureStdout();
    store.load();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Warning: More than 1 setup*.ini!!!"),
              std::string::npos);
    EXPECT_EQ(fs::path(store.setupFilePath().toStdString()).filename(), "Setup0.ini");
    EXPECT_EQ(fs::path(store.switchFilePath().toStdString()).filename(), "BarcodeSwitch.ini");
}

// The real main program, started as the start button starts it, judges each demo image by the
// rewritten switch: with "Large Pack" alone, 1001 goes to the "Unknown Barcode" copy.
TEST_F(SampleSetup, TheMainProgramRunsTheChosenSet) {
    const char* tessaro = std::getenv("TESSARO_PROGRAM");
    // The real program may not have been built. The test is then skipped, not failed.
    if (!tessaro || !fs::exists(tessaro)) GTEST_SKIP() << "the main program is not built";
    Products store(SetupFolder());
    store.load();
    ASSERT_EQ(store.productName(0), u"Large Pack"_qs);
    // Index 1 is Small Pack with barcode 1001. Out of the set, that code has no product any more
    // and must be treated as unknown.
    store.setProductInSet(0, 1, false);
    // The wrapper only adds the headless run's surroundings; the chooser gives it no argument.
    const fs::path log = dir / "run.log", rt = dir / "rt";
    fs::create_directories(rt);
    std::ofstream(dir / "serialports") << "COM1=" << (dir / "no-com1").string() << "\n";
    const fs::path wrapper = dir / "Tessaro";
    // exec replaces the shell with the main program under the same process id, so the signal sent
    // later reaches the program and not a shell around it. An argument from the chooser ends the
    // script with 3 before anything runs. Error output goes to the log that the test reads.
    std::ofstream(wrapper) << "#!/bin/sh\n[ $# -eq 0 ] || exit 3\nexport TESSARO_RUNTIME_DIR='" << rt.string()
                           << "' TESSARO_SERIAL_PORTS='" << (dir / "serialports").string()
                           << "' QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=suppressions='"
                           << std::getenv("TESSARO_SOURCE_DIR") << "/platform/ui/tests/lsan.supp'\nexec '"
                           << tessaro << "' -CONSOLE 2> '" << log.string() << "'\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    QString error;
    int pid = 0;
    ASSERT_TRUE(writeSetupAndStart(store, Q(wrapper), Q(config), error, &pid)) << error.toStdString();
    // Reads the whole log again on each call, because the program is still adding to it.
    auto text = [&] {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const char* large = "LabelObjects in Large Pack (Large Pack Count): Number of objects: 1";
    // The copy has a new product name, but its counting module still calls itself Small Pack
    // Count, so both names appear in one line.
    const char* unknown = "LabelObjects in Unknown Barcode (Small Pack Count): Number of objects: 1";
    // Looks up to 900 times with pauses of 100 ms, about 90 seconds in all, and stops as soon as
    // the three lines are there.
    for (int i = 0; i < 900; ++i) {
        const std::string t = text();
        if (t.find(large) != std::string::npos && t.find(unknown) != std::string::npos &&
            t.find("'1001' - unknown barcode") != std::string::npos)
            break;
        // WNOHANG asks without waiting whether the program has already ended. If so, the child is
        // cleared away here, and pid becomes 0 so that no signal goes to a number the system may
        // have given to another process.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (pid) {
        kill(pid, SIGINT);
        waitpid(pid, nullptr, 0);
    }
    // Read once more after the program has ended, so the checks see its last output too.
    const std::string t = text();
    EXPECT_NE(t.find("routed to output 0"), std::string::npos) << t;
    EXPECT_NE(t.find(large), std::string::npos);
    EXPECT_NE(t.find(unknown), std::string::npos);
    EXPECT_NE(t.find("'1001' - unknown barcode"), std::string::npos);
    // Small Pack must not be judged under its own name, since it was taken out of the set.
    EXPECT_EQ(t.find("LabelObjects in Small Pack"), std::string::npos);
    EXPECT_EQ(t.find("invalid product index"), std::string::npos);
}

}  // namespace
