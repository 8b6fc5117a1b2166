// The record read and write functions, called directly (they have no ordinal).
#include <cstring>
#include <memory>

#include "DK01/CompTables.h"
#include "DK01/tests/LoadedLibrary.h"

namespace dk01test {
namespace {

using testsupport::ReadBytes;
using testsupport::WriteBytes;

std::wstring W(const std::filesystem::path& p) { return p.wstring(); }

// The tables come from the peer's files, not from this library's own writer, so a layout mistake
// shared by reading and writing cannot cancel out. The picked entries sit in different arrays and
// often at their last index, where a shifted offset would show.
TEST(CompTables, PeerWrittenTablesReadAsLaidOut) {
    auto line = std::make_unique<dk01::MatLineTable>();
    auto stab = std::make_unique<dk01::MatStabTable>();
    auto cat = std::make_unique<dk01::CatLineTable>();
    auto dual = std::make_unique<dk01::DualCompTable>();
    auto single = std::make_unique<dk01::SingleCompTable>();
    const auto bin = PeerFiles() / "install" / "bin";
    ASSERT_EQ(dk01::ReadMatLineTable(*line, W(bin / "MatLine.lut").c_str()), 0);
    EXPECT_EQ(line->channels, 6u);
    EXPECT_EQ(line->loTarget[2], 60000);
    EXPECT_EQ(line->hiTarget[4], 20000);
    EXPECT_EQ(line->unused[127], 127);  // unused bytes kept as they stand

    ASSERT_EQ(dk01::ReadMatStabTable(*stab, W(bin / "MatStab.lut").c_str()), 0);
    EXPECT_EQ(stab->loSlope[255], 1.0 + 255 / 1024.0);
    EXPECT_EQ(stab->hiSlope[0], 2.0);
    EXPECT_EQ(stab->loOffset[1], 101.0);
    EXPECT_EQ(stab->hiOffset[255], 455.0);

    ASSERT_EQ(dk01::ReadCatLineTable(*cat, W(bin / "CatLine.lut").c_str()), 0);
    EXPECT_EQ(cat->channels, 6u);
    // Powers of two are exact in a double, so equality can be tested without a tolerance.
    EXPECT_EQ(cat->a3, std::ldexp(1.0, -40));
    EXPECT_EQ(cat->a0, 3.0);
    EXPECT_EQ(cat->target[3], 40000);

    ASSERT_EQ(dk01::ReadDualCompTable(*dual, W(PeerFiles() / "KB04.lut").c_str()), 0);
    EXPECT_EQ(dual->hiFactor[3], -1.5);
    EXPECT_EQ(dual->loOffset[10], 12.0);
    EXPECT_EQ(dual->hiSlope[10], 13.0);
    ASSERT_EQ(dk01::ReadSingleCompTable(*single, W(PeerFiles() / "KB03.lut").c_str()), 0);
    EXPECT_EQ(single->channels, 1280u);
    EXPECT_EQ(single->factor[8], 2.0);
    EXPECT_EQ(single->geo[65535], 65535 * 1e-9);
    EXPECT_EQ(plat::FieldToWide(single->lineTable, dk01::kNameUnits),
              (PeerFiles() / "install").wstring() + L"\\bin\\CatLine.lut");
}

// Result 1 stands for a path that is null, empty or missing, 2 for a wrong size or a folder, and 5
// for a file of the right size with another magic. The first two leave the record alone; the last
// has already overwritten it.
TEST(CompTables, ReadRefusalsAndWhatTheyLeaveInTheRecord) {
    TempFolder dir;
    const std::string good = ReadBytes(PeerFiles() / "install" / "bin" / "MatLine.lut");
    // One byte less and one byte more show that the size must match exactly.
    WriteBytes(dir / "short.lut", good.substr(0, good.size() - 1));
    WriteBytes(dir / "long.lut", good + "x");
    auto line = std::make_unique<dk01::MatLineTable>();
    // A fill pattern instead of zeros also reveals a write of zero bytes. The record is shared by
    // the cases, so a stray write stays visible in later ones.
    std::memset(line.get(), 0x5A, sizeof *line);
    const auto untouched = [&] {
        const auto* b = reinterpret_cast<const unsigned char*>(line.get());
        return std::all_of(b, b + sizeof *line, [](unsigned char c) { return c == 0x5A; });
    };
    struct Case {
        std::wstring path;
        int result;
    } cases[] = {
            {W(dir / "short.lut"), 2},   {W(dir / "long.lut"), 2}, {L"", 1},
            {W(dir / "missing.lut"), 1}, {W(dir.path()), 2},  // a folder is no table
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dk01::ReadMatLineTable(*line, c.path.c_str()), c.result)
                << testsupport::U8(c.path);
        EXPECT_TRUE(untouched());
    }
    EXPECT_EQ(dk01::ReadMatLineTable(*line, nullptr), 1);

    // A stabilisation table (same size) given as a line table: its bytes, result 5.
    const std::wstring stab = W(PeerFiles() / "install" / "bin" / "MatStab.lut");
    // The size cannot tell these two tables apart, so the refusal rests on the magic, which is
    // compared after the bytes are in the record. A caller must not go on using the old contents
    // after result 5.
    EXPECT_EQ(dk01::ReadMatLineTable(*line, stab.c_str()), 5);
    EXPECT_EQ(std::memcmp(line.get(), ReadBytes(stab).data(), sizeof *line), 0);
}

TEST(CompTables, WritesWholeRecordsWithTheirMagic) {
    TempFolder dir;
    auto dual = std::make_unique<dk01::DualCompTable>();
    auto single = std::make_unique<dk01::SingleCompTable>();
    // The magic is zero in both records, so the letters found in the files must come from the
    // write functions.
    std::memset(dual.get(), 0, sizeof *dual);
    std::memset(single.get(), 0, sizeof *single);
    dual->channels = 3;  // entries beyond the count are written as held
    dual->hiFactor[2047] = 9.5;
    single->geo[65535] = -2.25;
    const std::wstring d = W(dir / "d.lut"), s = W(dir / "s.lut");
    ASSERT_EQ(dk01::WriteDualCompTable(*dual, d.c_str()), 0);
    ASSERT_EQ(dk01::WriteSingleCompTable(*single, s.c_str()), 0);
    const std::string db = ReadBytes(dir / "d.lut"), sb = ReadBytes(dir / "s.lut");
    // The sizes pin the stored layout; a change in padding or in an array length would make
    // existing files unreadable.
    ASSERT_EQ(db.size(), 41992u);
    ASSERT_EQ(sb.size(), 541704u);
    EXPECT_EQ(db.substr(0, 4), "KB04");
    EXPECT_EQ(sb.substr(0, 4), "KB03");
    double v;
    // The second array starts at 16392 = 8 + 2048 * 8, so its entry 2047 lies at byte 32768. It is
    // written although the channel count is 3.
    std::memcpy(&v, db.data() + 16392 + 2047 * 8, 8);
    EXPECT_EQ(v, 9.5);
    std::memcpy(&v, sb.data() + 16392 + 65535 * 8, 8);
    EXPECT_EQ(v, -2.25);

    EXPECT_EQ(dk01::WriteDualCompTable(*dual, L""), 1);
    EXPECT_EQ(dk01::WriteDualCompTable(*dual, W(dir.path()).c_str()), 1);  // cannot be created
    // This device can be opened but refuses data, which separates a failed write (4) from a file
    // that cannot be created (1).
    EXPECT_EQ(dk01::WriteSingleCompTable(*single, L"/dev/full"), 4);       // the write fails
}

}  // namespace
}  // namespace dk01test
