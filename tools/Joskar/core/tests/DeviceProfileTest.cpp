/*
 * Checks how a query reply becomes a device profile and how hex files are laid into an image with
 * the profile's regions. No board is simulated: Build() hands BuildProfile a reply made by
 * QueryReply() and blanks image_ to match, after which Import() or MapHexAddress work on that
 * image. Build() has to come before either, and it reuses profile_, so counts the reply does not
 * set carry over from the previous call.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/Joskar/core/DeviceProfile.h"
#include "tools/Joskar/core/tests/Fixture.h"

namespace joskar::test {
namespace {

// A region as the reply states it: start and length count device addresses, not bytes, which
// matters for families with two bytes per address.
struct RegionSpec {
    uint8_t type;
    uint32_t start, length;
};

// A query reply as the board sends it (without report id).
std::vector<uint8_t> QueryReply(uint8_t family, std::vector<RegionSpec> regions,
                                bool endMark = true) {
    // Region records start at offset 3 and take 9 bytes: the type, then start and length with the
    // low byte first. The second region therefore begins at offset 12. The end mark takes the type
    // position of the next record; after six regions none is written.
    std::vector<uint8_t> r(Comm::kReportSize, 0);
    r[0] = 2;
    r[1] = 58;
    r[2] = family;
    size_t i = 0;
    for (; i < regions.size(); ++i) {
        uint8_t* rec = r.data() + 3 + 9 * i;
        rec[0] = regions[i].type;
        for (int b = 0; b < 4; ++b) {
            rec[1 + b] = static_cast<uint8_t>(regions[i].start >> (8 * b));
            rec[5 + b] = static_cast<uint8_t>(regions[i].length >> (8 * b));
        }
    }
    if (endMark && i < 6) r[3 + 9 * i] = 0xFF;
    return r;
}

class DeviceProfileTest : public BoardTest {
protected:
    void Build(uint8_t family, std::vector<RegionSpec> regions) {
        const auto reply = QueryReply(family, std::move(regions));
        BuildProfile(reply.data(), profile_, extended_, comm_);
        image_ = BlankImage(profile_.regions);
    }
    // Imports into image_ as it stands, so bytes of an earlier import remain until Build() blanks
    // it again.
    HexImporter::Result Import(const std::string& text) {
        return importer_.ImportHexFile(Write("fw.hex", text), image_, profile_);
    }
    DeviceProfile profile_;
    ExtendedQueryInfo extended_;
    RegionList image_;
    HexImporter importer_;
};

TEST_F(DeviceProfileTest, TheQueryReplyGivesFamilyCountsAndRegions) {
    // Family 2 has two bytes per program address, so 0x100 addresses need a buffer of 0x200 bytes,
    // while the EEPROM's 0x10 addresses need only 0x10.
    Build(2, {{1, 0x800, 0x100}, {2, 0x7FF000, 0x10}, {3, 0xF80000, 0x10000000}});
    EXPECT_EQ(profile_.bytesPerPacket, 58u);
    EXPECT_EQ(profile_.programBytesPerWord, 4u);
    EXPECT_EQ(profile_.programBytesPerAddress, 2u);
    EXPECT_EQ(profile_.configBytesPerAddress, 2u);
    ASSERT_EQ(profile_.regions.size(), 3u);
    EXPECT_TRUE(profile_.HasEeprom());
    EXPECT_TRUE(profile_.HasConfig());
    EXPECT_EQ(profile_.regions[0].end, 0x900u);
    EXPECT_EQ(profile_.regions[0].buffer.size(), 0x200u);
    EXPECT_EQ(profile_.regions[1].buffer.size(), 0x10u);
    // A length beyond the largest region is cut to it.
    EXPECT_EQ(profile_.regions[2].end, 0xF80000u + 0x0FFFFFFFu);
    // The cut region still spans almost 2^28 addresses, and the profile and the image have a
    // buffer for it each. Both are released before the next Build().
    image_.clear();
    profile_.regions.clear();

    // Family 1 keeps the configuration counts of the earlier query; an end mark first
    // gives no regions at all.
    Build(1, {});
    EXPECT_TRUE(profile_.regions.empty());
    EXPECT_FALSE(profile_.HasEeprom());
    EXPECT_EQ(profile_.programBytesPerAddress, 1u);
    EXPECT_EQ(profile_.configBytesPerAddress, 2u);
}

TEST_F(DeviceProfileTest, HexAddressesMapThroughTheBytesPerAddress) {
    Build(2, {{1, 0x800, 0x1000}, {2, 0x7FF000, 0x10}});
    // Hex addresses count bytes: 0x2001 / 2 is device address 0x1000 with remainder 1, so the
    // position is 0x800 * 2 + 1 = 0x1001. Hex address 0x3000 gives 0x1800, the region's exclusive
    // end, and is out of range. EEPROM addresses are not divided.
    const MappedAddress m = MapHexAddress(0x2001, image_, profile_);
    ASSERT_TRUE(m.inRange);
    EXPECT_EQ(m.type, ProgramMemory);
    EXPECT_EQ(m.deviceAddress, 0x1000u);
    EXPECT_EQ(m.position, (0x1000u - 0x800u) * 2 + 1);
    EXPECT_EQ(m.region, &image_[0]);
    EXPECT_FALSE(MapHexAddress(0x3000, image_, profile_).inRange);
    EXPECT_EQ(MapHexAddress(0x7FF003, image_, profile_).position, 3u);
}

TEST_F(DeviceProfileTest, ImportsRecordsAndRefusesEveryMalformedOne) {
    struct Case {
        const char* text;
        HexImporter::Result result;
    };
    // The base record sums to 0x01 + 0x41 = 0x42, and 0x100 - 0x42 gives the checksum 0xBE; BD and
    // BF miss it by one on either side. The records for a missing base, an address out of range
    // and type 3 have correct checksums, so their results come from the content alone.
    const Case cases[] = {
        {":0100000041BE\n:00000001FF\n", HexImporter::Imported},
        {":0100000041BE\r\n:00000001FF\r\n", HexImporter::Imported},
        {":0100000041BE\n", HexImporter::Imported},  // no end record
        {":00000001FF\n", HexImporter::NoAddressInRange},
        {":0100000041BD\n", HexImporter::ErrorInFile},
        {":0100000041BF\n", HexImporter::ErrorInFile},
        {"0100000041BE\n", HexImporter::ErrorInFile},
        {"\n:0100000041BE\n", HexImporter::ErrorInFile},
        {":0100000041\n", HexImporter::ErrorInFile},    // no checksum
        {":0200000041BE\n", HexImporter::ErrorInFile},  // shorter than its count
        {":0100000041BE00\n", HexImporter::ErrorInFile},
        {":01000000G1BE\n", HexImporter::ErrorInFile},
        {":00000004FC\n", HexImporter::ErrorInFile},  // base without its two bytes
        {":0110000042AD\n", HexImporter::NoAddressInRange},
        {":00000001FF\n:0100000041BD\n", HexImporter::NoAddressInRange},  // not read
        {":0100000341BB\n:0100000041BE\n", HexImporter::Imported},     // type 3 skipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new blank image for every case, so that 0x41 at position 0 can only come from this
        // import.
        Build(1, {{1, 0, 0x100}});
        EXPECT_EQ(Import(c.text), c.result);
        if (c.result == HexImporter::Imported) {
            EXPECT_EQ(image_[0].buffer[0], 0x41);
        }
    }
    EXPECT_EQ(importer_.ImportHexFile((folder_ / "missing.hex").string(), image_, profile_),
              HexImporter::CannotOpen);
    EXPECT_NE(ImportMessage(HexImporter::ErrorInFile, "/x/fw.hex").find("Error in hex file."),
              std::string::npos);
    // The message names the file without its folder.
    EXPECT_EQ(ImportMessage(HexImporter::CannotOpen, "/x/fw.hex"),
              "Error: Could not open file fw.hex\n");
}

// A region's end wrapped past 0xFFFFFFFF, a cut length said nothing, and a hex file's line was
// held whole however long: each is bounded where it enters, with a line.
TEST_F(DeviceProfileTest, RegionLengthsAndHexLinesStayWithinTheirBounds) {
    // Ends are exclusive and stop at UINT32_MAX. 0xFFFFFFF0 + 0x7FFFFFFF would wrap to 0x7FFFFFEF
    // in 32 bits; instead the region is cut to 15 addresses. The huge lengths start near the top,
    // which keeps the buffers small.
    struct Region {
        const char* name;
        uint32_t start, length, end;
        bool logged;
    } regions[] = {
            {"0", 0, 0, 0, false},
            {"INT_MAX start", 0x7FFFFFFF, 0x10, 0x8000000F, false},
            {"UINT32_MAX start and length", UINT32_MAX, UINT32_MAX, UINT32_MAX, true},
            {"INT_MAX length near the top", 0xFFFFFFF0, 0x7FFFFFFF, UINT32_MAX, true},
            {"-1 length near the top", 0xFFFFFF00, UINT32_MAX, UINT32_MAX, true},
    };
    for (const Region& r : regions) {
        SCOPED_TRACE(r.name);
        log_.clear();
        Build(1, {{2, r.start, r.length}});
        ASSERT_EQ(profile_.regions.size(), 1u);
        EXPECT_EQ(profile_.regions[0].end, r.end);
        EXPECT_EQ(profile_.regions[0].buffer.size(), size_t(r.end - r.start));
        bool named = false;
        // rfind with position 0 matches only at the start of the line.
        for (const std::string& l : log_) named = named || l.rfind("Device query: region 0", 0) == 0;
        EXPECT_EQ(named, r.logged);
    }

    std::vector<std::string> lines;
    HexImporter importer([&](Comm::Level, const std::string& s) { lines.push_back(s); });
    // The limit counts characters without the line end: the record has 13, and spaces fill it up
    // to 1024 or 1025. Spaces after the checksum are accepted, whereas further digits are an
    // error. The largest record, 255 data bytes, is 521 characters long and stays well below the
    // limit.
    struct Hex {
        const char* name;
        std::string text;
        HexImporter::Result result;
        bool logged;
    } files[] = {
            {"empty", "", HexImporter::NoAddressInRange, false},
            {"a 1 MB line", std::string(1 << 20, ':'), HexImporter::ErrorInFile, true},
            {"1024 characters", ":0100000041BE" + std::string(1024 - 13, ' ') + "\n", HexImporter::Imported, false},
            {"1025 characters", ":0100000041BE" + std::string(1025 - 13, ' ') + "\n", HexImporter::ErrorInFile, true},
            {"255 data bytes", ":FF000000" + std::string(510, '0') + "01\n", HexImporter::Imported, false},
    };
    for (const Hex& h : files) {
        SCOPED_TRACE(h.name);
        lines.clear();
        Build(1, {{1, 0, 0x100}});
        EXPECT_EQ(importer.ImportHexFile(Write("bound.hex", h.text), image_, profile_), h.result);
        EXPECT_EQ(!lines.empty() && lines.back().find("bound.hex: a line of more than 1024") != std::string::npos,
                  h.logged);
    }
}

TEST_F(DeviceProfileTest, ExtendedAddressesReachTheConfigurationRegion) {
    Build(1, {{1, 0x1000, 0x100}, {3, 0x300000, 14}});
    // The type 4 record sets the upper 16 bits to 0x0030, so offset 0 of the data record is
    // address 0x300000, the first configuration byte.
    EXPECT_EQ(Import(":020000040030CA\n:0200000012AC40\n:00000001FF\n"), HexImporter::Imported);
    EXPECT_TRUE(importer_.ConfigDataSeen());
    EXPECT_EQ(image_[1].buffer[0], 0x12);
    EXPECT_EQ(image_[1].buffer[1], 0xAC);
    // A segment base (type 2) counts in units of 16.
    Build(1, {{1, 0x1000, 0x100}, {3, 0x300000, 14}});
    // Base 0x0100 * 16 = 0x1000 plus offset 0x0010 is 0x1010, position 0x10 of program memory. The
    // importer is the one used before, so the configuration flag has to start anew with this
    // import.
    EXPECT_EQ(Import(":020000020100FB\n:01001000559A\n"), HexImporter::Imported);
    EXPECT_FALSE(importer_.ConfigDataSeen());
    EXPECT_EQ(image_[0].buffer[0x10], 0x55);
}

}  // namespace
}  // namespace joskar::test
