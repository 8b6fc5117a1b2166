// The older detector-type modules (V2-30, V2, V0, Quon V1, Zelm 03), mapped by name over the
// GigE transport, seen in the command bytes the simulated box decodes.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "detectors/lumx/tests/LumxBoxFixture.h"

namespace {

using namespace lumxtest;

// Checks what command bytes each older detector module sends, by driving the lumx calls and
// reading back what the simulated box received. Open() loads a module over the box's transport and
// configures it, so the setup commands are already in the serial list when a test body starts.
// That list grows through a test, and checks therefore compare its tail or its length before and
// after a call. In these tests a set or get works on cached values, while write, read, configure,
// start and stop can put commands on the line.
class OlderModulesTest : public LumxTest {
protected:
    // The box is started once per test even when Open() runs for several modules. A failed ASSERT
    // here leaves only Open(), not the test that called it.
    void Open(const char* module) {
        if (!started_) {
            ASSERT_TRUE(started_ = box_.Start());
        }
        Load(kBox, module);
        ASSERT_EQ(lumx_configure(h_), 0);
    }
    // Gives an empty string when nothing was sent, so a comparison fails instead of reading past
    // an empty list.
    std::string Last() {
        const auto s = Serial();
        return s.empty() ? "" : s.back();
    }
    // Reads the cached value and not the detector. It starts at -1 so that a get which stores
    // nothing cannot pass for a real 0.
    int Get(uint32_t id, int first = 0, int second = 0) {
        int v = -1;
        EXPECT_EQ(lumx_get_ii(h_, id, first, second, &v), 0);
        return v;
    }
    // The start index must come from an earlier Serial().size(); a larger one would put the begin
    // iterator past the end.
    std::vector<std::string> SerialSince(size_t from) {
        const auto s = Serial();
        return std::vector<std::string>(s.begin() + static_cast<long>(from), s.end());
    }
    bool started_ = false;
};

TEST_F(OlderModulesTest, EachGenerationSendsItsSetupInItsOrder) {
    struct Case {
        const char* module;
        std::vector<std::string> setup;
    };
    // The three modules share their first six commands and differ in the tail. The order is part
    // of the check because whole lists are compared.
    const Case cases[] = {
            {"vorn-v2-30-det",
             {"C0 01", "C0 03 00 00 06 04", "C0 08 00 00 06 04", "C0 05 02", "C0 0A", "C0 0B 01",
              "C0 02 01", "C0 04 02", "C0 07 01", "C0 0C 00"}},
            {"vorn-v2-det",
             {"C0 01", "C0 03 00 00 06 04", "C0 08 00 00 06 04", "C0 05 02", "C0 0A", "C0 0B 01",
              "C0 02 01", "C0 04 02"}},
            {"vorn-v0-det",
             {"C0 01", "C0 03 00 00 06 04", "C0 08 00 00 06 04", "C0 05 02", "C0 0A", "C0 0B 01",
              "C0 0F 00 03 00 00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        // Each module gets a fresh handle while the box and its command list live on, hence the
        // start index taken next.
        Realloc();
        const size_t from = Serial().size();
        Open(c.module);
        EXPECT_EQ(SerialSince(from), c.setup);
        EXPECT_TRUE(Logged(std::string(c.module) + " 128 Initialised! (LUMX_4.0.0.6017)"));
        int v = 0;
        EXPECT_EQ(lumx_read_i(h_, LUMX_Pd_IntegrationTimeAB, &v), 1);
        EXPECT_TRUE(Logged("Operation not supported on 'IntegrationTimeAB'"));
        ASSERT_EQ(lumx_set_i(h_, LUMX_Pd_Run, 0), 0);
        const size_t before = Serial().size();
        ASSERT_EQ(lumx_start(h_, 10), 0);
        EXPECT_EQ(Serial().size(), before);  // Run 0: the detector is not started
        // Stop is sent even though Run is 0 and start sent nothing.
        ASSERT_EQ(lumx_stop(h_), 0);
        EXPECT_EQ(Last(), "C0 01");
    }
    // The handle still holds the last module of the table, vorn-v0-det. The refused 65 and 0 come
    // first, then 3 modules give a width of 3 × 258 = 774.
    EXPECT_EQ(lumx_set_i(h_, 0x40000008, 65), 1);
    EXPECT_TRUE(Logged("vorn-v0-det 4 Number of modules is outside of settable range."));
    EXPECT_EQ(lumx_set_i(h_, 0x40000009, 0), 1);
    EXPECT_EQ(lumx_set_i(h_, 0x40000008, 3), 0);
    EXPECT_EQ(Get(LUMX_Px_LineWidth), 774);
}

TEST_F(OlderModulesTest, IntegrationTimesAreTensOfMicrosecondsAndTheGeometryFollows) {
    Open("vorn-v2-30-det");
    // The time is cut to whole tens of microseconds and sent one hex digit per byte, highest
    // first: 1005 becomes 1000, which is 100 tens or 0x0064, so 00 00 06 04.
    EXPECT_EQ(lumx_write_i(h_, LUMX_Pd_IntegrationTimeAB, 1005), 0);
    EXPECT_TRUE(Logged("vorn-v2-30-det 16 AB Integration time 1005 us will be rounded to 1000 us"));
    EXPECT_EQ(Last(), "C0 03 00 00 06 04");  // 100 tens of µs
    const size_t before = Serial().size();
    // An out-of-range time is refused before anything is sent, which the unchanged command count
    // shows.
    EXPECT_EQ(lumx_write_i(h_, LUMX_Pd_IntegrationTimeCD, 5), 1);
    EXPECT_TRUE(Logged("vorn-v2-30-det 4 CD Integration time of 5 us is out of range."));
    EXPECT_EQ(Serial().size(), before);
    // The common integration time goes out as two commands: 100000 us is 10000 tens, or 0x2710, so
    // both carry 02 07 01 00.
    EXPECT_EQ(lumx_write_i(h_, LUMX_Pd_IntegrationTime, 100000), 0);
    const auto s = Serial();
    EXPECT_EQ(s[s.size() - 2], "C0 03 02 07 01 00");  // 10000 tens, AB then CD
    EXPECT_EQ(s.back(), "C0 08 02 07 01 00");
    ClearLog();
    // There are three outcomes: 8 is taken silently, 9 is taken with a message, and 256 is
    // refused.
    EXPECT_EQ(lumx_set_i(h_, LUMX_Pd_SubSamples, 8), 0);
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(lumx_set_i(h_, LUMX_Pd_SubSamples, 9), 0);
    EXPECT_TRUE(Logged("Subsamples value 9 incorrect."));
    EXPECT_EQ(lumx_set_i(h_, LUMX_Pd_SubSamples, 256), 1);
    EXPECT_EQ(lumx_set_i(h_, 0x4000000e, 11), 1);
    EXPECT_TRUE(Logged("Number of views outside of settable range"));
    EXPECT_EQ(lumx_set_i(h_, 0x4000000e, 2), 0);
    EXPECT_EQ(lumx_set_i(h_, LUMX_Pd_NumberOfDHModules, 4), 0);
    EXPECT_EQ(lumx_set_i(h_, LUMX_Pd_SubSamples, 1), 0);
    // One set fills the AB and CD times alike. With 2 views the line time becomes 2 × 700 = 1400.
    EXPECT_EQ(lumx_set_i(h_, LUMX_Pd_IntegrationTime, 700), 0);
    EXPECT_EQ(Get(LUMX_Px_LineWidth), 2064);  // 2 views × 1 SP × 4 DH × 258
    EXPECT_EQ(Get(LUMX_Px_LineTime), 1400);
    EXPECT_EQ(Get(LUMX_Pd_IntegrationTimeCD), 700);
    EXPECT_EQ(lumx_write_i(h_, 0x40000007, 1), 0);
    EXPECT_EQ(Last(), "C0 06");
}

TEST_F(OlderModulesTest, QuonFramesAreEightBytesAndEchoesAreChecked) {
    Open("quon-v1-det");
    // The configure inside Open() sends a single frame, as no parameter has been set yet; the
    // later configure sends four.
    EXPECT_EQ(Serial(), (std::vector<std::string>{"C0 01 00 00 00 00 00 00"}));
    EXPECT_EQ(lumx_set_i(h_, LUMX_Pd_IntegrationTime, 1234), 0);
    EXPECT_TRUE(Logged("quon-v1-det 16 Integration time 1234 us will be rounded to 1230 us"));
    EXPECT_EQ(lumx_set_i(h_, LUMX_Pd_NumberOfDHModules, 5), 0);
    EXPECT_EQ(lumx_set_i(h_, LUMX_Pd_NumberOfDHModules, 65), 1);
    // Five modules give 5 × 96 = 480, and the header mode raises that to 500. The refused 65 left
    // the 5 in place.
    EXPECT_EQ(Get(LUMX_Px_LineWidth), 480);
    EXPECT_EQ(lumx_set_i(h_, LUMX_Pd_HeaderMode, 1), 0);
    EXPECT_EQ(Get(LUMX_Px_LineWidth), 500);
    ASSERT_EQ(lumx_configure(h_), 0);
    const auto s = Serial();
    // One frame from Open() and four from the second configure; the check also keeps end() - 4
    // inside the list.
    ASSERT_GE(s.size(), 5u);
    // The time was stored rounded, so 1230 us goes out as 123 tens, or 0x007B: 00 00 07 0B. The
    // module count 5 and header mode 1 sit in the third byte of their frames.
    EXPECT_EQ(std::vector<std::string>(s.end() - 4, s.end()),
              (std::vector<std::string>{"C0 01 00 00 00 00 00 00", "C0 03 00 00 07 0B 00 00",
                                        "C0 0B 05 00 00 00 00 00", "C0 11 01 00 00 00 00 00"}));
    int v = 0;
    EXPECT_EQ(lumx_read_i(h_, LUMX_Pd_IntegrationTime, &v), 0);
    EXPECT_EQ(v, 1230);
    EXPECT_EQ(Last(), "D1 03 00 00 00 00 00 00");
    EXPECT_EQ(lumx_read_i(h_, LUMX_Pd_NumberOfDHModules, &v), 0);
    EXPECT_EQ(v, 5);  // the top field

    // The value goes out digit by digit as 01 02 03 04, followed by the second index, 7, as the
    // address byte.
    EXPECT_EQ(lumx_write_ii(h_, 0x40000016, 1, 7, 0x1234), 0);
    EXPECT_EQ(Last(), "E1 51 01 02 03 04 07 00");
    EXPECT_EQ(lumx_read_ii(h_, 0x40000016, 1, 7, &v), 0);
    EXPECT_EQ(v, 0x1234);
    box_.SetQuonReplyAddress(5);
    // The 99 shows that a reply with the wrong address overwrites the output with 0 and does not
    // leave the old value there.
    v = 99;
    EXPECT_EQ(lumx_read_ii(h_, 0x40000016, 1, 7, &v), 1);
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(Logged("quon-v1-det 4 Reply incorrect. Addr byte is 5, expected 7"));
    // Ends the forced address 5; the reads that follow succeed only with a matching echo.
    box_.SetQuonReplyAddress(-1);
    // Command 15 is the 0F in the read frame. The raw 1952 is converted on the way back and
    // reaches the caller as 912.
    box_.SetReadValue(15, 1952);
    EXPECT_EQ(lumx_read_ii(h_, 0x4000001c, 1, 3, &v), 0);
    EXPECT_EQ(v, 912);
    EXPECT_EQ(Last(), "F1 0F 00 00 00 00 03 00");
    ClearLog();
    // Address 126 is only warned about: the read still succeeds and the frame carries it as 7E.
    EXPECT_EQ(lumx_read_ii(h_, 0x40000024, 1, 126, &v), 0);
    EXPECT_TRUE(Logged("Addressing TM module with possibly incorrect address. Address is usually 127."));
    EXPECT_EQ(Last(), "B1 0B 00 00 00 00 7E 00");

    const size_t before = Serial().size();
    // Both indexes are checked, the SP card first argument and the DH card second, and either one
    // gives 12 with nothing sent.
    EXPECT_EQ(lumx_set_ii(h_, 0x40000021, 2, 1, 2500), 12);
    EXPECT_TRUE(Logged("quon-v1-det 4 Multiple SP cards not supported by this module"));
    EXPECT_EQ(lumx_set_ii(h_, 0x40000021, 1, 65, 2500), 12);
    EXPECT_TRUE(Logged("DH card 65 is invalid."));
    EXPECT_EQ(Serial().size(), before);
    // The value is multiplied by 5 before it is sent: 2500 × 5 = 12500, or 0x30D4, so 03 00 0D 04.
    // The read divides again and returns 2500.
    EXPECT_EQ(lumx_write_ii(h_, 0x40000021, 1, 2, 2500), 0);
    EXPECT_EQ(Last(), "A1 14 03 00 0D 04 02 00");  // 12500
    EXPECT_EQ(lumx_read_ii(h_, 0x40000021, 1, 2, &v), 0);
    EXPECT_EQ(v, 2500);
    // The cache is kept per DH card: setting card 2 leaves card 3 at 0.
    EXPECT_EQ(lumx_set_ii(h_, 0x40000021, 1, 2, 7), 0);
    EXPECT_EQ(Get(0x40000021, 1, 2), 7);
    EXPECT_EQ(Get(0x40000021, 1, 3), 0);

    // A deserialiser over a transport without a second port: warned, the frames still go.
    EXPECT_EQ(lumx_set_i(h_, 0x4000002d, 1), 0);
    EXPECT_EQ(Get(0x4000002d), 1);
    ASSERT_EQ(lumx_stop(h_), 0);
    EXPECT_TRUE(Logged("vorn-gige 16 Unimplemented port 2"));
    EXPECT_EQ(Last(), "C0 01 00 00 00 00 00 00");
}

TEST_F(OlderModulesTest, ZelmHasOneControlByteOfFixedSteps) {
    Open("zelm-03-det");
    EXPECT_EQ(box_.ZelmControl(), 0);
    struct Step {
        int requested, time;
        bool warned;
    };
    // The rows cover an exact step, a value midway between 4000 and 4100 that goes up, and values
    // beyond either end, which are pulled to 8400 and 3900. A warning is expected only where the
    // time changes.
    for (const Step& c : {Step{4000, 4000, false}, Step{4050, 4100, true}, Step{9000, 8400, true},
                          Step{100, 3900, true}}) {
        ClearLog();
        EXPECT_EQ(lumx_set_i(h_, LUMX_Pd_IntegrationTime, c.requested), 0);
        EXPECT_EQ(Get(LUMX_Pd_IntegrationTime), c.time);
        EXPECT_EQ(Logged("zelm-03-det 16 Integration time " + std::to_string(c.requested) +
                         " us will be rounded to " + std::to_string(c.time) + " us"),
                  c.warned);
    }
    EXPECT_EQ(lumx_set_i(h_, LUMX_Pd_IntegrationTime, 8000), 0);  // step 5
    EXPECT_EQ(lumx_set_i(h_, 0x40000007, 1), 0);
    ASSERT_EQ(lumx_configure(h_), 0);
    // The control byte is F in the high digit and the settings in the low one: step 5 plus 8 for
    // parameter 0x40000007 gives D.
    EXPECT_EQ(Last(), "FD");
    EXPECT_EQ(box_.ZelmControl(), 0xD);
    EXPECT_EQ(lumx_write_i(h_, LUMX_Pd_IntegrationTime, 4050), 0);
    EXPECT_EQ(Last(), "F2");
    EXPECT_EQ(Get(LUMX_Pd_IntegrationTime), 8000);  // a write leaves the cache alone
    EXPECT_EQ(lumx_set_i(h_, 0x40000008, 25), 1);
    EXPECT_TRUE(Logged("Number of modules 25 is out of range."));
    EXPECT_EQ(lumx_write_i(h_, 0x40000008, 3), 1);
    EXPECT_TRUE(Logged("Direct writing of NumberOfModules not supported"));
    // The width is 12 × 100 = 1200. The line time follows the cached 8000, not the 4050 that was
    // only written.
    EXPECT_EQ(lumx_set_i(h_, 0x40000008, 12), 0);
    EXPECT_EQ(Get(LUMX_Px_LineWidth), 1200);
    EXPECT_EQ(Get(LUMX_Px_LineTime), 8000);

    // With the deserialiser off, start and stop have nothing to send and never try port 2, which
    // this transport lacks.
    ASSERT_EQ(lumx_set_i(h_, 0x4000002d, 0), 0);
    const size_t before = Serial().size();
    ClearLog();
    ASSERT_EQ(lumx_start(h_, 10), 0);
    ASSERT_EQ(lumx_stop(h_), 0);
    EXPECT_EQ(Serial().size(), before);
    EXPECT_FALSE(Logged("Unimplemented port"));
}

}  // namespace
