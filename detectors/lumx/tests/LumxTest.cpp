// The narrow line-scan SDK against the simulated GigE interface box on 127.0.0.8.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "detectors/lumx/Lumx.h"
#include "simulators/gigebox/GigeBoxSim.h"

namespace {

constexpr const char* kBox = "127.0.0.8";
constexpr int kImagePort = 47561;

class LumxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(lumx_allocx(4, &h_), 0);
        ASSERT_EQ(lumx_addloghandler(h_, &LumxTest::Collect, this), 0);
    }
    void TearDown() override {
        if (h_) { EXPECT_EQ(lumx_free(h_), 0); }
        box_.Stop();
    }
    static int Collect(const char* module, unsigned level, const char* message, void* user) {
        auto* self = static_cast<LumxTest*>(user);
        std::lock_guard<std::mutex> guard(self->logLock_);
        self->log_.push_back(std::string(module) + " " + std::to_string(level) + " " + message);
        return 0;
    }
    bool Logged(const std::string& text) {
        std::lock_guard<std::mutex> guard(logLock_);
        return std::any_of(log_.begin(), log_.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    int Count(const std::string& text) {
        std::lock_guard<std::mutex> guard(logLock_);
        return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }
    // Both modules, pointed at the simulated box.
    void Load(const char* address = kBox) {
        ASSERT_EQ(lumx_set_s(h_, LUMX_Px_AcquisitionIface, "vorn-gige"), 0);
        ASSERT_EQ(lumx_set_s(h_, LUMX_Pa_DeviceAddress, address), 0);
        ASSERT_EQ(lumx_set_ii(h_, LUMX_Pa_ImageDataPort, 0, 0, kImagePort), 0);
        ASSERT_EQ(lumx_set_s(h_, LUMX_Px_DetectorType, "vorn-v3-det"), 0);
    }
    std::vector<std::string> Serial() {
        std::vector<std::string> out;
        for (const auto& c : box_.Commands())
            if (c.rfind("serial ", 0) == 0) out.push_back(c.substr(7));
        return out;
    }

    LUMX_HANDLE h_ = nullptr;
    sim::GigeBoxSim box_{kBox};
    std::mutex logLock_;
    std::vector<std::string> log_;
};

TEST_F(LumxTest, ParameterRegistryRefusesWithItsCodes) {
    int value = -1;
    EXPECT_EQ(lumx_get_ii(h_, LUMX_Px_MinimumOutstanding, 0, 0, &value), 1);
    EXPECT_TRUE(Logged("Operation not supported on 'MinimumOutstanding'"));
    EXPECT_EQ(lumx_set_ii(h_, LUMX_Px_AcquisitionIface, 0, 0, 1), 1);
    EXPECT_TRUE(Logged("Incorrect data type"));
    EXPECT_EQ(lumx_set_s(h_, 0x10000099, "x"), 7);
    EXPECT_EQ(lumx_get_ii(h_, LUMX_Px_LineWidth, 0, 0, &value), 6);
    EXPECT_TRUE(Logged("Can't get acquisition information until detector module is loaded."));
    // Module parameters exist only once their module is loaded; unknown modules give 6.
    EXPECT_EQ(lumx_set_ii(h_, LUMX_Pa_ImageDataPort, 0, 0, 5556), 7);
    EXPECT_EQ(lumx_set_s(h_, LUMX_Px_AcquisitionIface, "vorn-usb"), 6);
    EXPECT_EQ(lumx_set_s(h_, LUMX_Px_DetectorType, "vorn-v2-det"), 6);
    EXPECT_EQ(lumx_configure(h_), 6);
    EXPECT_EQ(lumx_start(h_, 4), 6);
    Load();
    EXPECT_EQ(lumx_set_s(h_, LUMX_Px_AcquisitionIface, "vorn-gige"), 0);
    EXPECT_TRUE(Logged("Ignoring setting of grabber interface because it is already set!"));
    for (int port : {0, 70000}) EXPECT_EQ(lumx_set_ii(h_, LUMX_Pa_ImageDataPort, 0, 0, port), 1);
    EXPECT_EQ(Count("Image port is out of range."), 2);
    // The detector's line: 258 bytes per module; an override wins.
    EXPECT_EQ(lumx_get_ii(h_, LUMX_Px_LineWidth, 0, 0, &value), 0);
    EXPECT_EQ(value, 258);
    EXPECT_EQ(lumx_set_ii(h_, LUMX_Px_LineWidth, 0, 0, 516), 0);
    EXPECT_EQ(lumx_get_ii(h_, LUMX_Px_LineWidth, 0, 0, &value), 0);
    EXPECT_EQ(value, 516);
    EXPECT_EQ(lumx_set_ii(h_, LUMX_Pd_ASICConfig, 8, 1, 5), 12);
    EXPECT_EQ(lumx_free(reinterpret_cast<LUMX_HANDLE>(&value)), 5);
}

TEST_F(LumxTest, V3SettingsTravelAsTheirCommandBytes) {
    ASSERT_TRUE(box_.Start());
    Load();
    EXPECT_EQ(lumx_set_ii(h_, LUMX_Pd_IntegrationTime, 0, 0, 0), 1);
    EXPECT_TRUE(Logged("AB Integration time of 0 us is out of range."));
    EXPECT_EQ(lumx_set_ii(h_, LUMX_Pd_SubSamples, 0, 0, 256), 1);
    EXPECT_EQ(lumx_set_ii(h_, LUMX_Pd_SubSamples, 0, 0, 3), 0);
    EXPECT_TRUE(Logged("Subsamples value 3 incorrect."));
    EXPECT_EQ(lumx_set_ii(h_, LUMX_Pd_IntegrationTimeCD, 0, 0, 1500), 0);
    EXPECT_EQ(lumx_set_ii(h_, LUMX_Pd_SubSamples, 0, 0, 2), 0);
    int value = 0;
    EXPECT_EQ(lumx_get_ii(h_, LUMX_Px_LineTime, 0, 0, &value), 0);
    EXPECT_EQ(value, 6000);  // max(1000, 1500) << 2
    EXPECT_EQ(lumx_set_ii(h_, LUMX_Pd_IntegrationTime, 0, 0, 1000), 0);
    EXPECT_EQ(lumx_set_ii(h_, LUMX_Pd_SubSamples, 0, 0, 0), 0);
    EXPECT_EQ(lumx_set_ii(h_, LUMX_Pd_NumberOfDHModules, 0, 0, 3), 0);
    EXPECT_EQ(lumx_set_ii(h_, LUMX_Pd_NumberOfSPModules, 0, 0, 2), 0);
    EXPECT_EQ(lumx_set_ii(h_, LUMX_Pd_HeaderMode, 0, 0, 4), 0);
    EXPECT_EQ(lumx_configure(h_), 0);
    EXPECT_EQ(lumx_get_ii(h_, LUMX_Px_LineWidth, 0, 0, &value), 0);
    EXPECT_EQ(value, 258 * 6 + 6);  // header mode 4 adds 6 bytes a line
    const std::vector<std::string> expected = {"C0 01",
                                               "C0 53 01",  // stop, hold
                                               "C0 03 00 03 0E 08",
                                               "C0 08 00 03 0E 08",  // 1000 µs, AB and CD
                                               "C0 05 00",
                                               "C0 0B 03",
                                               "C0 02 02",
                                               "C0 04 02",  // subsamples, DH, SP, bus
                                               "C0 0C 00",
                                               "C0 10 00",
                                               "C0 11 04",
                                               "C0 12 00",
                                               "C0 13 00",
                                               "C0 14 00",
                                               "C0 18 01",
                                               "C1 51 01 77",
                                               "C1 51 02 77",
                                               "C1 51 03 77",
                                               "C2 51 01 77",
                                               "C2 51 02 77",
                                               "C2 51 03 77"};
    EXPECT_EQ(Serial(), expected);
    const auto commands = box_.Commands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0], "probe");
    EXPECT_EQ(commands[1], "write 2 0");
    EXPECT_EQ(commands[2], "write 5 " + std::to_string(kImagePort));
    // A write goes out at once and leaves the table alone; the gain's nibbles twice.
    EXPECT_EQ(lumx_write_ii(h_, LUMX_Pd_ASICConfig, 0, 0, 51), 0);
    EXPECT_EQ(Serial().back(), "C0 51 00 33");
    EXPECT_EQ(lumx_get_ii(h_, LUMX_Pd_ASICConfig, 1, 1, &value), 0);
    EXPECT_EQ(value, 119);
}

TEST_F(LumxTest, LinesArriveInBlocksLostPacketsCostTheirLine) {
    ASSERT_TRUE(box_.Start());
    box_.SetFiller([](uint32_t number, uint16_t* words, size_t count) {
        for (size_t i = 0; i < count; ++i) words[i] = static_cast<uint16_t>(number * 7 + i);
    });
    Load();
    ASSERT_EQ(lumx_set_ii(h_, LUMX_Px_LineWidth, 0, 0, 3000), 0);  // three packets a line
    ASSERT_EQ(lumx_set_ii(h_, LUMX_Px_MinimumOutstanding, 0, 0, 6), 0);
    ASSERT_EQ(lumx_configure(h_), 0);
    ASSERT_EQ(lumx_start(h_, 4), 0);
    EXPECT_TRUE(Logged("Min outstd 10 lines"));  // 6 lines raised to 10: 20 lines, 5 blocks
    EXPECT_TRUE(box_.Running());
    EXPECT_EQ(box_.LineBytes(), 3000);
    EXPECT_EQ(Serial().back(), "C0 53 00");  // detector start: run, hold off

    auto check = [&](std::vector<uint32_t> numbers) {
        void* block = nullptr;
        ASSERT_EQ(lumx_getblock(h_, &block, 5000), 0);
        ASSERT_NE(block, nullptr);
        for (size_t k = 0; k < numbers.size(); ++k) {
            const auto* line = static_cast<const uint16_t*>(block) + k * 1500;
            for (size_t i : {size_t{0}, size_t{731}, size_t{732}, size_t{1499}})
                ASSERT_EQ(line[i], static_cast<uint16_t>(numbers[k] * 7 + i)) << k << " " << i;
        }
        EXPECT_EQ(lumx_releaseblock(h_), 0);
    };
    ASSERT_TRUE(box_.SendLines(8));
    check({0, 1, 2, 3});
    check({4, 5, 6, 7});
    box_.DropPacket(9, 1);
    ASSERT_TRUE(box_.SendLines(5));
    check({8, 10, 11, 12});
    EXPECT_EQ(Count("Packets lost on line id"), 1);
    void* block = reinterpret_cast<void*>(1);
    EXPECT_EQ(lumx_getblock(h_, &block, 100), 1);  // nothing more in time
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(lumx_stop(h_), 0);
    EXPECT_FALSE(box_.Running());
    EXPECT_EQ(lumx_getblock(h_, &block, 60000), 1);  // at once after a stop
}

// A last packet longer than its line must not reach the next line: with the ring full, that
// line belongs to a block the consumer holds.
TEST_F(LumxTest, AnOverlongLastPacketLeavesHeldBlocksAlone) {
    ASSERT_TRUE(box_.Start());
    box_.SetFiller([](uint32_t number, uint16_t* words, size_t count) {
        for (size_t i = 0; i < count; ++i) words[i] = static_cast<uint16_t>(number + i);
    });
    box_.SetPaddedLastPacket(true);
    Load();
    ASSERT_EQ(lumx_set_ii(h_, LUMX_Px_LineWidth, 0, 0, 1548), 0);  // 1464 + 84 bytes
    ASSERT_EQ(lumx_set_ii(h_, LUMX_Px_MinimumOutstanding, 0, 0, 6), 0);
    ASSERT_EQ(lumx_start(h_, 4), 0);  // 20 lines in 5 blocks
    ASSERT_TRUE(box_.SendLines(20));
    void* blocks[5] = {};
    ASSERT_EQ(lumx_getblock(h_, &blocks[0], 5000), 0);
    ASSERT_EQ(lumx_releaseblock(h_), 0);
    for (int b = 1; b < 5; ++b) ASSERT_EQ(lumx_getblock(h_, &blocks[b], 5000), 0);
    const std::vector<uint8_t> held(static_cast<uint8_t*>(blocks[1]),
                                    static_cast<uint8_t*>(blocks[1]) + 4 * 1548);
    ASSERT_TRUE(box_.SendLines(4));  // into the released block, just before the held one
    void* next = nullptr;
    ASSERT_EQ(lumx_getblock(h_, &next, 5000), 0);
    EXPECT_EQ(next, blocks[0]);
    EXPECT_EQ(static_cast<uint16_t*>(next)[0], 20);
    EXPECT_TRUE(std::equal(held.begin(), held.end(), static_cast<uint8_t*>(blocks[1])));
    EXPECT_EQ(lumx_stop(h_), 0);
}

TEST_F(LumxTest, ABoxThatFailsOrIsSilentGivesAClearError) {
    ASSERT_TRUE(box_.Start());
    {
        Load("0.0.0.0");
        EXPECT_EQ(lumx_configure(h_), 1);
        EXPECT_TRUE(Logged("Could not set IP address of device to 0.0.0.0"));
    }
    lumx_free(h_);
    ASSERT_EQ(lumx_allocx(4, &h_), 0);
    ASSERT_EQ(lumx_addloghandler(h_, &LumxTest::Collect, this), 0);
    Load();
    box_.SetErrorStatus(9);
    EXPECT_EQ(lumx_configure(h_), 1);
    EXPECT_TRUE(Logged("Error 9 returned from device."));
    EXPECT_TRUE(Logged("Failed to communicate with device."));
    box_.SetErrorStatus(0);
    box_.SetSilent(true);
    EXPECT_EQ(lumx_configure(h_), 1);
    EXPECT_TRUE(Logged("Timeout whilst waiting for reply from 127.0.0.8"));
    box_.SetSilent(false);
    EXPECT_EQ(lumx_configure(h_), 0);
    EXPECT_EQ(lumx_start(h_, 4), 0);
    EXPECT_EQ(lumx_stop(h_), 0);
}

}  // namespace

namespace {

// The box simulator's commands and data packets, read by a Python host written from the
// box's description.
TEST(GigeBoxWireTest, APythonHostSetsTheBoxUpAndReadsItsLines) {
    sim::GigeBoxSim box(kBox);
    ASSERT_TRUE(box.Start());
    box.SetFiller([](uint32_t number, uint16_t* words, size_t count) {
        for (size_t i = 0; i < count; ++i) words[i] = static_cast<uint16_t>(number * 7 + i);
    });
    box.SetStreaming(1000);
    testsupport::ScratchFolder folder("gigebox-wire");
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::string output = (folder / "check.txt").string();
    const std::string command = std::string("/usr/bin/python3 ") + root +
                                "/simulators/gigebox/gigebox_wire_check.py " + kBox + " 3000 5 > " +
                                output;
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("BAD"), std::string::npos) << text;
    EXPECT_NE(text.find("line "), std::string::npos) << text;
    EXPECT_EQ(box.Settings()[0x03], 1000);
    EXPECT_FALSE(box.Running());
    EXPECT_EQ(box.LineBytes(), 3000);
}

}  // namespace
