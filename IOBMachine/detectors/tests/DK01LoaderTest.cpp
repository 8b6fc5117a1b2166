// The material library's loader: bound by ordinal when the library is there, every call
// skipped when it is not.
#include <gtest/gtest.h>

#include <cstdint>

#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/detectors/DK01.h"

namespace {

class Loader : public DK01 {
public:
    explicit Loader(const wchar_t* name) : DK01(name) {}
};

TEST(DK01Loader, LoadedLibraryAnnouncesItselfAndAnswersThroughItsOrdinals) {
    testsupport::ClearAll();
    Loader loader(L"DK01.dll");
    if (!loader.IsLoaded()) GTEST_SKIP() << "DK01 is not built beside this test program";
    EXPECT_EQ(testsupport::CountTraceContaining("NOTE: DK01.dll successfully loaded!"), 1u);
    // The image functions return nothing themselves: the loader answers the line count.
    uint16_t lo[6] = {0, 100, 0, 0, 100, 0}, hi[6] = {0, 0, 100, 0, 0, 100}, out[6] = {};
    EXPECT_EQ(loader.CalcMatImageChecked(lo, hi, out, 2, 3, 0), 2u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 65004);  // only the high value is 0
    EXPECT_EQ(out[2], 65005);  // only the low value is 0
    EXPECT_EQ(loader.CalcMatImage(lo, hi, out, 2, 3, 0), 2u);
    EXPECT_EQ(loader.GetAcrylEntry(-1), 0.0);  // outside the table
}

TEST(DK01Loader, MissingLibraryLeavesEveryCallSkipped) {
    testsupport::ClearAll();
    Loader loader(L"NoSuchMaterialLibrary.dll");
    EXPECT_FALSE(loader.IsLoaded());
    EXPECT_TRUE(testsupport::TraceLines().empty());
    uint16_t lo[2] = {1, 2}, hi[2] = {3, 4}, out[2] = {7, 7};
    EXPECT_EQ(loader.CalcMatImage(lo, hi, out, 1, 2, 0), 1u);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(loader.CalcMatValue(1, 2), 0);
    int32_t centre = -1;
    EXPECT_FALSE(loader.LoadDetectorCompensation(L"X", false, &centre));
    EXPECT_EQ(loader.GetSingleGainFactor(0), 0.0);
}

}  // namespace
