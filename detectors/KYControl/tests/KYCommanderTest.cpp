// Typed settings: the commands they send and the fields they read, against the simulated
// network detector.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "detectors/KYControl/KYCommander.h"
#include "detectors/KYControl/tests/KYTestRig.h"

namespace {

// Opens a detector over TCP but does not give it to the commander. A test calls PutDetectorObject
// itself, which leaves room to check the commander without one.
class KYCommanderTest : public kytest::NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        StartNet();
        Aim(d_, 2);
        ASSERT_EQ(d_.Open(), 1);
        // Open sends commands of its own; they are dropped so that Last and Count see what the
        // commander sent.
        sim_.Table().ClearCommands();
    }
    void TearDown() override {
        d_.Close();
        NetFixture::TearDown();
    }
    std::string Last() {
        const auto c = sim_.Table().Commands();
        return c.empty() ? "" : c.back();
    }
    int Count(const std::string& command) {
        const auto c = sim_.Table().Commands();
        return static_cast<int>(std::count(c.begin(), c.end(), command));
    }
    CKYDetector d_;
    CKYCommander c_;
};

TEST_F(KYCommanderTest, NothingIsSentBeforeADetectorIsSet) {
    // The starting values are neither 0 nor a likely result, so a getter that clears its output on
    // failure can be told from one that leaves it alone.
    unsigned long v = 9;
    float f = 9;
    char* text = nullptr;
    EXPECT_EQ(c_.GetIsOpened(), 0);
    EXPECT_EQ(c_.PutIntegrationTime(1000), 0);
    EXPECT_EQ(c_.GetIntegrationTime(&v), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(c_.GetGain(1, &f), 0);
    EXPECT_EQ(c_.PutStartPixel(3), 0);
    EXPECT_EQ(c_.PutTestMode(1, 1), 0);
    EXPECT_EQ(c_.GetSerialNumber(&text), 0);
    // These two getters answer from values kept in the commander, so they succeed with no detector
    // set.
    EXPECT_EQ(c_.GetExFrameTriggerDelay(&v), 1);
    EXPECT_EQ(c_.GetTestMode(1, &v), 1);
    EXPECT_TRUE(sim_.Table().Commands().empty());
}

TEST_F(KYCommanderTest, SettersSendTheirValuesInHexadecimal) {
    c_.PutDetectorObject(&d_);
    EXPECT_EQ(c_.GetIsOpened(), 1);
    // The simulated detector refuses what it has no setting for ("[ 2]"): sent all the same.
    struct Case {
        std::function<int()> call;
        std::string command;
        int result;
    };
    // Gains and offsets go out as fixed point with 16 fraction bits: 1.5 * 65536 is 0x18000, 100 *
    // 65536 is 0x640000, and -1 becomes FFFF0000 in two's complement. The calibration value is cut
    // to its low 16 bits, from 12345 to 2345, and a correction gain of 7 is sent as 1. A result of
    // 0 marks a command that the detector refused.
    const std::vector<Case> cases = {
            {[&] { return c_.PutIntegrationTime(1000); }, "[ST,W,3E8]", 1},
            {[&] { return c_.PutGain(2, 1.5f); }, "[SC,W,G,2,18000]", 1},
            {[&] { return c_.PutGain(1, -1.0f); }, "[SC,W,G,1,FFFF0000]", 1},
            {[&] { return c_.PutOffset(1, 100); }, "[SC,W,O,1,640000]", 1},
            {[&] { return c_.PutOverallGain(0.5f); }, "[RG,W,-,100]", 1},
            {[&] { return c_.PutOverallGain(5.0f); }, "[RG,W,-,466]", 1},
            {[&] { return c_.PutCorrectionGain(7); }, "[CS,W,G,1]", 1},
            {[&] { return c_.PutSensitivityLevelLG(2, 0x1F); }, "[SS,W,2,1F]", 1},
            {[&] { return c_.PutModuleGain(1, 2, 3); }, "[SG,W,1,2,3]", 1},
            {[&] { return c_.OnBoardGainCalibration(0x12345); }, "[GC,2345]", 0},
            {[&] { return c_.ResetGain(); }, "[RC,1,0]", 0},
            {[&] { return c_.PutIFTestMode(0); }, "[IT,0]", 0},
            {[&] { return c_.PutExFrameTriggerDelay(0x20); }, "[EF,D,20]", 0},
    };
    for (const auto& [call, command, result] : cases) {
        EXPECT_EQ(call(), result) << command;
        EXPECT_EQ(Last(), command);
    }
    unsigned long v = 0;
    EXPECT_EQ(c_.GetExFrameTriggerDelay(&v), 1);
    // The detector refused this delay above, yet it is read back: the commander keeps the value
    // whatever the reply was.
    EXPECT_EQ(v, 0x20u);
}

TEST_F(KYCommanderTest, ReadsParseTheirFields) {
    c_.PutDetectorObject(&d_);
    float gain = 0;
    sim_.Table().SetSetting("RG", "1CD");
    EXPECT_EQ(c_.GetOverallGain(&gain), 1);
    EXPECT_FLOAT_EQ(gain, 1.8f);
    EXPECT_EQ(Last(), "[RG,R,0]");
    unsigned long v = 0;
    // The offset is the second value of the reply: 0x640000 / 65536 is 100. The gain, read next,
    // is the first: 0x18000 / 65536 is 1.5.
    sim_.Table().SetSetting("SC", "0,640000");
    EXPECT_EQ(c_.GetOffset(1, &v), 1);
    EXPECT_EQ(v, 100u);
    sim_.Table().SetSetting("SC", "18000");
    EXPECT_EQ(c_.GetGain(3, &gain), 1);
    EXPECT_FLOAT_EQ(gain, 1.5f);
    EXPECT_EQ(Last(), "[SC,R,3]");
    // Field 2 missing: 0.
    sim_.Table().SetSetting("SC", "1A2B");
    v = 5;
    EXPECT_EQ(c_.GetOffset(1, &v), 1);
    EXPECT_EQ(v, 0u);
    // Low bytes and the other bound of a read-modify-write pair.
    sim_.Table().SetSetting("OM", "1FF");
    EXPECT_EQ(c_.GetOperationMode(&v), 1);
    EXPECT_EQ(v, 0xFFu);
    // The two pixel bounds share one command. PutStartPixel therefore reads the pair first and
    // sends the end, 7F0, back unchanged with the new start.
    sim_.Table().SetSetting("AC", "10,7F0");
    EXPECT_EQ(c_.PutStartPixel(0x20), 1);
    EXPECT_EQ(Last(), "[AC,W,20,7F0]");
    // A refused read clears the outputs that it should, and leaves the others.
    sim_.Table().Refuse("[ST,R");
    sim_.Table().Refuse("[TD,R");
    v = 77;
    EXPECT_EQ(c_.GetIntegrationTime(&v), 0);
    EXPECT_EQ(v, 0u);
    v = 77;
    EXPECT_EQ(c_.GetSHTriggerDelay(&v), 0);
    // GetIntegrationTime sets its output to 0 on failure, while this getter leaves the 77, so a
    // caller must look at the result before using the value.
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(d_.GetLastErrID(), 17u);
}

TEST_F(KYCommanderTest, TestModesAreCachedByTheirLowByte) {
    c_.PutDetectorObject(&d_);
    // Index 64 is out of range and is refused before a command is built, so the list stays empty.
    EXPECT_EQ(c_.PutTestMode(64, 1), 0);
    EXPECT_TRUE(sim_.Table().Commands().empty());
    // The detector receives the full 107, but the cache keeps the low byte, and GetTestMode gives
    // 7.
    EXPECT_EQ(c_.PutTestMode(3, 0x107), 1);
    EXPECT_EQ(Last(), "[TM,W,3,107]");
    unsigned long v = 0;
    EXPECT_EQ(c_.GetTestMode(3, &v), 1);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(c_.PutDMTestMode(4, 0x2), 0);  // refused, and cached all the same
    EXPECT_EQ(Last(), "[DT,4,2]");
    EXPECT_EQ(c_.GetTestMode(4, &v), 1);
    EXPECT_EQ(v, 2u);
    // Reading an index out of range counts as success and gives 0, unlike writing one.
    EXPECT_EQ(c_.GetTestMode(99, &v), 1);
    EXPECT_EQ(v, 0u);
}

TEST_F(KYCommanderTest, SystemInformationIsReadOnceAndCutToNineteenCharacters) {
    c_.PutDetectorObject(&d_);
    sim_.Table().Refuse("[RI]");
    char* text = nullptr;
    EXPECT_EQ(c_.GetSerialNumber(&text), 0);
    // The failed getter still asked both questions once; the counts below build on these two.
    EXPECT_EQ(Count("[FI]"), 1);
    EXPECT_EQ(Count("[RI]"), 1);
    // A failed read is tried again by the next cached getter.
    sim_.Table().ClearRefusals();
    sim_.Table().SetInfoReply("[ 0,ABCDEFGHIJKLMNOPQRSTUV,5,KYMODULE,2,800,64,1,105,3E8,FFFF,0,1]");
    unsigned long v = 0;
    // This first getter after the failure sends both queries again and fills the cache. The
    // getters after it are served from there, which is why the counts stop at 2.
    EXPECT_EQ(c_.GetModuleType(&v), 1);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(c_.GetSerialNumber(&text), 1);
    // Of the 22 letters in the reply the first 19 are kept, up to S.
    EXPECT_STREQ(text, "ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(c_.GetModuleTypeName(&text), 1);
    EXPECT_STREQ(text, "KYMODULE");
    float size = 0;
    EXPECT_EQ(c_.GetPixelSize(&size), 1);
    EXPECT_FLOAT_EQ(size, 1.0f);
    EXPECT_EQ(c_.GetPixelNumber(&v), 1);
    // The fields are hexadecimal, so the "800" of the reply is 2048 pixels.
    EXPECT_EQ(v, 0x800u);
    EXPECT_EQ(c_.GetMCUVersion(&v), 1);
    EXPECT_EQ(v, 0x105u);
    EXPECT_EQ(c_.GetMaxIntTime(&v), 1);
    EXPECT_EQ(v, 0xFFFFu);
    EXPECT_EQ(c_.GetFEMode(&v), 1);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(c_.GetFPGAVersion(&v), 1);  // "[FI]" was refused: nothing known, no failure
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(Count("[FI]"), 2);
    EXPECT_EQ(Count("[RI]"), 2);
    // Another detector does not make the commander ask again.
    c_.PutDetectorObject(&d_);
    EXPECT_EQ(c_.GetSerialNumber(&text), 1);
    EXPECT_EQ(Count("[RI]"), 2);
}

}  // namespace
