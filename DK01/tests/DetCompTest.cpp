/*
 * Tests detector compensation through the entry points of the loaded library: loading a stored
 * table, preparing the line tables and learning new factors. One fixture works in the peer's
 * installation folder, the other in a temporary copy of its tables, and both point the Tessaro4
 * variable at their folder. A learning test prepares first, fills channel statistics, learns, and
 * then compares getters, log lines, events and the protocol file. The getters read tables that the
 * library keeps between calls, so the order of calls within a test matters.
 */
#include <cstdio>
#include <optional>
#include <regex>

#include "DK01/tests/LoadedLibrary.h"

namespace dk01test {
namespace {

using testsupport::ReadBytes;
using testsupport::U8;
using testsupport::WriteBytes;
namespace fs = std::filesystem;

// The values index Lib().getters directly, so their order must match the order of that array.
enum Getter {
    HiFactor,
    HiSlope,
    HiOffset,
    LoFactor,
    LoSlope,
    LoOffset,
    SingleFactor,
    GeoCoefficient
};
double Get(Getter g, int index) { return Lib().getters[g](index); }

// Sets %Tessaro4% for a test and puts the old value back.
class ScopedTessaro4 {
public:
    explicit ScopedTessaro4(const std::optional<std::string>& value) {
        // The old value is copied before Set runs, because setenv may invalidate the pointer that
        // getenv returned.
        if (const char* old = std::getenv("Tessaro4")) old_ = old;
        Set(value);
    }
    ~ScopedTessaro4() { Set(old_); }

private:
    static void Set(const std::optional<std::string>& v) {
        // No value removes the variable, which differs from setting it to an empty string. The
        // destructor relies on this when the variable did not exist before.
        if (v)
            setenv("Tessaro4", v->c_str(), 1);
        else
            unsetenv("Tessaro4");
    }
    std::optional<std::string> old_;
};

// Formats like printf, so the argument types must fit the format. Text beyond 511 characters is
// cut.
std::string Line(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// The peer's installation folder, whose compensation tables name its line tables.
class LoadDetComp : public LibraryTest {
protected:
    // Both spellings are removed because a case-sensitive file system keeps them as two files. The
    // folder is shared, so a leftover would reach the next test.
    void TearDown() override {
        fs::remove(bin / "DetComp.lut");
        fs::remove(bin / "DetComp.Lut");
    }
    bool Load(const wchar_t* name, bool dual, int32_t* centre) {
        return Lib().LoadDetComp(name, dual, centre);
    }
    void Install(const char* peerFile) {
        // Without an overwrite option copy_file throws if the target exists, so an earlier table
        // must be removed first.
        fs::copy_file(PeerFiles() / peerFile, bin / "DetComp.lut");
    }

    // Members are initialised in this order: bin, file and env are built from install and must
    // stay below it.
    const fs::path install = PeerFiles() / "install";
    const fs::path bin = install / "bin";
    // The path as the library spells it in log lines and events, with backslashes, while bin is
    // used for file access.
    const std::wstring file = install.wstring() + L"\\bin\\DetComp.lut";
    ScopedTessaro4 env{install.string()};
};

TEST_F(LoadDetComp, DualTableServesItsCoefficients) {
    Install("KB04.lut");
    // The odd start value shows that a dual load does not write the centre.
    int32_t centre = -7;
    ASSERT_TRUE(Load(L"MatLine.lut", true, &centre));
    EXPECT_EQ(centre, -7);
    EXPECT_EQ(Lines(), std::vector<std::string>{"NOTE: Detector Compensation file " + U8(file) +
                                                " successfully read!"});
    EXPECT_EQ(Get(LoFactor, 3), 0.75);
    EXPECT_EQ(Get(HiFactor, 3), -1.5);
    // At index 10 the tables hold 11, 12 and 13, so swapped arrays would be noticed.
    EXPECT_EQ(Get(LoSlope, 10), 11.0);
    EXPECT_EQ(Get(LoOffset, 10), 12.0);
    EXPECT_EQ(Get(HiSlope, 10), 13.0);
    EXPECT_EQ(Get(HiOffset, 255), 259.0);
    // Index 2048 is the first past the factor arrays and 256 the first past the slope and offset
    // arrays. Both sides of the range answer 0.0.
    for (Getter g : {LoFactor, HiFactor}) {
        EXPECT_EQ(Get(g, 2048), 0.0);
        EXPECT_EQ(Get(g, -1), 0.0);
    }
    for (Getter g : {LoSlope, LoOffset, HiSlope, HiOffset}) {
        EXPECT_EQ(Get(g, 256), 0.0);
        EXPECT_EQ(Get(g, -1), 0.0);
    }
    EXPECT_TRUE(Events().empty());
}

// The same event is raised for the different causes, and only the log line tells them apart. A
// dual load reports a missing file and one of the wrong size alike as invalid, while a single load
// says for both that it cannot read the file.
TEST_F(LoadDetComp, RefusalsLogOneLineAndRaiseFileErrorWithThePath) {
    const std::string invalid =
            "ERROR: DetectorCompensation: Invalid " + U8(file) + " configuration !";
    const std::string wrongTable = "ERROR: DetectorCompensation: " + U8(file) +
                                   " file is invalid for current device configuration!";
    const std::string read = "NOTE: Detector Compensation file " + U8(file) + " successfully read!";
    struct Case {
        const char* peerFile;  // null: no DetComp.lut
        const wchar_t* name;
        bool dual;
        std::vector<std::string> lines;
    } cases[] = {
            {"KB04.lut", L"matline.lut", true, {read, wrongTable}},  // case counts in the name
            {"KB03.lut", L"MatLine.lut", true, {invalid}},           // single-energy file: size
            {"KB04big.lut", L"MatLine.lut", true, {invalid}},        // 4096 channels refused
            {"KB04.lut",
             L"CatLine.lut",
             false,
             {"WARNING: DetectorCompensation: Cannot read detector compensation file " + U8(file) +
              " !"}},
            {nullptr,
             L"CatLine.lut",
             false,
             {"WARNING: DetectorCompensation: Cannot read detector compensation file " + U8(file) +
              " !"}},
            {nullptr, L"MatLine.lut", true, {invalid}},
    };
    for (const Case& c : cases) {
        // Called directly to remove the table of the previous case, so that a case without a file
        // really finds none.
        TearDown();
        Clear();
        if (c.peerFile) Install(c.peerFile);
        int32_t centre = -1;
        EXPECT_FALSE(Load(c.name, c.dual, &centre)) << c.peerFile;
        EXPECT_EQ(Lines(), c.lines);
        ASSERT_EQ(Events().size(), 1u);
        EXPECT_EQ(Events()[0].code, 49);
        EXPECT_EQ(Events()[0].flags, 6);
        EXPECT_EQ(Events()[0].path, file);
        EXPECT_EQ(centre, -1);
    }
}

TEST_F(LoadDetComp, SingleTableSetsTheCentreEvenForAnotherLineTable) {
    Install("KB03.lut");
    int32_t centre = -1;
    ASSERT_TRUE(Load(L"CatLine.lut", false, &centre));
    // The centre is half of the 1280 channels in this file.
    EXPECT_EQ(centre, 640);
    EXPECT_EQ(Get(SingleFactor, 8), 2.0);
    EXPECT_EQ(Get(GeoCoefficient, 65535), 65535 * 1e-9);
    EXPECT_EQ(Get(GeoCoefficient, 65536), 0.0);
    EXPECT_EQ(Get(SingleFactor, 2048), 0.0);

    // Resetting the centre proves that the refused load wrote it again. The value is set before
    // the name is compared, so a false result does not mean an unchanged centre.
    centre = -1;
    EXPECT_FALSE(Load(L"Other.lut", false, &centre));
    EXPECT_EQ(centre, 640);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].code, 49);
}

TEST_F(LoadDetComp, MissingOrOverlongVariableFailsEveryEntryAndTouchesNoTable) {
    Install("KB03.lut");
    int32_t centre = 0;
    // Loads a valid table first, so the checks at the end of the loop can tell an untouched table
    // from an empty one.
    ASSERT_TRUE(Load(L"CatLine.lut", false, &centre));
    TempFolder out;
    Statistics<unsigned short> lo(2048, 0, 65535), hi(2048, 0, 65535);
    const std::string missing =
            "ERROR: DetectorCompensation: Missing System variable \"Tessaro4 C:\\Dorvik.....\"";
    // Covers an absent variable and one of 260 characters, which is refused in the same way.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional(std::string(260, 'x'))}) {
        // Lives for one pass only; its destructor brings back the folder set by the fixture.
        ScopedTessaro4 unset(value);
        Clear();
        const std::wstring protocol = (out / "p.log").wstring();
        EXPECT_FALSE(Load(L"CatLine.lut", false, &centre));
        EXPECT_FALSE(Load(L"MatLine.lut", true, &centre));
        EXPECT_FALSE(Lib().DetCompLearnDual(protocol, L"MatLine.lut", false, lo, hi));
        EXPECT_FALSE(Lib().DetCompLearnSingle(protocol, L"CatLine.lut", true, lo));
        // Four calls give four equal lines and four events, so loading and learning in both modes
        // share this check.
        EXPECT_EQ(Lines(), std::vector<std::string>(4, missing));
        ASSERT_EQ(Events().size(), 4u);
        for (const EventSeen& e : Events()) {
            EXPECT_EQ(e.code, 24);
            EXPECT_EQ(e.flags, 6);
        }
        // The variable is checked before the protocol is opened, so a failed learning leaves no
        // empty file.
        EXPECT_FALSE(fs::exists(out / "p.log"));
        EXPECT_EQ(Get(SingleFactor, 8), 2.0);
        EXPECT_EQ(Get(SingleFactor, 0), 1.0);
    }
}

// A fresh installation folder with the peer's line and stabilisation tables.
class Learning : public LibraryTest {
protected:
    void SetUp() override {
        // The base set-up runs first, and the folder must exist before the tables are copied into
        // it.
        LibraryTest::SetUp();
        fs::create_directories(bin);
        for (const char* f : {"MatLine.lut", "MatStab.lut", "CatLine.lut"})
            fs::copy_file(PeerFiles() / "install" / "bin" / f, bin / f);
    }
    std::wstring Bin(const char* name) const {
        return install.wide() + L"\\bin\\" + plat::Utf8ToWide(name);
    }
    static void Fill(Statistics<unsigned short>& s, int channel, int count,
                     std::initializer_list<unsigned short> values) {
        // Cycles through the values: 26 samples of {29000, 29001} give 13 of each and a mean of
        // 29000.5. The list must not be empty, as its size is the divisor.
        for (int i = 0; i < count; ++i) s.Add(values.begin()[i % values.size()], channel);
    }
    // The means the peer recomputes the factors from.
    fs::path WriteStats(const Statistics<unsigned short>& a, const Statistics<unsigned short>* b) {
        std::string text;
        // Six is the channel count of the peer's line tables; the statistics have room for more
        // channels, which stay unused.
        for (int k = 0; k < 6; ++k) {
            // 17 significant digits bring a double back unchanged, so the peer computes with the
            // same means as the library.
            text += Line("%d %.17g", a.Count(k), a.Mean(k));
            if (b) text += Line(" %d %.17g", b->Count(k), b->Mean(k));
            text += "\n";
        }
        WriteBytes(install / "stats.txt", text);
        return install / "stats.txt";
    }
    std::vector<std::string> ProtocolLines() {
        const std::string bytes = ReadBytes(install / "DetectorComp.log");
        // Compares the first line feed with the first CR LF pair. A bare line feed before it
        // fails, and so does a file without line ends, since npos + 1 is 0.
        EXPECT_EQ(bytes.find("\n"), bytes.find("\r\n") + 1) << "CR LF line ends";
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(bytes.substr(start, end - start));
        // Holds only if the last line is also ended by CR LF; leftover text would otherwise be
        // dropped unnoticed.
        EXPECT_EQ(start, bytes.size());
        return lines;
    }

    // The temporary folder must be declared before the paths and the variable that are built from
    // it.
    TempFolder install;
    const fs::path bin = install / "bin";
    const std::wstring protocol = (install / "DetectorComp.log").wstring();
    ScopedTessaro4 env{install.path().string()};
    Statistics<unsigned short> lo{2048, 0, 65535}, hi{2048, 0, 65535};
};

TEST_F(Learning, PrepareReadsTablesAndWidensTheWindows) {
    // Preset to 1, so a window value the library failed to write would show.
    uint16_t w[4] = {1, 1, 1, 1};
    // The stop flag is passed by pointer. Zero lets the preparation run; the last part of this
    // test sets it to 1 and gets false without a log line or an event.
    const uint8_t go = 0;
    ASSERT_TRUE(Lib().DetCompPrepare(&go, true, Bin("MatLine.lut").c_str(),
                                     Bin("MatStab.lut").c_str(), false, &w[0], &w[1], &w[2],
                                     &w[3]));
    EXPECT_EQ(std::vector<uint16_t>(w, w + 4), (std::vector<uint16_t>{1600, 65535, 2400, 60000}));
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"NOTE: DetectorCompensation: MAT line lut " +
                                                U8(Bin("MatLine.lut")) + " successfully read! ",
                                        "NOTE: DetectorCompensation: MAT stab lut " +
                                                U8(Bin("MatStab.lut")) + " successfully read!"}));
    EXPECT_EQ(Get(LoSlope, 255), 1.0 + 255 / 1024.0);  // "KB06" order into "KB04" order
    EXPECT_EQ(Get(HiSlope, 0), 2.0);
    EXPECT_EQ(Get(LoOffset, 1), 101.0);
    EXPECT_EQ(Get(HiOffset, 255), 455.0);

    Clear();
    ASSERT_TRUE(Lib().DetCompPrepare(&go, false, Bin("CatLine.lut").c_str(), nullptr, true, &w[0],
                                     &w[1], nullptr, nullptr));
    EXPECT_EQ(w[0], 0);  // one target is 0
    EXPECT_EQ(w[1], 65535);
    // The coefficient is a cubic in the index: a3 * 1000^3 + a2 * 1000^2 + 0.5 * 1000 + 3, whose
    // last two terms make 503.
    EXPECT_EQ(Get(GeoCoefficient, 1000),
              std::ldexp(1.0, -40) * 1e9 + std::ldexp(1.0, -20) * 1e6 + 503.0);
    // Preparing clears the single factors to 0.0, so a table that was only prepared must not be
    // taken for a learned one.
    EXPECT_EQ(Get(SingleFactor, 5), 0.0);
    // The same call without geo correction must clear the coefficients left by the call before, or
    // old values would stay in use.
    ASSERT_TRUE(Lib().DetCompPrepare(&go, false, Bin("CatLine.lut").c_str(), nullptr, false, &w[0],
                                     &w[1], nullptr, nullptr));
    EXPECT_EQ(Get(GeoCoefficient, 1000), 0.0);
    EXPECT_TRUE(Events().empty());

    Clear();
    const uint8_t stop = 1;
    EXPECT_FALSE(Lib().DetCompPrepare(&stop, true, Bin("MatLine.lut").c_str(),
                                      Bin("MatStab.lut").c_str(), false, &w[0], &w[1], &w[2],
                                      &w[3]));
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(Events().empty());
}

TEST_F(LoadDetComp, PrepareRefusesTablesItCannotRead) {
    const std::wstring line = (bin / "MatLine.lut").wstring(),
                       stab = (bin / "MatStab.lut").wstring();
    const std::wstring big = (PeerFiles() / "MatLineBig.lut").wstring(),
                       none = (bin / "none.lut").wstring();
    struct Case {
        bool dual;
        std::wstring line, stab;
        std::string message;
        std::wstring path;
    } cases[] = {
            {true, none, stab,
             "ERROR DetectorCompensation: Cannot read MAT line lut " + U8(none) + "!", none},
            {true, big, stab,
             "ERROR DetectorCompensation: Cannot read MAT line lut " + U8(big) + "!", big},
            {true, line, line,
             "ERROR: DetectorCompensation: Cannot read MAT stab lut " + U8(line) + "!", line},
            {false, stab, L"",
             "ERROR: DetectorCompensation: Cannot read CAT line lut " + U8(stab) + "!", stab},
    };
    for (const Case& c : cases) {
        Clear();
        uint16_t w[4];
        EXPECT_FALSE(Lib().DetCompPrepare(nullptr, c.dual, c.line.c_str(), c.stab.c_str(), false,
                                          &w[0], &w[1], &w[2], &w[3]));
        // Only the last line is checked because the third case first logs that its line table was
        // read.
        EXPECT_EQ(Lines().back(), c.message);
        ASSERT_EQ(Events().size(), 1u);
        EXPECT_EQ(Events()[0].code, 49);
        // The event names the table that failed, not the first one passed.
        EXPECT_EQ(Events()[0].path, c.path);
    }
}

TEST_F(Learning, DualLearnsStoresAndLoadsBack) {
    const uint8_t go = 0;
    uint16_t w[4];
    ASSERT_TRUE(Lib().DetCompPrepare(&go, true, Bin("MatLine.lut").c_str(),
                                     Bin("MatStab.lut").c_str(), false, &w[0], &w[1], &w[2],
                                     &w[3]));
    // The channels cover the separate outcomes: 26 samples are just enough, 25 are not, and a mean
    // of 0 rules a channel out because the factor could not be formed from it.
    Fill(lo, 0, 26, {1900}), Fill(hi, 0, 26, {3100});
    Fill(lo, 1, 26, {29000, 29001}), Fill(hi, 1, 26, {30500});
    Fill(lo, 2, 25, {60000}), Fill(hi, 2, 25, {50000});  // 25 samples: not usable
    Fill(lo, 3, 40, {41000}), Fill(hi, 3, 40, {40000});
    Fill(lo, 4, 30, {5000}), Fill(hi, 4, 30, {21000});  // target 65535: outside u, still learned
    Fill(lo, 5, 30, {0}), Fill(hi, 5, 30, {100});       // mean 0: not usable
    // Written after the last Fill, so the peer works from the same samples as the learning calls
    // below.
    const fs::path stats = WriteStats(lo, &hi);

    // Both passes use the same statistics and the same table file, so the second also shows that
    // an existing table is replaced.
    for (bool geo : {false, true}) {
        Clear();
        ASSERT_TRUE(Lib().DetCompLearnDual(protocol, L"MatLine.lut", geo, lo, hi));
        const std::wstring learned = Bin("DetComp.Lut");
        EXPECT_EQ(Lines(), std::vector<std::string>{"NOTE: Detector Compensation file " +
                                                    U8(learned) + " successfully written!"});
        // The peer recomputes the factors from the means and compares them with the stored table;
        // exit code 0 means they agree.
        EXPECT_EQ(RunPeer("check-dual '" + (bin / "DetComp.Lut").string() + "' '" + stats.string() +
                          "' " + (geo ? "1" : "0")),
                  0);
        // Unusable channels get the factor 0.0 in a dual table, whereas a single table gives them
        // 1.0.
        EXPECT_EQ(Get(LoFactor, 2), 0.0);
        EXPECT_EQ(Get(HiFactor, 5), 0.0);
        EXPECT_GT(Get(LoFactor, 4), 0.0);  // target 65535: outside u, aimed at 65535

        const std::vector<std::string> p = ProtocolLines();
        ASSERT_GT(p.size(), 20u);
        EXPECT_EQ(p[0], "DetectorComp.log, ---- Detector compensation protocol");
        // The time differs from run to run, so only its form is checked.
        EXPECT_TRUE(std::regex_match(p[1],
                                     std::regex("File generated: [A-Z][a-z]{2}:[0-3][0-9]:[0-9]{4} "
                                                "[01][0-9]:[0-5][0-9]:[0-5][0-9] [AP]M")))
                << p[1];
        EXPECT_EQ(p[2], "DualEnergy detector line, files used:");
        EXPECT_EQ(p[3], U8(Bin("MatLine.lut")));
        EXPECT_EQ(p[4], U8(Bin("MatStab.lut")));
        EXPECT_EQ(p[5], geo ? "GeoCorrection is on" : "GeoCorrection is off");
        EXPECT_TRUE(std::regex_match(p[6], std::regex("Mean line compensation u_hi/u_lo: "
                                                      "\\+[0-9]\\.[0-9]{3}/\\+[0-9]\\.[0-9]{3}")))
                << p[6];
        EXPECT_EQ(p[7], "");
        EXPECT_EQ(p[8], "Compensation without Geo-Correction:");
        EXPECT_EQ(p[9], "Detector    #Lo   #Hi    ActualLo  TargetLo      ActualHi    TargetHi     "
                        " lo_fac  hi_fac  Rel.LoCorr[%]  Rel.HiCorr[%]");
        EXPECT_EQ(p[10], std::string(123, '-'));
        EXPECT_EQ(p[13], Line("%04d      % 5d % 5d    % 5d      %5d       % 5d      % 5d      % "
                              "7.2f  % 7.2f    % 5.2f%%      % 5.2f%%",
                              2, 25, 25, 0, 0, 0, 0, 0.0, 0.0, 0.0, 0.0));
        EXPECT_EQ(p[17], "Overall Compensation over whole image without Geo-Correction:");
        EXPECT_EQ(p[18].substr(0, 8), "Avg Lo: ");
        EXPECT_EQ(p[19].substr(0, 8), "Avg Hi: ");
        // The geo block adds 13 lines: title, column heads, rule, six channels, three overall
        // lines and a blank one, which moves the file line from 21 to 34.
        const size_t fileLine = geo ? 34 : 21;
        ASSERT_EQ(p.size(), fileLine + 1);
        EXPECT_EQ(p[fileLine - 1], "");
        EXPECT_EQ(p[fileLine],
                  "Detector Compensation file " + U8(learned) + " successfully written!");
        if (geo) {
            EXPECT_EQ(p[21], "Compensation with Geo-Correction:");
            EXPECT_EQ(p[30], "Overall Compensation over whole image with Geo-Correction:");
        }
    }

    // The learned "DetComp.Lut" is the file that loading ("DetComp.lut") finds.
    Clear();
    // Taken before loading, so the comparison shows that the factor survives the file without
    // rounding.
    const double learned = Get(HiFactor, 3);
    int32_t centre = 0;
    ASSERT_TRUE(Lib().LoadDetComp(L"MatLine.lut", true, &centre));
    EXPECT_EQ(Get(HiFactor, 3), learned);
}

// Learns twice with one sample added in between, which places the limit exactly between 25 and 26.
TEST_F(Learning, ChannelUsableFromItsTwentySixthSample) {
    const uint8_t go = 0;
    uint16_t w[4];
    ASSERT_TRUE(Lib().DetCompPrepare(&go, false, Bin("CatLine.lut").c_str(), nullptr, false, &w[0],
                                     &w[1], nullptr, nullptr));
    Fill(lo, 0, 30, {1900});
    Fill(lo, 1, 25, {29000});
    ASSERT_TRUE(Lib().DetCompLearnSingle(protocol, L"CatLine.lut", false, lo));
    EXPECT_EQ(Get(SingleFactor, 1), 1.0);
    // The factor is a computed quotient, so a few units of rounding are allowed here, unlike for
    // the fixed 1.0 of an unusable channel.
    EXPECT_DOUBLE_EQ(Get(SingleFactor, 0), 1.0);  // alone in u: aimed at itself
    // Fill adds to the samples already held, so channel 1 now has 26. It joins the mean, which
    // also moves the factor of channel 0.
    Fill(lo, 1, 1, {29000});
    ASSERT_TRUE(Lib().DetCompLearnSingle(protocol, L"CatLine.lut", false, lo));
    EXPECT_NE(Get(SingleFactor, 1), 1.0);
    EXPECT_NE(Get(SingleFactor, 0), 1.0);
}

TEST_F(Learning, SingleLearnsWithGeoCorrectionReportOnly) {
    const uint8_t go = 0;
    uint16_t w[4];
    ASSERT_TRUE(Lib().DetCompPrepare(&go, false, Bin("CatLine.lut").c_str(), nullptr, true, &w[0],
                                     &w[1], nullptr, nullptr));
    Fill(lo, 0, 26, {1900});
    Fill(lo, 1, 26, {31000});
    Fill(lo, 2, 25, {60000});
    Fill(lo, 3, 40, {40000});
    Fill(lo, 4, 30, {5000});
    Fill(lo, 5, 30, {0});
    const fs::path stats = WriteStats(lo, nullptr);
    ASSERT_TRUE(Lib().DetCompLearnSingle(protocol, L"CatLine.lut", true, lo));
    EXPECT_EQ(RunPeer("check-single '" + (bin / "DetComp.Lut").string() + "' '" + stats.string() +
                      "' 1"),
              0);
    // An unusable channel keeps the neutral factor 1.0 and passes its values through unchanged.
    EXPECT_EQ(Get(SingleFactor, 5), 1.0);
    // This channel has enough samples and a mean above 0, yet its factor is 0.0, so it must not be
    // confused with an unusable one.
    EXPECT_EQ(Get(SingleFactor, 4), 0.0);

    const std::vector<std::string> p = ProtocolLines();
    ASSERT_EQ(p.size(), 32u);
    EXPECT_EQ(p[2], "SingleEnergy detector line, files used:");
    EXPECT_EQ(p[3], U8(Bin("CatLine.lut")));
    EXPECT_EQ(p[4], "GeoCorrection is on");
    EXPECT_TRUE(
            std::regex_match(p[5], std::regex("Mean line compensation u_lo: \\+[0-9]\\.[0-9]{3}")))
            << p[5];
    EXPECT_EQ(p[8], "Detector   #Lo     ActualLo     TargetLo      lo_fac     Rel.LoCorr[%]");
    EXPECT_EQ(p[9], std::string(71, '-'));
    EXPECT_EQ(p[12], Line("%04d       %5d     %5d        %5d        %7.2f     %5.2f%%", 2, 25, 0, 0,
                          1.0, 0.0));
    EXPECT_EQ(p[16], "Overall Compensation over whole image without Geo-Correction:");
    EXPECT_EQ(p[18], "");
    EXPECT_EQ(p[19], "Compensation with Geo-Correction:");
    // Channel 0 lies 3 channels from the centre: G = V + geo[V] * 9, the factor unchanged.
    const double geo1900 = std::ldexp(1.0, -40) * 1900.0 * 1900 * 1900 +
                           std::ldexp(1.0, -20) * 1900.0 * 1900 + 950 + 3;
    // The coefficient at 1900 is about 956.45. Times the squared distance 3 * 3 it adds about
    // 8608, so G is about 10508.
    const double g0 = 1900 + geo1900 * 9;
    // The value column shows G cut to a whole number, while the percentage is computed from the
    // uncut G.
    EXPECT_EQ(p[22], Line("%04d       %5d     %5d        %5d        %7.2f     %5.2f%%", 0, 26, 1900,
                          int(g0), Get(SingleFactor, 0), (g0 - 1900) / 1900 * 100));
    EXPECT_EQ(p[31],
              "Detector Compensation file " + U8(Bin("DetComp.Lut")) + " successfully written!");
}

TEST_F(Learning, UnwritableTableFailsTheLearningButKeepsItsLines) {
    // A folder of that name cannot be opened as a file for writing, whatever rights the test runs
    // with.
    fs::create_directory(bin / "DetComp.Lut");  // in the way of the table file
    // Used further down as a protocol path that cannot be created.
    fs::create_directory(install / "DetectorComp.log.d");
    const uint8_t go = 0;
    uint16_t w[4];
    ASSERT_TRUE(Lib().DetCompPrepare(&go, false, Bin("CatLine.lut").c_str(), nullptr, false, &w[0],
                                     &w[1], nullptr, nullptr));
    Fill(lo, 1, 30, {29000});
    EXPECT_EQ(Get(SingleFactor, 1), 0.0);  // as prepared
    Clear();
    EXPECT_FALSE(Lib().DetCompLearnSingle(protocol, L"CatLine.lut", false, lo));
    EXPECT_EQ(Lines(), std::vector<std::string>{"ERROR: Detector Compensation file " +
                                                U8(Bin("DetComp.Lut")) + " could not be written!"});
    // The protocol is still written to its end and closes with the failure, so it reports the same
    // result as the log.
    EXPECT_EQ(ProtocolLines().back(),
              "Detector Compensation file " + U8(Bin("DetComp.Lut")) + " could not be written!");
    // A false result therefore does not mean that the old factors are still in use: the value
    // moved from 0.0 to 1.0.
    EXPECT_EQ(Get(SingleFactor, 1), 1.0);  // active in memory all the same

    // A protocol that cannot be created costs only the protocol.
    fs::remove(bin / "DetComp.Lut");
    EXPECT_TRUE(Lib().DetCompLearnSingle((install / "DetectorComp.log.d").wstring(), L"CatLine.lut",
                                         false, lo));
    // The size of a complete single table, so the missing protocol did not cut the table short.
    EXPECT_EQ(fs::file_size(bin / "DetComp.Lut"), 541704u);
}

TEST_F(Learning, LineTablePathTooLongForTheFileIsRefusedNotCut) {
    const uint8_t go = 0;
    uint16_t w[4];
    ASSERT_TRUE(Lib().DetCompPrepare(&go, false, Bin("CatLine.lut").c_str(), nullptr, false, &w[0],
                                     &w[1], nullptr, nullptr));
    Fill(lo, 1, 30, {29000});
    Clear();
    const std::string name(520, 'x');  // with the folder past the file's 511 units
    // A cut name would be stored without complaint and would then match no line table on loading,
    // so the learning has to fail here.
    EXPECT_FALSE(Lib().DetCompLearnSingle(protocol, plat::Utf8ToWide(name).c_str(), false, lo));
    const std::vector<std::string> lines = Lines();
    // Two lines are expected: the reason first, then the general message that the table was not
    // written.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ERROR: DetectorCompensation: Line table path " + U8(Bin(name.c_str())) +
                                " is too long for the compensation file!");
    EXPECT_EQ(lines[1], "ERROR: Detector Compensation file " + U8(Bin("DetComp.Lut")) +
                                " could not be written!");
    // The length is checked before the file is created, so no partial table is left behind.
    EXPECT_FALSE(fs::exists(bin / "DetComp.Lut"));
}

}  // namespace
}  // namespace dk01test
