// The generator board's type table, analog conversions and demand values.
#include <gtest/gtest.h>

#include "IOBMachine/peripherals/NVGenConversions.h"

using namespace nvgen;

// GeneratorTypeName reports through its second argument as well as its return value. The start at
// -1 shows that a known type writes 0 there; type 12 writes 13 and still returns a printable name.
TEST(NVGenConversions, DescriptionsAndNames) {
    EXPECT_EQ(GeneratorDescription(1), "20W, 84kV, 0.24mA");
    EXPECT_EQ(GeneratorDescription(0), "UNDEFINED");
    EXPECT_EQ(GeneratorDescription(12), "UNDEFINED, 10kV, 10.00mA");
    int error = -1;
    EXPECT_STREQ(GeneratorTypeName(9, &error), "NV_VELLIX9");
    EXPECT_EQ(error, 0);
    EXPECT_STREQ(GeneratorTypeName(12, &error), "UNDEFINED");
    EXPECT_EQ(error, 13);
}

// The byte is scaled by the type's own maximum, not by the range in force. With the board's limit
// at 50 kV, 42 kV on type 1 gives 42 / 84 x 255 = 127.5, cut to 127; scaled by 50 it would be 214.
TEST(NVGenConversions, DemandsAreCheckedByRangeThenType) {
    struct Case {
        int type;
        uint8_t status;
        double kVLimit;
        double kV;
        int error;
        int value;
    } cases[] = {
            {1, kStatusNoSupervision, 50, 84, 0, 255},  // supervision not used: the type's range
            {1, kStatusNoSupervision, 50, 85, 87, -1},
            {1, kStatusNoSupervision, 50, 29, 87, -1},
            {1, 0, 50, 51, 87, -1},  // supervised: nothing above the board's limit
            {1, 0, 50, 42, 0, 127},
            {9, 0, 0, 200, 87, -1},  // outside its range (0 to 10): the range speaks first
            {9, 0, 0, 100, 87, -1},
            {9, 0, 0, 5, 13, -1},  // inside the range: no programmable demands
            {8, kStatusNoSupervision, 0, 5, 13, -1},
            {0, 0, 0, 5, 0, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " kV " << c.kV);
        BoardState b;
        b.type = c.type;
        b.status = c.status;
        b.kVLimit = c.kVLimit;
        double min = 0, max = 0;
        VoltageRange(b, &min, &max);
        uint8_t out = 0xAA;
        EXPECT_EQ(DemandValue(c.type, Demand::KV, c.kV, min, max, &out), c.error);
        if (c.error == 0) { EXPECT_EQ(out, c.value); }
    }
    uint8_t out = 0;
    EXPECT_EQ(DemandValue(1, Demand::MA, 0.24, 0.1, 0.24, &out), 0);
    EXPECT_EQ(out, 255);
    // A range of 0 to 0 would refuse 300.7 if it were looked at. The value is cut to 300 and keeps
    // 300 - 256 = 44.
    EXPECT_EQ(DemandValue(5, Demand::Vfd1, 300.7, 0, 0, &out), 0);  // low 8 bits, no range
    EXPECT_EQ(out, 300 & 0xFF);
}

TEST(NVGenConversions, LimitsFromTheSupervisionChannels) {
    // Converting channel 6 or 7 also stores the limit in the board state, where VoltageRange finds
    // it, so each conversion comes before its range check. 844 counts are 100 kV on channel 2
    // further down but 98 here, while 422 gives a straight 50: 98 acts as a ceiling.
    BoardState b;
    b.type = 6;  // 300W 100kV
    EXPECT_DOUBLE_EQ(ConvertADValue(b, 6, 844), 98.0);
    EXPECT_DOUBLE_EQ(b.kVLimit, 98.0);
    double min = 0, max = 0;
    VoltageRange(b, &min, &max);
    EXPECT_DOUBLE_EQ(min, 35);
    EXPECT_DOUBLE_EQ(max, 98);

    // A board that cannot be adjusted has a range of one point, the limit just converted.
    b.status = kStatusNonAdjustable;
    EXPECT_DOUBLE_EQ(ConvertADValue(b, 6, 422), 50.0);
    VoltageRange(b, &min, &max);
    EXPECT_DOUBLE_EQ(min, 50);
    EXPECT_DOUBLE_EQ(max, 50);

    // Without supervision the counts do not matter: the limit is the type's maximum, 300 W / 100
    // kV = 3 mA.
    b.status = kStatusNoSupervision;
    EXPECT_DOUBLE_EQ(ConvertADValue(b, 7, 10), 3.0);
    EXPECT_DOUBLE_EQ(b.mALimit, 3.0);

    BoardState old;
    old.type = 6;
    old.newFirmware = false;
    EXPECT_DOUBLE_EQ(ConvertADValue(old, 6, 1023), 98.0);
    EXPECT_DOUBLE_EQ(ConvertADValue(old, 0, 10), 0.0);  // below 2 kV reads as 0
    EXPECT_DOUBLE_EQ(ConvertADValue(b, 2, 844), 100.0);
    EXPECT_DOUBLE_EQ(ConvertADValue(b, 3, 838), 3.0);
    EXPECT_DOUBLE_EQ(ConvertADValue(b, 11, 512), 512.0);
}

TEST(NVGenConversions, TemperaturesAreCalibratedAndAveraged) {
    BoardState b;
    // 90 counts span 45 degrees and 104 span 52, half a degree a count from 500. So 501 is 0.5,
    // and 1000 would be 250.
    b.sensor[0].Compute(500, 410, 604);  // 0, -45 and +52 degrees
    EXPECT_DOUBLE_EQ(ConvertADValue(b, 8, 410), -45.0);
    EXPECT_DOUBLE_EQ(ConvertADValue(b, 8, 604), 52.0);
    EXPECT_DOUBLE_EQ(ConvertADValue(b, 8, 501), 0.5);
    b.newFirmware = false;
    EXPECT_DOUBLE_EQ(ConvertADValue(b, 8, 1000), -1.0);  // above 200 degrees
    b.sensor[1].Compute(500, 500, 500);                  // flat: no slope
    EXPECT_DOUBLE_EQ(ConvertADValue(b, 9, 700), 0.0);

    TemperatureRing ring;
    EXPECT_DOUBLE_EQ(ring.Add(40), 40);  // the first reading unaveraged
    // 40 + 9 x 20 = 220 over ten readings is 22. One more 20 pushes out the 40: 200 / 10 = 20.
    for (int i = 0; i < 9; ++i) ring.Add(20);
    EXPECT_DOUBLE_EQ(ring.Average(), 22);
    EXPECT_DOUBLE_EQ(ring.Add(20), 20);  // the eleventh replaces the first
    EXPECT_EQ(ring.Count(), 10);
}
