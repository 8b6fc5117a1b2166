// The line-scan SDK with its plug-ins, mapped by name, against the simulated GigE interface box
// on a loopback address of the process's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/ScratchFolder.h"
#include "detectors/lumx/tests/LumxBoxFixture.h"
#include "platform/module/Module.h"
#include "simulators/gigebox/GigeBoxSim.h"

namespace {

using namespace lumxtest;


TEST_F(LumxTest, TransportParametersAndTheSerialPassThrough) {
    ASSERT_TRUE(box_.Start());
    Load();
    for (int port : {0, 70000}) EXPECT_EQ(lumx_set_ii(h_, LUMX_Pa_ImageDataPort, 0, 0, port), 1);
    EXPECT_EQ(Count("vorn-gige 4 Image port is out of range."), 2);
    EXPECT_EQ(lumx_set_i(h_, LUMX_Pa_ThreadPriority, 2), 0);
    EXPECT_TRUE(Logged("vorn-gige 64 Acquisition thread priority set to 2"));
    EXPECT_EQ(lumx_set_i(h_, LUMX_Pa_ImageDataSocketRcvBuf, 65536), 0);
    EXPECT_TRUE(Logged("Image data socket receive buffer size set to 65536"));
    EXPECT_EQ(lumx_get_i(h_, LUMX_Pa_ImageDataPort, nullptr), 1);  // set only
    ASSERT_EQ(lumx_set_i(h_, LUMX_Px_CommsDebugging, 1), 0);
    ASSERT_EQ(lumx_configure(h_), 0);
    EXPECT_EQ(box_.DataPort(), port_);  // the refused ports left it alone
    EXPECT_TRUE(Logged("vorn-gige 128 Image data socket receive buffer size is "));
    EXPECT_TRUE(Logged("lumx 128 SEND port=1 ret=0 len=6: 'c0 03 00 03 0e 08 '"));

    uint8_t buffer[600] = {};
    box_.SetReadValue(0x42, 0x0201);
    const uint8_t request[2] = {0xD1, 0x42};
    ASSERT_EQ(lumx_send(h_, request, 2, 1), 0);
    int length = 8;
    EXPECT_EQ(lumx_recv(h_, buffer, &length, 1), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 2);
    EXPECT_TRUE(Logged("lumx 128 RECV port=1 ret=0 len=2: '01 02 '"));
    box_.SetSerialReply({5, 6, 7, 8, 9});
    length = 2;
    EXPECT_EQ(lumx_recv(h_, buffer, &length, 1), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(buffer[1], 6);
    length = 513;
    EXPECT_EQ(lumx_recv(h_, buffer, &length, 1), 1);
    EXPECT_TRUE(Logged("Serial receive buffer too large."));
    EXPECT_EQ(lumx_send(h_, request, 2, 2), 1);
    EXPECT_TRUE(Logged("vorn-gige 16 Unimplemented port 2"));
    std::vector<uint8_t> big(512, 0);
    EXPECT_EQ(lumx_send(h_, big.data(), 512, 1), 1);
    EXPECT_TRUE(Logged("Control command too large. Did not send."));
    // A reply that is no serial data is refused, not copied.
    box_.SetWrongSerialReply(true);
    length = 8;
    EXPECT_EQ(lumx_recv(h_, buffer, &length, 1), 1);
    EXPECT_TRUE(Logged("vorn-gige 4 Unexpected reply."));
    EXPECT_EQ(lumx_close(h_), 0);
    EXPECT_EQ(lumx_send(h_, request, 2, 1), 1);
    EXPECT_TRUE(Logged("Could not send as hardware is not open!"));
}

TEST_F(LumxTest, V3SettingsTravelAsTheirCommandBytes) {
    ASSERT_TRUE(box_.Start());
    Load();
    EXPECT_EQ(lumx_set_ii(h_, LUMX_Pd_IntegrationTime, 0, 0, 0), 1);
    EXPECT_TRUE(Logged("vorn-v3-det 4 AB Integration time of 0 us is out of range."));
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
    EXPECT_EQ(value, 1554);  // header mode 4: 258 bytes a module and 6 a line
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
    EXPECT_EQ(commands[2], "write 5 " + std::to_string(port_));
    // A write goes out at once and leaves the table alone.
    EXPECT_EQ(lumx_write_ii(h_, LUMX_Pd_ASICConfig, 0, 0, 51), 0);
    EXPECT_EQ(Serial().back(), "C0 51 00 33");
    EXPECT_EQ(lumx_get_ii(h_, LUMX_Pd_ASICConfig, 1, 1, &value), 0);
    EXPECT_EQ(value, 119);
    EXPECT_EQ(lumx_set_ii(h_, LUMX_Pd_ASICConfig, 8, 1, 5), 12);
    EXPECT_EQ(lumx_get_ii(h_, LUMX_Pd_ASICConfig, 1, 49, &value), 12);
    // Header mode 1: 256 bytes a module; the extra bytes stay.
    EXPECT_EQ(lumx_set_ii(h_, LUMX_Pd_HeaderMode, 0, 0, 1), 0);
    EXPECT_EQ(lumx_configure(h_), 0);
    EXPECT_EQ(lumx_get_ii(h_, LUMX_Px_LineWidth, 0, 0, &value), 0);
    EXPECT_EQ(value, 256 * 6 + 6);

    // The legacy ASIC form shifts the value out bit by bit, indices ignored.
    EXPECT_EQ(lumx_set_i(h_, LUMX_Pd_ASICLegacyConfig, 1), 0);
    const size_t before = Serial().size();
    EXPECT_EQ(lumx_write_ii(h_, LUMX_Pd_ASICConfig, 3, 9, 0x80), 0);
    const auto legacy = Serial();
    ASSERT_EQ(legacy.size() - before, 25u);
    EXPECT_EQ(legacy[before], "C0 0A");
    EXPECT_EQ(legacy[before + 1], "C0 15 00");  // bit 7 is 1: sent inverted
    EXPECT_EQ(legacy[before + 2], "C0 06");
    EXPECT_EQ(legacy[before + 3], "C0 0A");
    EXPECT_EQ(legacy[before + 4], "C0 15 01");
    // Without SendASICConfig and AutoSendAdvSettings the setup is short; SaveEEPROM last.
    EXPECT_EQ(lumx_set_i(h_, LUMX_Pd_SendASICConfig, 0), 0);
    EXPECT_EQ(lumx_set_i(h_, LUMX_Pd_AutoSendAdvSettings, 0), 0);
    EXPECT_EQ(lumx_set_i(h_, LUMX_Pd_SaveEEPROM, 1), 0);
    const size_t setupStart = Serial().size();
    EXPECT_EQ(lumx_configure(h_), 0);
    const auto shortSetup = Serial();
    // stop 2, six basics, the five advanced ones set since start (DH/SP readout were not), save
    EXPECT_EQ(shortSetup.size() - setupStart, 2u + 6u + 1u + 1u);
    EXPECT_EQ(shortSetup.back(), "C0 0D");
}

TEST_F(LumxTest, ReadsAskTheDetectorAndTheSetupIsReadBack) {
    ASSERT_TRUE(box_.Start());
    Load();
    ASSERT_EQ(lumx_set_i(h_, LUMX_Pd_IntegrationTime, 1234), 0);
    ASSERT_EQ(lumx_configure(h_), 0);
    int value = 0;
    EXPECT_EQ(lumx_read_i(h_, LUMX_Pd_IntegrationTimeAB, &value), 0);
    EXPECT_EQ(value, 1234);
    EXPECT_EQ(Serial().back(), "D1 03");  // address 1 for index 0
    EXPECT_EQ(lumx_read_ii(h_, LUMX_Pd_NumberOfDHModules, 3, 0, &value), 0);
    EXPECT_EQ(Serial().back(), "D3 0B");
    box_.SetReadValue(14, 0x21);
    EXPECT_EQ(lumx_read_i(h_, LUMX_Pd_SPFirmwareVersion, &value), 0);
    EXPECT_EQ(value, 0x21);
    box_.SetReadValue(84, 6500);  // 65.00 - 39.66 = 25.34 °C
    EXPECT_EQ(lumx_read_i(h_, LUMX_Pd_SPBoardTemperature, &value), 0);
    EXPECT_EQ(value, 253);
    box_.SetReadValue(85, 1500);  // -1.5955e-5 * 1500^2 + 0.0367 * 1500 - 2.0468 = 17.10 %
    EXPECT_EQ(lumx_read_i(h_, LUMX_Pd_SPBoardHumidity, &value), 0);
    EXPECT_EQ(value, 171);
    EXPECT_EQ(lumx_get_i(h_, LUMX_Pd_SPBoardHumidity, &value), 1);  // read only

    // The detector's own setup replaces the cache.
    box_.SetReadValue(3, 2000);
    box_.SetReadValue(5, 1);
    EXPECT_EQ(lumx_configurefromdetector(h_), 0);
    EXPECT_TRUE(Logged("lumx 128 Reading detector."));
    EXPECT_EQ(lumx_get_i(h_, LUMX_Px_LineTime, &value), 0);
    EXPECT_EQ(value, 4000);  // 2000 µs, one subsample step
}

TEST_F(LumxTest, TheNineThousandModelSendsNoneOfItsMissingSettings) {
    ASSERT_TRUE(box_.Start());
    Load(kBox, "vorn-v3-9000-det");
    ASSERT_EQ(lumx_configure(h_), 0);
    const auto serial = Serial();
    for (const char* missing : {"C0 04 ", "C0 12 ", "C0 18 "})
        for (const auto& s : serial) EXPECT_NE(s.rfind(missing, 0), 0u) << s;
    EXPECT_EQ(serial.size(), 2u + 5u + 5u + 1u);  // stop, basics, advanced, one ASIC entry
}

TEST_F(LumxTest, LinesArriveInBlocksLostPacketsCostTheirLine) {
    ASSERT_TRUE(box_.Start());
    box_.SetFiller(Numbered);
    Load();
    ASSERT_EQ(lumx_set_ii(h_, LUMX_Px_LineWidth, 0, 0, 3000), 0);  // three packets a line
    ASSERT_EQ(lumx_set_ii(h_, LUMX_Px_MinimumOutstanding, 0, 0, 5), 0);
    ASSERT_EQ(lumx_configure(h_), 0);
    ASSERT_EQ(lumx_start(h_, 4), 0);
    EXPECT_TRUE(Logged("Min outstd 10 lines"));  // 5 lines raised to 10: 20 lines, 5 blocks
    EXPECT_TRUE(box_.Running());
    EXPECT_EQ(box_.LineBytes(), 3000);
    EXPECT_EQ(Serial().back(), "C0 53 00");  // detector start: run, hold off

    ASSERT_TRUE(box_.SendLines(8));
    ExpectBlock({0, 1, 2, 3}, 1500);
    ExpectBlock({4, 5, 6, 7}, 1500);
    box_.DropPacket(9, 1);
    ASSERT_TRUE(box_.SendLines(5));
    ExpectBlock({8, 10, 11, 12}, 1500);
    EXPECT_EQ(Count("Packets lost on line id"), 1);
    // A box silent in the middle of a line: the part line is never handed out.
    box_.DropPacket(16, 2);
    ASSERT_TRUE(box_.SendLines(4));  // 13, 14, 15 whole, 16 without its last packet
    void* block = reinterpret_cast<void*>(1);
    EXPECT_EQ(lumx_getblock(h_, &block, 200), 1);
    EXPECT_EQ(block, nullptr);
    // The time-outs are all the caller sees; the log says once where the box stopped.
    const std::string silent = "Device " + kBoxText + " went silent in line id " +
                               std::to_string((0x7FF0 + 16) & 0xFFFF) + " after 2 of 3 packets.";
    EXPECT_TRUE(testsupport::Eventually([&] { return Logged(silent); }, silent,
                                        std::chrono::seconds(10)));
    EXPECT_EQ(lumx_getblock(h_, &block, 600), 1);  // longer than the silence that is told
    EXPECT_EQ(Count("went silent in line id"), 1);
    // The next line's first packet tells the receiver, which waits for the one after.
    ASSERT_TRUE(box_.SendLines(2));
    ExpectBlock({13, 14, 15, 18}, 1500);
    EXPECT_EQ(Count("Packets lost on line id"), 2);
    // A packet short of its share of the line costs the line as a lost one would.
    box_.ShortenPacket(20, 1, 100);
    ASSERT_TRUE(box_.SendLines(5));
    ExpectBlock({19, 21, 22, 23}, 1500);
    EXPECT_EQ(Count("Packets lost on line id"), 3);
    EXPECT_EQ(lumx_stop(h_), 0);
    EXPECT_FALSE(box_.Running());
    EXPECT_EQ(lumx_getblock(h_, &block, 60000), 1);  // at once after a stop
}

// The caller serialises the calls on one handle (the main program holds a lock around each);
// four threads taking turns so, one of them taking blocks while the receiver fills them, each
// get their own answers, and every block holds consecutive whole lines.
TEST_F(LumxTest, FourThreadsTakingTurnsOnOneHandleWhileLinesArrive) {
    ASSERT_TRUE(box_.Start());
    box_.SetFiller(Numbered);
    Load();
    ASSERT_EQ(lumx_set_ii(h_, LUMX_Px_LineWidth, 0, 0, 3000), 0);
    ASSERT_EQ(lumx_set_ii(h_, LUMX_Px_MinimumOutstanding, 0, 0, 5), 0);
    ASSERT_EQ(lumx_configure(h_), 0);
    ASSERT_EQ(lumx_start(h_, 4), 0);
    const size_t sentBefore = Serial().size();
    box_.SetStreaming(1000);
    std::mutex caller;
    std::atomic<int> wrong{0}, blocks{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        int last = -1;  // a loaded machine may lose lines, never mix them
        for (int i = 0; i < 2000 && blocks < 10; ++i) {
            {
                std::lock_guard<std::mutex> hold(caller);
                void* block = nullptr;
                if (lumx_getblock(h_, &block, 0) == 0) {
                    const auto* lines = static_cast<const uint16_t*>(block);
                    for (int k = 0; k < 4; ++k) {
                        const uint16_t* line = lines + k * 1500;
                        const int number = line[0] / 7;
                        if (line[0] % 7 != 0 || number <= last ||
                            line[1499] != static_cast<uint16_t>(number * 7 + 1499))
                            ++wrong;
                        last = number;
                    }
                    ++blocks;
                    lumx_releaseblock(h_);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 30; ++i) {
                std::lock_guard<std::mutex> hold(caller);
                int width = 0;
                if (lumx_get_ii(h_, LUMX_Px_LineWidth, 0, 0, &width) != 0 || width != 3000) ++wrong;
                if (lumx_set_ii(h_, LUMX_Px_MinimumOutstanding, 0, 0, 5 + t) != 0) ++wrong;
                const uint8_t request[2] = {0xD1, static_cast<uint8_t>(0x40 + t)};
                if (lumx_send(h_, request, 2, 1) != 0) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(blocks, 10);
    EXPECT_EQ(Serial().size(), sentBefore + 90);
    box_.SetStreaming(0);
    EXPECT_EQ(lumx_stop(h_), 0);
}

// 10 lines a block and 15 outstanding: a ring of 30 lines in 3 blocks. A consumer that holds
// every block stops the receiver; nothing it holds changes.
TEST_F(LumxTest, ARingOfWholeBlocksAndHeldBlocksStayUntouched) {
    ASSERT_TRUE(box_.Start());
    box_.SetFiller(Numbered);
    Load();
    ASSERT_EQ(lumx_set_i(h_, LUMX_Px_MinimumOutstanding, 15), 0);  // 1000 µs lines
    ASSERT_EQ(lumx_start(h_, 10), 0);
    EXPECT_TRUE(
            Logged("Setup: Usersize=2580 chunksize=258 pkts/chunk=1 depth=3 pkts=30 size=7740"));
    ASSERT_TRUE(box_.SendLines(30));
    void* blocks[3] = {};
    for (int b = 0; b < 3; ++b) {
        ASSERT_EQ(lumx_getblock(h_, &blocks[b], 5000), 0);
        EXPECT_EQ(static_cast<uint16_t*>(blocks[b])[0], static_cast<uint16_t>(b * 10 * 7));
    }
    std::vector<std::vector<uint8_t>> held;
    for (void* b : blocks)
        held.emplace_back(static_cast<uint8_t*>(b), static_cast<uint8_t*>(b) + 2580);
    ASSERT_TRUE(box_.SendLines(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int b = 0; b < 3; ++b)
        EXPECT_TRUE(std::equal(held[b].begin(), held[b].end(), static_cast<uint8_t*>(blocks[b])))
                << b;
    void* none = nullptr;
    EXPECT_EQ(lumx_getblock(h_, &none, 50), 1);
    EXPECT_EQ(lumx_releaseblock(h_), 0);
    ASSERT_TRUE(box_.SendLines(10));
    void* next = nullptr;
    ASSERT_EQ(lumx_getblock(h_, &next, 5000), 0);
    EXPECT_EQ(next, blocks[0]);  // ring order
    EXPECT_EQ(lumx_stop(h_), 0);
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

// Stale datagrams go before a start; a stranger's never become lines.
TEST_F(LumxTest, StaleAndStrangeDatagramsNeverBecomeLines) {
    ASSERT_TRUE(box_.Start());
    box_.SetFiller(Numbered);
    Load();
    ASSERT_EQ(lumx_configure(h_), 0);
    SendFrom(kBox, port_, 3);
    ASSERT_EQ(lumx_start(h_, 2), 0);
    EXPECT_TRUE(Logged("vorn-gige 128 Flushed 3 packets."));
    SendFrom("127.0.0.9", port_, 5);
    ASSERT_TRUE(box_.SendLines(2));
    ExpectBlock({0, 1}, 129);
    EXPECT_EQ(Count("vorn-gige 16 Ignoring image data from 127.0.0.9, which is not the device."),
              1);
    EXPECT_EQ(lumx_stop(h_), 0);
}

// The box's factory address and the guard of its identity write are settings: a handle that
// names no address reaches the box at the set one, and the write carries the set guard.
TEST_F(LumxTest, TheFactoryAddressAndTheGuardAreSettings) {
    ASSERT_TRUE(box_.Start());
    setenv("VORN_GIGE_FACTORY_ADDRESS", kBox, 1);
    setenv("VORN_GIGE_GUARD", "0102030405A6", 1);
    ASSERT_EQ(lumx_set_s(h_, LUMX_Px_AcquisitionIface, "vorn-gige"), 0);
    unsetenv("VORN_GIGE_FACTORY_ADDRESS");
    ASSERT_EQ(lumx_set_i(h_, LUMX_Pa_ImageDataPort, port_), 0);
    ASSERT_EQ(lumx_set_s(h_, LUMX_Px_DetectorType, "vorn-v3-det"), 0);
    EXPECT_EQ(lumx_configure(h_), 0);
    EXPECT_TRUE(Logged(std::string("vorn-gige 128 Opening ") + kBox + " ..."));
    plat::HMODULE library = plat::LoadLibrary(L"vorn-gige.DLL");
    auto program = reinterpret_cast<int (*)(const char*, const char*, const char*)>(
            plat::GetProcAddress(library, "VORNGIGE_ProgramIP"));
    ASSERT_NE(program, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(program(kBox, "C0A80A0B0C0D", "00112233"), 0);
    testing::internal::GetCapturedStdout();
    unsetenv("VORN_GIGE_GUARD");
    plat::FreeLibrary(library);
    EXPECT_EQ(box_.Commands().back(), "write 6 00 11 22 33 C0 A8 0A 0B 0C 0D 01 02 03 04 05 A6");
}

// A detector that reports a line time of 0: the least ring depth, no division by it.
TEST_F(LumxTest, ALineTimeOfZeroGivesTheLeastRingDepth) {
    ASSERT_TRUE(box_.Start());
    Load(kBox, "lumx-test-noread");
    ASSERT_EQ(lumx_start(h_, 4), 0);
    EXPECT_TRUE(Logged("Line width: 100 bytes. Line time 0 us, Min outstd 10 lines"));
    EXPECT_EQ(lumx_stop(h_), 0);
}

TEST_F(LumxTest, ABoxThatFailsOrIsSilentGivesAClearError) {
    ASSERT_TRUE(box_.Start());
    Load("0.0.0.0");
    EXPECT_EQ(lumx_configure(h_), 1);
    EXPECT_TRUE(Logged("Could not set IP address of device to 0.0.0.0"));
    Realloc();
    Load();
    EXPECT_EQ(lumx_start(h_, 0), 1);  // no lines a block: no ring
    box_.SetErrorStatus(9);
    Realloc();
    Load();
    EXPECT_EQ(lumx_configure(h_), 1);
    EXPECT_TRUE(Logged("Error 9 returned from device."));
    EXPECT_TRUE(Logged("Failed to communicate with device."));
    box_.SetErrorStatus(0);
    box_.SetSilent(true);
    EXPECT_EQ(lumx_configure(h_), 1);
    EXPECT_TRUE(Logged(std::string("Timeout whilst waiting for reply from ") + kBox));
    EXPECT_TRUE(Logged("lumx 4 Could not open acquisition device."));
    box_.SetSilent(false);
    EXPECT_EQ(lumx_configure(h_), 0);
    EXPECT_EQ(lumx_start(h_, 4), 0);
    EXPECT_EQ(lumx_stop(h_), 0);
}

// The box's service functions, called as a service tool would: from the plug-in by name.
class GigeServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = plat::LoadLibrary(L"vorn-gige.DLL");
        ASSERT_NE(library_, nullptr) << plat::ModuleErrorText();
        query_ = reinterpret_cast<Query>(plat::GetProcAddress(library_, "VORNGIGE_QueryIP"));
        program_ = reinterpret_cast<Program>(plat::GetProcAddress(library_, "VORNGIGE_ProgramIP"));
        ASSERT_NE(query_, nullptr);
        ASSERT_NE(program_, nullptr);
    }
    void TearDown() override {
        if (library_) plat::FreeLibrary(library_);
    }
    using Query = int (*)(const char*, unsigned char*, unsigned short*, unsigned short*);
    using Program = int (*)(const char*, const char*, const char*);
    plat::HMODULE library_ = nullptr;
    Query query_ = nullptr;
    Program program_ = nullptr;
};

TEST_F(GigeServiceTest, QueryAndProgramTalkToTheBoxAtAPace) {
    sim::GigeBoxSim box(kBox);
    ASSERT_TRUE(box.Start());
    box.SetRegister(15, {0x37, 0x99});
    box.SetRegister(14, {0x12});
    box.SetRegister(6, {1, 2, 3});
    unsigned char mac[6] = {9, 9, 9, 9, 9, 9};
    unsigned short reg15 = 0, reg14 = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(query_(kBox, mac, &reg15, &reg14), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Capturing Mac\nCaptured!\n");
    EXPECT_EQ(reg15, 0x37);
    EXPECT_EQ(reg14, 0x12);
    EXPECT_EQ(std::vector<unsigned char>(mac, mac + 6),
              std::vector<unsigned char>(6, 0));  // no ARP entry
    EXPECT_EQ(box.Commands(), (std::vector<std::string>{"probe", "hello", "read 15", "read 14"}));

    testing::internal::CaptureStdout();
    EXPECT_EQ(program_(kBox, "C0A80A0B0C0D", "00112233"), 0);
    testing::internal::GetCapturedStdout();
    const auto commands = box.Commands();
    ASSERT_EQ(commands.size(), 8u);
    EXPECT_EQ(commands[4], "probe");
    EXPECT_EQ(commands[5], "hello");
    EXPECT_EQ(commands[6], "read 6");
    // The third text's bytes first, then the second's, then the firmware's guard.
    EXPECT_EQ(commands[7], "write 6 00 11 22 33 C0 A8 0A 0B 0C 0D 5A A5 3C C3 96 69");
    // Each call paces its own requests.
    const auto times = box.RequestTimes();
    for (size_t i = 1; i < times.size(); ++i) {
        if (i != 4) { EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(100)) << i; }
    }
    // A refused write is reported.
    box.SetErrorStatus(3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(program_(kBox, "C0A80A0B0C0D", "00112233"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Capturing Mac\nAttempts = 1\nCapturing Mac\n"
              "Attempts = 2\nCapturing Mac\nAttempts = 3\nCapturing Mac\nAttempts = 4\n"
              "Capturing Mac\nAttempts = 5\n");
}

TEST_F(GigeServiceTest, NobodyAtTheAddressOrAWrongIdentity) {
    // An address beside this process's own box address: no test's box is there.
    const std::string nobody = "127.9" + lumxtest::BoxAddress().substr(5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(query_(nobody.c_str(), nullptr, nullptr, nullptr), 1);
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "Capturing Mac\nAttempts = 1\nCapturing Mac\nAttempts = 2\nCapturing Mac\n"
                    "Attempts = 3\nCapturing Mac\nAttempts = 4\nCapturing Mac\nAttempts = 5\n");
    sim::GigeBoxSim box(kBox);
    ASSERT_TRUE(box.Start());
    testing::internal::CaptureStdout();
    EXPECT_EQ(program_(kBox, "C0A80A0B0C", "00112233"), 1);  // 9 bytes
    EXPECT_EQ(program_(kBox, "C0A80A0B0C0D", "0011223X"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(box.Commands().empty());
}

// Runs a script of the box simulator's folder with python3; its standard output.
std::string Python(const std::string& script, const std::string& arguments) {
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    if (!root) return "no TESSARO_SOURCE_DIR";
    testsupport::ScratchFolder folder("gigebox-python");
    const std::string output = (folder / "out.txt").string();
    const std::string command = std::string("/usr/bin/python3 ") + root + "/simulators/gigebox/" +
                                script + " " + arguments + " > " + output;
    if (std::system(command.c_str()) != 0) return "failed: " + command;
    std::ifstream in(output);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A service tool's client written in Python from the same procedure: the box sees the same
// requests, byte for byte, from both, and both read the same registers.
TEST_F(GigeServiceTest, TheRequestsAreThoseOfAnIndependentClient) {
    const std::string address = kBox;
    std::string python;
    std::vector<std::string> theirs;
    {
        sim::GigeBoxSim box(kBox);
        ASSERT_TRUE(box.Start());
        box.SetRegister(15, {0x37});
        box.SetRegister(14, {0x12});
        python = Python("gigebox_service_client.py", "query " + address) +
                 Python("gigebox_service_client.py",
                        "program " + address + " C0A80A0B0C0D 00112233 5AA53CC39669");
        theirs = box.Requests();
    }
    EXPECT_NE(python.find("query 0 reg15=55 reg14=18\n"), std::string::npos) << python;
    EXPECT_NE(python.find("program 0\n"), std::string::npos) << python;
    // What the client says it sent is what reached the box.
    std::vector<std::string> sent;
    std::string printed;
    size_t at = 0;
    while (at < python.size()) {
        const size_t end = python.find('\n', at);
        const std::string line = python.substr(at, end - at);
        if (line.rfind("request ", 0) == 0)
            sent.push_back(line.substr(8));
        else if (line.rfind("query ", 0) != 0 && line.rfind("program ", 0) != 0)
            printed += line + "\n";
        at = end == std::string::npos ? python.size() : end + 1;
    }
    EXPECT_EQ(sent, theirs);
    ASSERT_EQ(theirs.size(), 8u);
    EXPECT_EQ(theirs[2], "02 0F");

    sim::GigeBoxSim box(kBox);
    ASSERT_TRUE(box.Start());
    box.SetRegister(15, {0x37});
    box.SetRegister(14, {0x12});
    unsigned short reg15 = 0, reg14 = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(query_(kBox, nullptr, &reg15, &reg14), 0);
    EXPECT_EQ(program_(kBox, "C0A80A0B0C0D", "00112233"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), printed);
    EXPECT_EQ(reg15, 0x37);
    EXPECT_EQ(reg14, 0x12);
    EXPECT_EQ(box.Requests(), theirs);
}

// The box simulator's commands and data packets, read by a Python host written from the
// box's description; then its service requests.
TEST(GigeBoxWireTest, APythonHostSetsTheBoxUpAndReadsItsLines) {
    sim::GigeBoxSim box(kBox);
    ASSERT_TRUE(box.Start());
    box.SetFiller(Numbered);
    box.SetStreaming(1000);
    box.SetRegister(15, {0x37});
    box.SetRegister(14, {0x12});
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
    EXPECT_NE(text.find("service ok"), std::string::npos) << text;
    EXPECT_EQ(box.Settings()[0x03], 1000);
    EXPECT_FALSE(box.Running());
    EXPECT_EQ(box.LineBytes(), 3000);
    EXPECT_EQ(box.Register(6).size(), 16u);
}

}  // namespace
