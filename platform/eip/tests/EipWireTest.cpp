// Parsing of encapsulation items and CIP requests: every length is checked against the bytes.
#include <gtest/gtest.h>

#include <vector>

#include "platform/eip/EipWire.h"

using namespace plat::eip;

TEST(EipWire, CipRequestPathsAndTheirFaults) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool ok;
        int64_t classId, instance, attribute;
        size_t dataSize;
    };
    const Case cases[] = {
            // Get_Attribute_Single class 4, instance 101, attribute 3.
            {{0x0E, 3, 0x20, 0x04, 0x24, 101, 0x30, 3}, true, 4, 101, 3, 0},
            // 16-bit class 0x0517 with its pad byte, 8-bit instance, two data bytes.
            {{0x55, 3, 0x21, 0x00, 0x17, 0x05, 0x24, 1, 0xAA, 0xBB}, true, 0x517, 1, -1, 2},
            // 32-bit instance.
            {{0x0E, 4, 0x20, 0x04, 0x26, 0, 0x10, 0x27, 0, 0}, true, 4, 10000, -1, 0},
            {{0x0E, 4, 0x20, 0x04, 0x24, 101}, false, 0, 0, 0, 0},  // path size past the data
            {{0x0E}, false, 0, 0, 0, 0},                            // no path size
            {{0x0E, 1, 0x28, 1}, false, 0, 0, 0, 0},                // member segment
            {{0x0E, 1, 0x91, 1}, false, 0, 0, 0, 0},                // symbolic segment
            {{0x0E, 1, 0x21, 0}, false, 0, 0, 0, 0},                // 16-bit value cut off
    };
    for (const Case& c : cases) {
        CipRequest q;
        ASSERT_EQ(ParseCipRequest(c.bytes.data(), c.bytes.size(), q), c.ok) << int(c.bytes[0]);
        if (!c.ok) continue;
        EXPECT_EQ(q.classId, c.classId);
        EXPECT_EQ(q.instance, c.instance);
        EXPECT_EQ(q.attribute, c.attribute);
        EXPECT_EQ(q.size, c.dataSize);
    }
}

TEST(EipWire, ItemLengthsMustLieWithinTheData) {
    std::vector<CpfItem> items;
    const std::vector<uint8_t> good = {2, 0, 0, 0, 0, 0, 0xB2, 0, 2, 0, 0x0E, 0};
    ASSERT_TRUE(ParseCpf(good.data(), good.size(), items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].type, kItemUnconnectedData);
    EXPECT_EQ(items[1].length, 2);
    for (size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE(ParseCpf(good.data(), cut, items)) << cut;
    std::vector<uint8_t> longer = good;
    longer[8] = 3;  // one byte more than there is
    EXPECT_FALSE(ParseCpf(longer.data(), longer.size(), items));
    const std::vector<uint8_t> many = {200, 0};
    EXPECT_FALSE(ParseCpf(many.data(), many.size(), items));
}
