/*
 * Runs the erase/program/verify sequence against a simulated board at three levels: Programmer
 * directly, RunUnattended in this process, and the built program through a shell. ProgrammerTest
 * needs the board first, then Prepare() to query it and import the image, then Make() and the run;
 * results are read from the recording sink, the log and the board's memory. UnattendedTest passes
 * only a file path, since the run finds and queries the board itself. Two independent hex readers
 * supply the expected memory contents.
 */
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "Base/testsupport/Eventually.h"
#include "tools/Joskar/core/Programmer.h"
#include "tools/Joskar/core/Unattended.h"
#include "tools/Joskar/core/tests/Fixture.h"
#include "tools/Joskar/core/tests/HexText.h"

namespace joskar::test {
namespace {

using Layout = sim::GenBootSim::Layout;

// Flattens the callbacks into one ordered list of strings, so a test can look for an exact event.
// A completion ends with the number of its error code: "done Verify 0" is success, "done Verify 2"
// a mismatch. The last argument of Completed is not recorded.
class RecordingSink : public Sink {
public:
    void Started(const std::string& msg) override { events.push_back("start " + msg); }
    void Completed(const std::string& msg, Comm::ErrorCode result, double) override {
        events.push_back("done " + msg + " " + std::to_string(result));
    }
    void Append(const std::string& msg) override { events.push_back(msg); }
    void Progress(int value) override { progress.push_back(value); }
    bool Has(const std::string& e) const {
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    std::vector<std::string> events;
    std::vector<int> progress;
};

// The remainder is at most 250, so no byte equals 0xFF, the erased value. A byte the board fails
// to take therefore always differs from the image, and no packet of the pattern counts as blank.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 7) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 37 + seed) % 251);
    return v;
}

// Starts from the simulator's default layout, which family 1 keeps. Family 2 has two bytes per
// program address, so its 0x800 to 0x4000 covers hex addresses 0x1000 to 0x8000. Family 3 has
// program memory only.
Layout Board(uint8_t family, bool extended) {
    Layout l = sim::GenBootSim::DefaultLayout();
    l.family = family;
    l.extended = extended;
    if (family == 2) l.regions = {{1, 0x800, 0x3800}, {2, 0x7FF000, 64}, {3, 0xF80000, 12}};
    if (family == 3) l.regions = {{1, 0x1000, 0x7000}};
    return l;
}

// Holds everything a Programmer is built from. Tests that run several boards in a loop reset sink_
// and, where they change them, options_ themselves; Prepare() renews only the profile, the image
// and the log.
class ProgrammerTest : public BoardTest {
protected:
    void Prepare(sim::GenBootSim& board, const std::string& hex) {
        (void)board;
        profile_ = DeviceProfile();  // a fresh program: no counts kept from another board
        log_.clear();
        Connect();
        uint8_t reply[Comm::kReportSize];
        ASSERT_EQ(comm_.QueryDevice(reply), Comm::Ok);
        BuildProfile(reply, profile_, extended_, comm_);
        image_ = BlankImage(profile_.regions);
        // With no hex text the image stays blank, as the blank image and blank check tests need.
        if (!hex.empty()) {
            ASSERT_EQ(HexImporter().ImportHexFile(Write("fw.hex", hex), image_, profile_),
                      HexImporter::Imported);
        }
    }
    // Replaces the previous Programmer, so the sequence state starts anew. Options are set before
    // this call; the test reads the outcome from programmer_ after the run.
    Programmer& Make() {
        programmer_ = std::make_unique<Programmer>(comm_, profile_, image_, extended_, options_, sink_);
        return *programmer_;
    }
    DeviceProfile profile_;
    ExtendedQueryInfo extended_;
    RegionList image_;
    WriteOptions options_;
    RecordingSink sink_;
    std::unique_ptr<Programmer> programmer_;
};

TEST_F(ProgrammerTest, ABlankImageSendsNoProgramPacketsAndVerifiesTheErasedBoard) {
    sim::GenBootSim board(Board(1, false));
    Prepare(board, "");
    options_.writeEeprom = true;
    Make().WriteDevice();
    const auto codes = Codes(board);
    // The board's log covers the whole sequence, so a zero count means that not even one blank
    // packet was sent.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), Comm::ProgramDeviceCmd), 0);
    // Program memory and EEPROM are written: one complete each.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), Comm::ProgramCompleteCmd), 2);
    EXPECT_TRUE(sink_.Has("done Verify 0"));
    EXPECT_TRUE(sink_.Has("Erase/Program/Verify sequence completed successfully."));
    EXPECT_TRUE(programmer_->SequenceSuccessful());
    EXPECT_EQ(sink_.progress.front(), 3);
    EXPECT_EQ(sink_.progress.back(), 100);
}

TEST_F(ProgrammerTest, TheSequenceWritesTheImageAndOneWrongByteFailsTheVerify) {
    for (const bool stuck : {false, true}) {
        SCOPED_TRACE(stuck);
        sim::GenBootSim board(Board(1, false));
        // These bytes at 0x1800 lie outside the image, which ends at 0x1358. Only the erase can
        // turn them back into 0xFF.
        for (size_t i = 0; i < 64; ++i) board.SetMemory(0, 0x800 + i, 0);  // written before
        // Index 0x123 is address 0x1123, byte 0x23 of a pattern that starts at 0x1100.
        if (stuck) board.StuckByte(0, 0x123);
        Prepare(board, HexText(0x1100, Pattern(600)));
        // Drops the lines of connecting and importing, so that the checks below see those of the
        // sequence alone.
        log_.clear();
        sink_ = RecordingSink();
        Make().WriteDevice();
        EXPECT_TRUE(programmer_->SequenceFinished() || stuck);
        EXPECT_EQ(programmer_->SequenceSuccessful(), !stuck);
        EXPECT_EQ(board.Memory(0)[0x800], 0xFF);  // erased first
        if (!stuck) {
            const auto memory = board.Memory(0);
            const auto want = Pattern(600);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), memory.begin() + 0x100));
            EXPECT_EQ(sink_.progress.back(), 100);
            continue;
        }
        EXPECT_TRUE(sink_.Has("done Verify 2"));
        EXPECT_TRUE(Logged("Failed verify at address 0x1123"));
        // Byte 0x23 is (35 * 37 + 7) % 251 = 47, so the expected line ends in "Hex: 0x2f"; the
        // device still shows the erased 0xff.
        EXPECT_TRUE(Logged(Format("Device: 0xff Hex: 0x%x", Pattern(600)[0x23])));
        // A mismatch is reported as a failed verify; the line about an aborted operation must not
        // appear with it.
        EXPECT_FALSE(sink_.Has("Operation aborted due to error encountered during verify operation."));
        EXPECT_FALSE(sink_.Has("Erase/Program/Verify sequence completed successfully."));
        EXPECT_NE(sink_.progress.back(), 100);
        comm_.Close();
    }
}

TEST_F(ProgrammerTest, FamilyExceptionsPassAndOtherDifferencesFail) {
    struct Case {
        uint8_t family;
        size_t region;
        long index;  // byte the board does not take
        bool passes;
        const char* completion;
    };
    // For family 2 the index counts bytes at two per address: 2 * 0x81 + 1 is the second byte of
    // 0x881 and is let pass, while its first byte and the second byte of the even address 0x880
    // are not. For family 1 region 2 is the configuration, where bytes 4 and 7 may differ but 5
    // may not.
    const Case cases[] = {
        {2, 0, 2 * 0x81 + 1, true, "done Verify 0"},  // second byte of odd address 0x881
        {2, 0, 2 * 0x81, false, "done Verify 2"},
        {2, 0, 2 * 0x80 + 1, false, "done Verify 2"},
        {1, 2, 4, true, "done Verify 0"},
        {1, 2, 7, true, "done Verify 0"},
        {1, 2, 5, false, "done Verify Config Bit Memory 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        sim::GenBootSim board(Board(c.family, false));
        board.StuckByte(c.region, c.index);
        std::string hex = c.family == 2 ? HexText(0x1000, Pattern(0x200))
                                        : HexText(0x1000, Pattern(0x40));
        if (c.family == 1) {
            // The importer stops at an end record, so the configuration data appended below would
            // otherwise never be read.
            hex.resize(hex.size() - 12);  // without the end record
            hex += HexText(0x300000, Pattern(14, 1));
        }
        Prepare(board, hex);
        // Configuration is written only for the family 1 cases, the ones whose file contains it.
        options_ = WriteOptions();
        options_.writeConfig = c.family == 1;
        sink_ = RecordingSink();
        Make().WriteDevice();
        EXPECT_TRUE(sink_.Has(c.completion));
        EXPECT_EQ(programmer_->SequenceSuccessful(), c.passes);
        comm_.Close();
    }
}

TEST_F(ProgrammerTest, SigningFollowsTheExtendedInformation) {
    struct Case {
        uint8_t family;
        bool extended;
        uint32_t page;
        bool signs, readsPage, passes;
    };
    // Without extended information no signing takes place. With it the board is told to sign, and
    // afterwards the first page is read back, except for family 3. Page sizes 9000 and 0 lie
    // outside 1 to 8196: the sign command still goes out, but the page cannot be checked and the
    // sequence fails.
    const Case cases[] = {
        {1, false, 64, false, false, true},
        {1, true, 64, true, true, true},
        {3, true, 64, true, false, true},
        {1, true, 9000, true, false, false},
        {1, true, 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        Layout layout = Board(c.family, c.extended);
        layout.erasePageSize = c.page;
        sim::GenBootSim board(layout);
        // The data starts at 0x1100, beyond the first 64-byte page, so the signature word at
        // 0x1006 is blank in the image.
        Prepare(board, HexText(0x1100, Pattern(100)));
        EXPECT_EQ(extended_.extendedSupported, c.extended);
        sink_ = RecordingSink();
        log_.clear();
        Make().WriteDevice();
        const auto log = board.Log();
        auto sign = std::find_if(log.begin(), log.end(),
                                 [](const auto& e) { return e.code == Comm::SignFlashCmd; });
        EXPECT_EQ(sign != log.end(), c.signs);
        // The search starts at the sign command because the ordinary verify also reads from 0x1000
        // before it.
        const bool reads = sign != log.end() &&
                           std::any_of(sign, log.end(), [](const auto& e) {
                               return e.code == Comm::GetDataCmd && e.address == 0x1000;
                           });
        EXPECT_EQ(reads, c.readsPage);
        EXPECT_EQ(programmer_->SequenceSuccessful(), c.passes);
        if (c.signs && c.passes) {
            const auto memory = board.Memory(0);
            // The signature is stored low byte first: 0x0D at offset 6 and 0x60 at offset 7.
            EXPECT_EQ(memory[6] | memory[7] << 8, 0x600D);
        }
        if (c.page == 9000) {
            EXPECT_TRUE(Logged(
                "Erase page size 9000 is outside 1 to 8196; the signed page cannot be checked."));
        }
        comm_.Close();
    }
}

TEST_F(ProgrammerTest, BlankCheckFindsTheFirstWrittenByte) {
    sim::GenBootSim board(Board(1, false));
    Prepare(board, "");
    Make().BlankCheckDevice();
    EXPECT_TRUE(sink_.Has("done Blank Checking Program Memory 0"));
    // Offset 0x42 in a region that starts at 0x1000 gives the reported address 0x1042. A failure
    // completes as "Blank Check", a pass under the name of the region's step.
    board.SetMemory(0, 0x42, 0x00);
    sink_ = RecordingSink();
    Make().BlankCheckDevice();
    EXPECT_TRUE(sink_.Has("done Blank Check 2"));
    EXPECT_TRUE(Logged("Failed blank check at address 0x1042"));
}

// Tests RunUnattended without connecting the fixture's comm_. The run therefore gets its own short
// window in place of the default 40 seconds, and its own sink into log_, so that Logged() still
// works.
class UnattendedTest : public BoardTest {
protected:
    int Run(const std::string& path, std::string* out) {
        UnattendedRun run;
        run.path = path;
        run.windowMs = 100;
        run.log = [this](Comm::Level, const std::string& s) { log_.push_back(s); };
        char* text = nullptr;
        size_t size = 0;
        FILE* f = open_memstream(&text, &size);
        const int code = RunUnattended(run, f);
        // The stream sets text and size reliably only once it is flushed or closed, so closing
        // comes before the copy. The buffer belongs to the caller and is freed afterwards.
        std::fclose(f);
        *out = std::string(text, size);
        std::free(text);
        return code;
    }
};

// A file that cannot be opened gives an empty vector, which the size check in the caller catches.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST_F(UnattendedTest, ProgramsTheBoardAsAnIndependentHexToolReadsTheFile) {
    for (const uint8_t family : {1, 2}) {
        SCOPED_TRACE(family);
        sim::GenBootSim board(Board(family, family == 1));
        // Sparse data: a gap of blank packets between two runs.
        std::string hex = HexText(0x1100, Pattern(700));
        // Without this cut the run at 0x5000 would follow an end record and be ignored.
        hex.resize(hex.size() - 12);
        hex += HexText(0x5000, Pattern(300, 3));
        const std::string path = Write("fw.hex", hex);
        std::string out;
        ASSERT_EQ(Run(path, &out), 0);
        EXPECT_EQ(out, "Found device and hex file.  Programming device...\n"
                       "\r\nFinished erase/program/verify sequence.\n  Operation successful.\n");
        // The board may handle the reset only after Run() has returned, so the check waits up to a
        // second for it.
        EXPECT_TRUE(testsupport::Eventually([&] { return board.WasReset(); }, "the board's reset",
                                            std::chrono::seconds(1),
                                            std::chrono::milliseconds(10)));
        // Program memory spans hex addresses 0x1000 to 0x8000 in both families.
        const std::string bin = (folder_ / "fw.bin").string();
        // The crop and fill ranges exclude their end, and the offset moves address 0x1000 to file
        // position 0, giving 0x8000 - 0x1000 = 0x7000 bytes that line up with Memory(0).
        const std::string command = "srec_cat " + path +
                                    " -intel -crop 0x1000 0x8000 -fill 0xFF 0x1000 0x8000 "
                                    "-offset -0x1000 -o " + bin + " -binary";
        ASSERT_EQ(std::system(command.c_str()), 0);
        auto want = ReadFile(bin);
        ASSERT_EQ(want.size(), 0x7000u);
        // A second reader of the same file agrees.
        const std::string other = (folder_ / "fw-intelhex.bin").string();
        // Here the end address is inclusive, hence 0x7FFF for the same range.
        const std::string script = "/usr/bin/python3 -c \"import sys; from intelhex import IntelHex; "
                                   "h = IntelHex(sys.argv[1]); h.padding = 0xFF; "
                                   "open(sys.argv[2], 'wb').write(h.tobinstr(start=0x1000, "
                                   "end=0x7FFF))\" " + path + " " + other;
        ASSERT_EQ(std::system(script.c_str()), 0);
        EXPECT_TRUE(ReadFile(other) == want);
        // Only the family 1 board reports extended information and is signed, so only its expected
        // bytes differ from the file.
        if (family == 1) {
            want[6] = 0x0D;  // the signature the board writes when signing
            want[7] = 0x60;
        }
        EXPECT_TRUE(board.Memory(0) == want);
    }
}

TEST_F(UnattendedTest, NoBoardBadFileAndBoardFaultsEndWithTheirCodes) {
    std::string out;
    const std::string good = Write("good.hex", HexText(0x1100, Pattern(2000)));
    // No board is served yet, so even a good file ends with the code for a missing device.
    EXPECT_EQ(Run(good, &out), kExitNoDevice);
    EXPECT_EQ(out, "\r\nDevice was not found.  Exiting application...\n");

    {
        sim::GenBootSim board(Board(1, false));
        std::string bad = HexText(0x1100, Pattern(64));
        // The first record is the base record :020000040000FA. Flipping the lowest bit of its last
        // character turns A into @, which is not a hexadecimal digit, so the import fails on the
        // first line.
        bad[bad.find('\n') - 1] ^= 1;  // the first record's checksum
        EXPECT_EQ(Run(Write("bad.hex", bad), &out), kExitFailed);
        EXPECT_EQ(out, ImportMessage(HexImporter::ErrorInFile, "bad.hex"));
        // comm_ is not connected, so Codes() returns the whole log with nothing removed. The
        // single query shows that a bad file is refused before any erase.
        EXPECT_EQ(Codes(board), (std::vector<uint8_t>{Comm::QueryDeviceCmd}));
        EXPECT_EQ(Run((folder_ / "none.hex").string(), &out), kExitFailed);
        EXPECT_EQ(out, "Error: Could not open file none.hex\n");
        // The same board serves both runs, so its log now holds one query from each.
        EXPECT_EQ(Codes(board), (std::vector<uint8_t>{2, 2}));
    }
    {
        sim::GenBootSim board(Board(1, false));
        board.SilentAfter(10);
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(Run(good, &out), kExitFailed);
        // With windows of 100 ms a board that stops answering must end the run soon, not hold it
        // for long.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
        EXPECT_NE(out.find("  Operation FAILED!\n"), std::string::npos);
        EXPECT_TRUE(Logged("Timeout."));
        // A failed run must leave the board in its bootloader instead of resetting it.
        EXPECT_FALSE(board.WasReset());
    }
    {
        sim::GenBootSim board(Board(1, false));
        board.UnplugAfter(6);
        EXPECT_EQ(Run(good, &out), kExitFailed);
        EXPECT_NE(out.find("  Operation FAILED!\n"), std::string::npos);
        // Program packets are not acknowledged: on a loaded machine every one of them may sit in
        // the socket before the board is pulled, and the loss shows only at the read-back.
        EXPECT_TRUE(Logged("Programming failed") || Logged("Error reading device."));
    }
}

TEST_F(UnattendedTest, TheSampleImageProgramsAndAPlainImageSaysWhyItFails) {
    sim::GenBootSim board(Board(1, true));
    // TESSARO_SOURCE_DIR has to be set for this test.
    const std::string sample =
            std::string(std::getenv("TESSARO_SOURCE_DIR")) + "/samples/joskar/firmware.hex";
    std::string out;
    ASSERT_EQ(Run(sample, &out), 0) << out;
    EXPECT_NE(out.find("  Operation successful."), std::string::npos);
    EXPECT_EQ(board.Memory(0)[6], 0x0D);  // signed
    EXPECT_EQ(board.Memory(1)[0], 0xFF);  // EEPROM is written only when chosen
    // Code over the word the board signs: the console says why the sequence failed.
    EXPECT_EQ(Run(Write("plain.hex", HexText(0x1000, Pattern(64))), &out), kExitFailed);
    EXPECT_NE(out.find("  Post signing verify failure.\n"
                       "  The board signs its firmware with 0x600d at 0x1006: the image must leave "
                       "those two bytes blank (0xFF).\n"),
              std::string::npos)
            << out;
}

TEST(UsbIds, ArgumentsAreTakenOnlyInTheirForm) {
    struct Case {
        const char* text;
        bool taken;
        uint16_t value;
    };
    // A refused text leaves the 0x1234 set below. "1FFFFF" has an accepted length but exceeds
    // 0xFFFF, "0xG000" has the length but not the digits, and "3C", "12345" and "0x1FFFF" fail by
    // their 2, 5 and 7 characters.
    const Case cases[] = {{"04D8", true, 0x04D8}, {"0x04D8", true, 0x04D8}, {"3C", false, 0x1234},
                          {"003c", true, 0x003C}, {"12345", false, 0x1234}, {"0x1FFFF", false, 0x1234},
                          {"FFFF", true, 0xFFFF}, {"0xG000", false, 0x1234}, {"1FFFFF", false, 0x1234}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint16_t id = 0x1234;
        EXPECT_EQ(ParseUsbId(c.text, &id), c.taken);
        EXPECT_EQ(id, c.value);
    }
    EXPECT_TRUE(IsHexPath("/tmp/FW.HEX"));
    EXPECT_FALSE(IsHexPath("/tmp/fw.nhx"));
}

TEST_F(UnattendedTest, TheProgramEndsWithTheCodesAShellSees) {
    std::string program;
    // JOSKAR_PROGRAM takes precedence over the program in the build folder; with neither set the
    // path stays empty and the next check fails.
    if (const char* named = std::getenv("JOSKAR_PROGRAM")) {
        program = named;
    } else if (const char* build = std::getenv("TESSARO_BINARY_DIR")) {
        program = std::string(build) + "/bin/Joskar";
    }
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    std::filesystem::create_directories(folder_ / "config" / "Norvo");
    // The program takes its window from this settings file, found through XDG_CONFIG_HOME; 100 ms
    // keeps the runs short.
    Write("config/Norvo/Norvo NVGen USB HID Bootloader.conf", "[Comm]\nwindowMs=100\n");
    const std::string hex = Write("fw.hex", HexText(0x1100, Pattern(300)));
    auto run = [&](const std::string& args, std::string* out) {
        // The child process inherits the runtime folder set in SetUp() and so finds the board
        // simulated here. Its stderr is discarded, leaving only the console lines in out.
        const std::string command = "XDG_CONFIG_HOME=" + (folder_ / "config").string() + " " +
                                    program + " " + args + " 2>/dev/null";
        FILE* p = popen(command.c_str(), "r");
        char buffer[512];
        out->clear();
        while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out->append(buffer, n);
        return WEXITSTATUS(pclose(p));
    };
    std::string out;
    // A shell sees the low 8 bits of the exit code: -367 + 512 = 145 for no device, and -366 + 512
    // = 146 for a failure. "3C" is too short to be taken as an id, so the default product id
    // applies and still matches the board.
    EXPECT_EQ(run("0x04D8 3C " + hex, &out), 145);
    sim::GenBootSim board(Board(1, true));
    EXPECT_EQ(run("0x04D8 3C " + hex, &out), 0);
    EXPECT_NE(out.find("  Operation successful."), std::string::npos);
    EXPECT_EQ(run("04D8 003C " + Write("bad.hex", ":0100000041BD\n"), &out), 146);
}

}  // namespace
}  // namespace joskar::test
