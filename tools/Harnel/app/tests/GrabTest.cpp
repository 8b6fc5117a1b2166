// The grabber on small line streams and the grab files as independent readers see them
// (Python struct for RAW, ImageMagick identify for the bitmap); a grab file cut short by a
// full disk is reported by name and removed.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "tools/Harnel/app/tests/Shell.h"
#include "tools/Harnel/app/AutoExposure.h"
#include "tools/Harnel/app/Grabber.h"

using namespace harnel;

namespace {

struct Stream {
    Settings settings;
    Grabber grabber{settings};
    bool grabNow = false;
    int n = 512;
    // Feeds lines with `dark` pixels from `from` below the threshold; the line number in the
    // diodes. Returns the line count when a grab ended, else -1.
    int Feed(int lines, int dark, int from = 100, int first = 0) {
        std::vector<uint8_t> pixels(static_cast<size_t>(n));
        std::vector<uint16_t> diodes(static_cast<size_t>(n));
        for (int k = 0; k < lines; ++k) {
            std::fill(pixels.begin(), pixels.end(), 250);
            for (int i = from; i < from + dark; ++i) pixels[static_cast<size_t>(i)] = 10;
            std::fill(diodes.begin(), diodes.end(), static_cast<uint16_t>(first + k));
            if (grabber.GrabLine(pixels.data(), diodes.data(), n, 1, grabNow)) return k + 1;
        }
        return -1;
    }
};

}  // namespace

TEST(Grabber, PackTestWindowAndPreTrigger) {
    Stream s;
    s.grabber.Allocate(s.n);
    // Pixels 60..64 and 448..452 lie in the blanking: never a pack.
    EXPECT_EQ(s.Feed(20, 5, 60), -1);
    EXPECT_EQ(s.Feed(20, 5, 448), -1);
    EXPECT_FALSE(s.grabber.grabbing);
    EXPECT_EQ(s.Feed(20, 4, 65), -1);
    EXPECT_FALSE(s.grabber.grabbing) << "4 dark pixels are no pack";
    // 5 dark pixels at 443..447 start a fixed grab of 300 lines with the 8 lines before.
    EXPECT_EQ(s.Feed(1, 5, 443, 1000), -1);
    EXPECT_TRUE(s.grabber.grabbing);
    EXPECT_EQ(s.grabber.grabRows, 8);
    EXPECT_EQ(s.Feed(400, 0, 100, 1001), 292);
    EXPECT_EQ(s.grabber.Rows(), 300);
    EXPECT_EQ(s.grabber.DiodeRow(7)[0], 1000);
    EXPECT_EQ(s.grabber.DiodeRow(8)[0], 1001);
    EXPECT_EQ(s.grabber.DiodeRow(299)[3], 1292);
}

TEST(Grabber, PackGapGrabEndsAtTheLimit) {
    Stream s;
    s.n = 8;
    s.settings.bFixedLengthGrab = false;
    s.settings.nLeftBlanking = -1;
    s.settings.nRightBlanking = 8;
    s.grabber.Allocate(s.n);
    // A one-line pack never sets the gap countdown: the grab runs to 20000 lines.
    EXPECT_EQ(s.Feed(1, 5, 0), -1);
    EXPECT_EQ(s.Feed(30000, 0), Grabber::kMaxGrabLines - 8);
    EXPECT_EQ(s.grabber.Rows(), Grabber::kMaxGrabLines);
    // A pack of 3 lines, then 50 free lines end it.
    s.settings.dwGrabLength = 50;
    EXPECT_EQ(s.Feed(3, 5, 0), -1);
    EXPECT_EQ(s.Feed(100, 0), 50);
    EXPECT_EQ(s.grabber.Rows(), 8 + 2 + 50);
}

TEST(GrabFiles, RawBitmapAndTraceAsReadersSeeThem) {
    testsupport::ScratchFolder folder{"harnel-grab"};
    Stream s;
    s.n = 16;
    s.settings.dwGrabLength = 10;
    s.settings.nLeftBlanking = 2;
    s.settings.nRightBlanking = 12;
    s.grabber.Allocate(s.n);
    s.grabNow = true;
    EXPECT_EQ(s.Feed(20, 0, 0, 500), 3);  // Grab Now holds for the starting line and the next
    ASSERT_EQ(s.grabber.Rows(), 10);
    std::vector<uint16_t> offsets(4096, 0);
    std::vector<float> fullOn(4096, 0);
    for (int i = 0; i < 16; ++i) offsets[static_cast<size_t>(i)] = static_cast<uint16_t>(100 + i), fullOn[static_cast<size_t>(i)] = 3000;
    const std::string raw = folder.Path().string() + "/grab.raw";
    EXPECT_EQ(s.grabber.WriteRaw(raw, offsets, fullOn), "");
    EXPECT_EQ(harnel::testing::Shell("python3 -c \"import struct; b = open('" + raw +
                  "', 'rb').read(); w, h = struct.unpack_from('<ii', b); "
                  "t = struct.unpack_from('<%dH' % (2 * w + w * h), b, 8); "
                  "print(len(b) == 8 + 4 * w + 2 * w * h, w, h, t[15], t[16], t[2 * w], t[-1])\""),
              "True 16 10 115 3000 0 502\n");

    const std::string bmp = folder.Path().string() + "/grab.bmp";
    EXPECT_EQ(s.grabber.WriteBitmap(bmp), "");
    EXPECT_EQ(harnel::testing::Shell("identify -format '%w %h %z %[channels]' '" + bmp + "'").substr(0, 8), "16 10 8 ");
    EXPECT_EQ(harnel::testing::Shell("python3 -c \"import struct; b = open('" + bmp +
                  "', 'rb').read(); print(struct.unpack_from('<HiIII', b, 26)[1], b[54:58].hex(), "
                  "b[54 + 8:58 + 8].hex())\""),
              "32 fffafafa fafafafa\n")
            << "pixel 0 is blanked (blue 255), pixel 2 is not; the fourth byte copies green";

    std::vector<uint16_t> line(16, 0x7FFF);
    const std::string trace = folder.Path().string() + "/trace.csv";
    EXPECT_EQ(Grabber::WriteDiodeTrace(trace, line.data(), 16), "");
    EXPECT_EQ(harnel::testing::Shell("sed -n 16p '" + trace + "'"), "15,16383\n");

    // A full disk cuts the RAW short: reported with its name, no partial file left.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string cut = folder.Path().string() + "/cut.raw";
    const std::string error = s.grabber.WriteRaw(cut, offsets, fullOn);
    const std::string bmpError = s.grabber.WriteBitmap(folder.Path().string() + "/cut.bmp");
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(error.rfind("Failed to write " + cut + ": ", 0), 0u) << error;
    EXPECT_EQ(std::fopen(cut.c_str(), "rb"), nullptr);
    EXPECT_NE(bmpError.find("cut.bmp"), std::string::npos);
}

TEST(AutoExposure, StepsAndLog) {
    testsupport::ScratchFolder folder{"harnel-auto"};
    const std::string log = folder.Path().string() + "/autoexposure.txt";
    struct Case {
        const char* what;
        std::function<int(int)> reading;  // of the exposure set
        int final;
        std::vector<int> sets;
    };
    const std::vector<Case> cases = {
            {"bright halves", [](int e) { return e > 700 ? 20000 : e * 29; }, 497, {1988, 994, 497}},
            {"inside ends at once", [](int) { return 14500; }, 1988, {1988}},
            {"ignored climbs to the maximum", [](int) { return 9000; }, 1988, {1988}},
    };
    for (const Case& c : cases) {
        std::vector<int> sets;
        int exposure = 0;
        AutoExposureRun run;
        run.start = [](int) {};
        run.setExposure = [&](int us) { sets.push_back(us), exposure = us; };
        run.waitLines = [&](int, bool) { return c.reading(exposure); };
        EXPECT_EQ(RunAutoExposure(run, 500, log), c.final) << c.what;
        EXPECT_EQ(sets, c.sets) << c.what;
    }
    // A detector that ignores the exposure: below the window from below the maximum.
    std::vector<int> sets;
    AutoExposureRun run;
    bool first = true;
    run.start = [](int) {};
    run.setExposure = [&](int us) { sets.push_back(us); };
    run.waitLines = [&](int, bool measure) {
        if (measure && first) return first = false, 20000;
        return 5000;
    };
    EXPECT_EQ(RunAutoExposure(run, 500, log), 1988);
    EXPECT_EQ(sets.front(), 1988);
    EXPECT_EQ(sets[1], 994);
    EXPECT_EQ(sets.back(), 1988);
    EXPECT_EQ(sets[sets.size() - 2], 1894) << "the last step is held at the maximum";
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("0: Line rate=500Hz -> EXP=1988us\n", 0), 0u) << text.str();
    EXPECT_NE(text.str().find(": Reducing EXP to=994us\n"), std::string::npos);
    EXPECT_NE(text.str().find(": Increasing EXP to=1988us\n"), std::string::npos);
    EXPECT_NE(text.str().find(": Final EXP =1988us\n"), std::string::npos);

    // Lines that stop end the run without a final exposure.
    run.waitLines = [](int, bool) { return -1; };
    EXPECT_EQ(RunAutoExposure(run, 500, log), -1);

    // Readings that jump across the window: the run gives up after its steps.
    int calls = 0;
    run.maxSteps = 5;
    run.waitLines = [&](int, bool measure) { return measure ? (++calls % 2 ? 20000 : 5000) : 1; };
    EXPECT_EQ(RunAutoExposure(run, 500, log), -1);
    std::ifstream again(log);
    std::stringstream given;
    given << again.rdbuf();
    EXPECT_NE(given.str().find(": Gave up after 5 steps at EXP="), std::string::npos) << given.str();
}
