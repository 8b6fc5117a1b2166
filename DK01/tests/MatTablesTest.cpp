#include <atomic>
#include <cstring>
#include <thread>

#include "DK01/tests/LoadedLibrary.h"

namespace dk01test {
namespace {

using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Tables of the cases below: Acryl[i] = 16 i + 100, Fe[i] = 16 i + 20000.
class MatTables : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        CopyPeerFiles(dir.path(), {"Acryl.lut", "Fe.lut"}, "mat1");
        Lib().LoadMatTables(dir.wide());
        ASSERT_TRUE(Lines().empty());
        Clear();
    }
    uint16_t Checked(uint16_t lo, uint16_t hi) {
        uint16_t out = 0xBEEF;
        Lib().MatImageChecked(&lo, &hi, &out, 1, 1, 0);
        return out;
    }
    TempFolder dir;
};

TEST(Library, LoadsByNameBindsEveryOrdinalAndLogsNothingWithoutCallbacks) {
    Library& l = Lib();
    ASSERT_NE(l.module, nullptr) << plat::ModuleErrorText();
    for (uint32_t k = 1; k <= dk01::kOrdinalCount; ++k)
        EXPECT_NE(plat::GetProcByOrdinal(l.module, k), nullptr) << "ordinal " << k;
    EXPECT_EQ(plat::GetProcByOrdinal(l.module, dk01::kOrdinalCount + 1), nullptr);
    // No names besides the table.
    EXPECT_EQ(plat::GetProcAddress(l.module, "LoadMatTables"), nullptr);

    // With no sinks the calls that would log run silently, and nothing is kept for later.
    l.SetCallbacks(nullptr, nullptr);
    {
        std::lock_guard<std::mutex> g(Captured().mu);
        Captured().lines.clear();
        Captured().events.clear();
    }
    TempFolder empty;
    l.LoadMatTables(empty.wide());
    const std::string tessaro4 = std::getenv("Tessaro4") ? std::getenv("Tessaro4") : "";
    unsetenv("Tessaro4");  // would raise event 24
    int32_t centre = 0;
    EXPECT_FALSE(l.LoadDetComp(L"MatLine.lut", true, &centre));
    if (!tessaro4.empty()) setenv("Tessaro4", tessaro4.c_str(), 1);
    l.SetCallbacks(&CaptureLog, &CaptureEvent);
    std::lock_guard<std::mutex> g(Captured().mu);
    EXPECT_TRUE(Captured().lines.empty());
    EXPECT_TRUE(Captured().events.empty());
}

TEST_F(MatTables, PeerWrittenTablesReadAsLaidOut) {
    for (int i : {0, 1, 2047, 4095}) {
        EXPECT_EQ(Lib().GetAcrylValue(i), 100.0 + 16.0 * i);
        EXPECT_EQ(Lib().GetFeValue(i), 20000.0 + 16.0 * i);
    }
    for (int i : {-1, 4096, INT32_MIN}) {
        EXPECT_EQ(Lib().GetFeValue(i), 0.0);
        EXPECT_EQ(Lib().GetAcrylValue(i), 0.0);
    }
}

TEST_F(MatTables, CheckedValueTestsInOrder) {
    // lo 49535: L' = 16000, i = 1000, Acryl 16100, Fe 36000, w = 1 - 1000^2 / 2^24.
    struct Case {
        uint16_t lo, hi, expected;
    } cases[] = {
            {0, 0, 0},
            {0, 5, 65005},
            {5, 0, 65004},
            {6335, 6335, 65002},    // L' = 59200 passes, on to the curves
            {6334, 6334, 65006},    // L' = 59201
            {65215, 55165, 499},    // L' = 320 passes: i = 20, H' midway = 10370, 500 w[20]
            {65216, 55165, 65007},  // L' = 319
            {49535, 49535, 65002},  // lo = hi passes "H < L", lies below the acrylic curve
            {49535, 49536, 65003},  // H' one below L'
            {49535, 49435, 0},      // H' on the acrylic curve
            {49535, 29535, 940},    // on the iron curve: trunc(1000 w[1000])
            {49535, 29534, 65001},  // one above it
            {49535, 39485, 470},    // midway: trunc(500 w[1000])
    };
    for (const Case& c : cases) EXPECT_EQ(Checked(c.lo, c.hi), c.expected) << c.lo << ", " << c.hi;
}

TEST_F(MatTables, PlainValueHasNoCodesAndNoUpperClamp) {
    EXPECT_EQ(Lib().MatValue(49535, 29535), 940);
    EXPECT_EQ(Lib().MatValue(49535, 49436), 0);    // below the acrylic curve
    EXPECT_EQ(Lib().MatValue(49535, 9635), 1880);  // twice the iron distance
    EXPECT_EQ(Lib().MatValue(0, 0), 0);            // i = 4095: 65535 under Acryl 65620
}

TEST_F(MatTables, ImagesStepOverSkipPixels) {
    // Region of 2 x 3 inside rows of 5: the two pixels after each row stay untouched.
    const uint16_t lo[10] = {49535, 49535, 49535, 1, 1, 0, 49535, 6334, 1, 1};
    const uint16_t hi[10] = {29535, 49435, 29534, 1, 1, 5, 39485, 6334, 1, 1};
    uint16_t out[10];
    std::fill(std::begin(out), std::end(out), 7);
    Lib().MatImageChecked(lo, hi, out, 2, 3, 2);
    const uint16_t checked[10] = {940, 0, 65001, 7, 7, 65005, 470, 65006, 7, 7};
    EXPECT_TRUE(std::equal(std::begin(out), std::end(out), checked));
    std::fill(std::begin(out), std::end(out), 7);
    Lib().MatImage(lo, hi, out, 2, 3, 2);
    const uint16_t plain[10] = {940, 0, 940, 7, 7, 0, 470, 0, 7, 7};
    EXPECT_TRUE(std::equal(std::begin(out), std::end(out), plain));
}

TEST_F(MatTables, ShortAndMissingFilesKeepWhatTheyDoNotReplace) {
    double head[13];
    for (int i = 0; i < 13; ++i) head[i] = -1.1 - i;
    WriteBytes(dir / "Acryl.lut", std::string(reinterpret_cast<const char*>(head), 100));
    std::filesystem::remove(dir / "Fe.lut");
    Lib().LoadMatTables(dir.wide() + L"\\");  // trailing backslash: same files
    EXPECT_EQ(Lines(), (std::vector<std::string>{"ERROR: Corrupt Acryl.lut file!",
                                                 "WARNING: MAT-Information (Acryl) not up-to-date!",
                                                 "WARNING: MAT-Information (FE) not up-to-date!"}));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Lib().GetAcrylValue(i), -1.1 - i);
    EXPECT_NE(Lib().GetAcrylValue(12), 100.0 + 16 * 12);  // half of it replaced
    EXPECT_EQ(Lib().GetAcrylValue(13), 100.0 + 16 * 13);
    EXPECT_EQ(Lib().GetAcrylValue(4095), 100.0 + 16 * 4095);
    EXPECT_EQ(Lib().GetFeValue(4095), 20000.0 + 16 * 4095);
    EXPECT_TRUE(Events().empty());
}

TEST_F(MatTables, ReloadWhileComputingShowsOneWholeTableSet) {
    TempFolder other;
    CopyPeerFiles(other.path(), {"Acryl.lut", "Fe.lut"}, "mat2");
    constexpr size_t n = 1 << 16;
    std::vector<uint16_t> lo(n), hi(n), first(n), second(n);
    for (size_t k = 0; k < n; ++k) {
        lo[k] = uint16_t(7000 + (k * 7919) % 58000);
        hi[k] = uint16_t(lo[k] - std::min<size_t>(lo[k] - 1, (k * 104729) % 40000));
    }
    Lib().MatImageChecked(lo.data(), hi.data(), first.data(), 1, n, 0);
    Lib().LoadMatTables(other.wide());
    Lib().MatImageChecked(lo.data(), hi.data(), second.data(), 1, n, 0);
    ASSERT_NE(first, second);

    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&] {
            std::vector<uint16_t> out(n);
            for (int round = 0; round < 40; ++round) {
                Lib().MatImageChecked(lo.data(), hi.data(), out.data(), 1, n, 0);
                if (out != first && out != second) ++mixed;
            }
        });
    std::thread loader([&] {
        for (int k = 0; !stop; ++k) Lib().LoadMatTables(k % 2 ? other.wide() : dir.wide());
    });
    for (auto& w : workers) w.join();
    stop = true;
    loader.join();
    EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace dk01test
