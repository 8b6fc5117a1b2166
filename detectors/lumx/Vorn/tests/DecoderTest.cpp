// The detector classes' geometry and decoders, on an SDK handle with the modules mapped (no
// hardware is opened).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "detectors/lumx/Lumx.h"
#include "detectors/lumx/Vorn/Detector.h"
#include "simulators/gigebox/GigeBoxSim.h"

namespace {

using sim::GigeBoxSim;
using vorn::Detector;
using vorn::DetectorClass;

// Make opens an SDK handle and builds a detector on it, Decode lays out a raw block and runs that
// detector over it, and Out and TailUntouched inspect the result. Decode takes the line width from
// h_, so it must be called with the detector that Make returned last.
class DecoderTest : public ::testing::Test {
protected:
    // Runs after the test body, so the detectors held there are destroyed before the handles they
    // were created on.
    void TearDown() override {
        for (LUMX_HANDLE h : handles_) lumx_free(h);
    }
    // The settings go onto the handle before ReadGeometry runs, since the detector works out its
    // layout from the handle.
    std::unique_ptr<Detector> Make(const char* module, std::vector<std::pair<uint32_t, int>> set) {
        EXPECT_EQ(lumx_allocx(4, &h_), 0);
        handles_.push_back(h_);
        EXPECT_EQ(lumx_set_s(h_, LUMX_Px_AcquisitionIface, "vorn-gige"), 0);
        EXPECT_EQ(lumx_set_s(h_, LUMX_Px_DetectorType, module), 0);
        for (auto [id, value] : set) EXPECT_EQ(lumx_set_i(h_, id, value), 0) << std::hex << id;
        DetectorClass c;
        EXPECT_TRUE(Detector::ClassOf(module, &c));
        auto d = Detector::Create(c, h_);
        d->ReadGeometry();
        return d;
    }
    // A block of 10 lines as the box lays them out, and the decoded lines.
    bool Decode(const Detector& d, GigeBoxSim::Family family, int sp, int dh,
                void (*damage)(std::vector<uint8_t>&) = nullptr) {
        // The stride is the SDK's line width and not the detector's RawLineBytes, so a test can
        // set a width that disagrees with the layout.
        int stride = 0;
        lumx_get_i(h_, LUMX_Px_LineWidth, &stride);
        raw_.assign(static_cast<size_t>(stride) * 10, 0);
        for (uint32_t l = 0; l < 10; ++l)
            GigeBoxSim::FamilyFiller(family, sp, dh)(
                    l, reinterpret_cast<uint16_t*>(raw_.data() + l * stride),
                    static_cast<size_t>(stride) / 2);
        if (damage) damage(raw_);
        // One spare line past the end shows that nothing is written beyond the lines.
        out_.assign(static_cast<size_t>(d.LineBytes()) * 11, 0xEE);
        // One output pointer per line, each LineBytes after the one before.
        uint8_t* outs[10];
        for (int i = 0; i < 10; ++i) outs[i] = out_.data() + static_cast<size_t>(i) * d.LineBytes();
        return d.Decode(raw_.data(), outs);
    }
    // Copies 2 or 4 bytes into a zeroed 32-bit value; on a little-endian machine a 16-bit diode
    // then reads as its plain value.
    uint32_t Out(const Detector& d, int line, int diode) const {
        const uint8_t* p = out_.data() + static_cast<size_t>(line) * d.LineBytes() +
                           static_cast<size_t>(diode) * d.BytesPerDiode();
        uint32_t v = 0;
        std::memcpy(&v, p, static_cast<size_t>(d.BytesPerDiode()));
        return v;
    }
    bool TailUntouched(const Detector& d) const {
        for (size_t i = static_cast<size_t>(d.LineBytes()) * 10; i < out_.size(); ++i)
            if (out_[i] != 0xEE) return false;
        return true;
    }

    // Make overwrites this, while handles_ keeps each handle for TearDown.
    LUMX_HANDLE h_ = nullptr;  // the latest
    std::vector<LUMX_HANDLE> handles_;
    std::vector<uint8_t> raw_, out_;
};

TEST_F(DecoderTest, SixteenBitLinesAreCheckedModuleByModule) {
    auto d = Make("vorn-v3-det", {{LUMX_Pd_NumberOfSPModules, 2}, {LUMX_Pd_NumberOfDHModules, 3}});
    int header = -1;
    EXPECT_EQ(lumx_get_i(h_, LUMX_Pd_HeaderMode, &header), 0);
    EXPECT_EQ(header, 0);  // the class asks for a header on every module
    // 2 SP × 3 DH gives 6 modules of 258 bytes, a 2-byte header and 128 diodes of 2 bytes: 6 × 258
    // = 1548. Without the headers, 768 diodes leave 1536 bytes.
    EXPECT_EQ(d->RawLineBytes(), 1548);
    EXPECT_EQ(d->DiodesPerLine(), 768);
    EXPECT_EQ(d->LineBytes(), 1536);
    ASSERT_TRUE(Decode(*d, GigeBoxSim::Family::V3, 2, 3));
    // Diodes 127 and 128 lie on either side of the border between modules 0 and 1, where a second
    // header has to be skipped.
    for (int line : {0, 9})
        for (int diode : {0, 127, 128, 767})
            EXPECT_EQ(Out(*d, line, diode), GigeBoxSim::FamilyDiode(GigeBoxSim::Family::V3, line, diode));
    EXPECT_TRUE(TailUntouched(*d));
    // Module 1 of line 3 is SP 1, DH 2: 0x0201 little-endian passes, 0x0102 fails.
    EXPECT_TRUE(Decode(*d, GigeBoxSim::Family::V3, 2, 3, [](std::vector<uint8_t>& r) {
        // 3 × 1548 skips three lines and 258 skips module 0, which leads to the two header bytes
        // of module 1.
        r[3 * 1548 + 258] = 0x01;
        r[3 * 1548 + 259] = 0x02;
    }));
    EXPECT_FALSE(Decode(*d, GigeBoxSim::Family::V3, 2, 3, [](std::vector<uint8_t>& r) {
        r[3 * 1548 + 258] = 0x02;
        r[3 * 1548 + 259] = 0x01;
    }));

    auto v0 = Make("vorn-v0-det", {{0x40000008, 2}});
    EXPECT_EQ(v0->DiodesPerLine(), 256);
    EXPECT_TRUE(Decode(*v0, GigeBoxSim::Family::V0, 1, 2));
    EXPECT_FALSE(Decode(*v0, GigeBoxSim::Family::V0, 1, 2,
                        [](std::vector<uint8_t>& r) { r[5 * 516 + 258] = 0x06; }));
    // V2-30 modules' headers are not looked at.
    auto v230 = Make("vorn-v2-30-det", {{0x4000000e, 2}, {LUMX_Pd_NumberOfDHModules, 2}});
    // The two settings of 2 multiply to 4 modules.
    EXPECT_EQ(v230->Modules(), 4);
    EXPECT_TRUE(Decode(*v230, GigeBoxSim::Family::V0, 1, 4));
}

TEST_F(DecoderTest, ChannelQuartersAndEnergyBands) {
    auto d = Make("vorn-v2-det", {{LUMX_Px_ModuleType, 1}, {LUMX_Pd_NumberOfDHModules, 2}});
    EXPECT_EQ(d->Bands(), 2);
    // DiodesPerModule covers both bands, so each band has half of the module's 128.
    EXPECT_EQ(d->DiodesPerModule() / d->Bands(), 64);
    // Channels A and C of each module, in channel order; nothing past the line.
    auto two = Make("vorn-v2-det", {{LUMX_Px_ActiveChannels, 5}, {LUMX_Pd_NumberOfDHModules, 2}});
    // The mask 5 is binary 101, which selects the first and third channels of 32 diodes each.
    EXPECT_EQ(two->DiodesPerModule(), 64);
    ASSERT_TRUE(Decode(*two, GigeBoxSim::Family::V3, 1, 2));
    using F = GigeBoxSim::Family;
    // The box still numbers 128 diodes per module. Output diodes 32 to 63 of a module come from
    // its raw diodes 64 to 95; in module 1, for example, output 96 is raw diode 192.
    for (int m = 0; m < 2; ++m) {
        EXPECT_EQ(Out(*two, 4, m * 64 + 0), GigeBoxSim::FamilyDiode(F::V3, 4, m * 128 + 0));
        EXPECT_EQ(Out(*two, 4, m * 64 + 31), GigeBoxSim::FamilyDiode(F::V3, 4, m * 128 + 31));
        EXPECT_EQ(Out(*two, 4, m * 64 + 32), GigeBoxSim::FamilyDiode(F::V3, 4, m * 128 + 64));
        EXPECT_EQ(Out(*two, 4, m * 64 + 63), GigeBoxSim::FamilyDiode(F::V3, 4, m * 128 + 95));
    }
    EXPECT_TRUE(TailUntouched(*two));
}

TEST_F(DecoderTest, TwentyBitDiodesOfZelmAndQuon) {
    auto z = Make("zelm-03-det", {{0x40000008, 3}});
    EXPECT_EQ(z->BytesPerDiode(), 4);
    EXPECT_EQ(z->DiodesPerLine(), 96);
    // A module takes 100 bytes, a 4-byte header and 32 diodes of 3 bytes, so module 2 starts at
    // byte 200 and its first diode at 204. The bytes F1 23 45 are read high byte first and the top
    // four bits are dropped, which gives 0x12345.
    ASSERT_TRUE(Decode(*z, GigeBoxSim::Family::Zelm, 1, 3, [](std::vector<uint8_t>& r) {
        r[204] = 0xF1;  // line 0, module 2, diode 0
        r[205] = 0x23;
        r[206] = 0x45;
    }));
    EXPECT_EQ(Out(*z, 0, 64), 0x12345u);
    EXPECT_EQ(Out(*z, 7, 95), GigeBoxSim::FamilyDiode(GigeBoxSim::Family::Zelm, 7, 95));
    EXPECT_TRUE(TailUntouched(*z));
    EXPECT_FALSE(Decode(*z, GigeBoxSim::Family::Zelm, 1, 3,
                        [](std::vector<uint8_t>& r) { r[9 * 300 + 202] = 0xAB; }));

    auto q = Make("quon-v1-det", {{LUMX_Pd_NumberOfDHModules, 4}});
    int header = 0, width = 0;
    // Unlike the V3 class above, which leaves 0 in this setting, this class leaves 1.
    EXPECT_EQ(lumx_get_i(h_, LUMX_Pd_HeaderMode, &header), 0);
    EXPECT_EQ(header, 1);
    EXPECT_EQ(lumx_get_i(h_, LUMX_Px_LineWidth, &width), 0);
    EXPECT_EQ(width, 400);
    ASSERT_TRUE(Decode(*q, GigeBoxSim::Family::Quon, 1, 4));
    EXPECT_EQ(Out(*q, 3, 127), GigeBoxSim::FamilyDiode(GigeBoxSim::Family::Quon, 3, 127));
    // With 400 bytes for 4 modules, the fourth module starts at byte 300 and 303 is the last byte
    // of its header.
    EXPECT_FALSE(Decode(*q, GigeBoxSim::Family::Quon, 1, 4,
                        [](std::vector<uint8_t>& r) { r[2 * 400 + 303] = 3; }));  // DH 4 says 3
}

TEST_F(DecoderTest, ALineShorterThanItsLayoutFailsItsBlock) {
    // Two modules need 2 × 258 = 516 bytes, more than the 300 set here. The filler lays out a
    // single module, whose 258 bytes fit into the short line.
    auto d = Make("vorn-v3-det", {{LUMX_Pd_NumberOfDHModules, 2}, {LUMX_Px_LineWidth, 300}});
    EXPECT_FALSE(Decode(*d, GigeBoxSim::Family::V3, 1, 1));
}

}  // namespace
