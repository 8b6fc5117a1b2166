// The diode-code table the detector library and both detector tools read: the rows a wrong
// copy would get wrong (reference diodes, the switchable code, codes that widen the module).
#include <gtest/gtest.h>

#include <set>

#include "detectors/link/DiodeCodes.h"

namespace {

// The code is not always the diode count: 33 and 65 both stand for 64 diodes, 192 for 128 and 255
// for 256.
TEST(DiodeCodes, RowsGiveTheModuleGeometry) {
    struct Case {
        int code, diodes;
        float pitch;
        int reference;
        bool resolution;
    };
    const Case cases[] = {
            {4, 4, 0.2f, 4, false},     {33, 64, 1.5f, 0, false},       {65, 64, 1.6f, 0, false},
            {68, 68, 0.8f, 4, false},   {170, 170, 0.027f, 0, false},   {192, 128, 0.4f, 0, true},
            {255, 256, 0.2f, 0, false}, {260, 260, 0.2f, 4, false},     {1024, 1024, 0.05f, 0, false},
    };
    for (const Case& c : cases) {
        const dlink::DiodeCode* d = dlink::FindDiodeCode(c.code);
        // An assertion, not an expectation, because the lines below dereference the row.
        ASSERT_NE(d, nullptr) << c.code;
        EXPECT_EQ(d->code, c.code);
        EXPECT_EQ(d->diodes, c.diodes) << c.code;
        EXPECT_FLOAT_EQ(d->pitch, c.pitch) << c.code;
        EXPECT_EQ(d->reference, c.reference) << c.code;
        EXPECT_EQ(d->resolution, c.resolution) << c.code;
    }
}

TEST(DiodeCodes, CodesOutsideTheTableHaveNoRow) {
    // The last value is 2^32 + 64, which would turn into 64 if the lookup cut it to 32 bits; -64
    // would match a lookup that lost the sign.
    for (long long code : {0LL, 1LL, 63LL, 100LL, 999LL, -64LL, 4294967296LL + 64})
        EXPECT_EQ(dlink::FindDiodeCode(code), nullptr) << code;
}

TEST(DiodeCodes, EachCodeStandsOnceWithASoundGeometry) {
    std::set<int> seen;
    for (const dlink::DiodeCode& d : dlink::kDiodeCodes) {
        // insert() reports false in second when the code is already in the set.
        EXPECT_TRUE(seen.insert(d.code).second) << "code " << d.code << " twice";
        EXPECT_GT(d.diodes, 0) << d.code;
        EXPECT_GT(d.pitch, 0.0f) << d.code;
        EXPECT_TRUE(d.reference == 0 || d.reference == 4) << d.code;
        EXPECT_LE(d.reference, d.diodes) << d.code;
    }
    // Pins the table's size, so adding or removing a row means changing this number too.
    EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
