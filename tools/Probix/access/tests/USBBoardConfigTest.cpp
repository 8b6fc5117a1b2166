// The USB board's EEPROM records, written to the simulated board through the USB kit.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/RuntimeFolder.h"
#include "Base/testsupport/ScratchFolder.h"
#include "platform/usb/WdUsb.h"
#include "simulators/usbboard/UsbBoardSim.h"
#include "tools/Probix/access/USBBoardConfig.h"

namespace usbboardconfigtest {

// Set by the driver's callbacks and polled by the test, hence atomic: the callbacks may come on
// another thread. They are plain functions with no test object to write to, so the handle is a
// global.
std::atomic<WDU_DEVICE_HANDLE> g_device{nullptr};

bool OnAttach(WDU_DEVICE_HANDLE device, WDU_DEVICE*, void*) {
    g_device = device;
    return true;
}

bool OnDetach(WDU_DEVICE_HANDLE, void*) {
    g_device = nullptr;
    return true;
}

TEST(USBBoardConfigTest, RecordsAndPresets) {
    // The identity number stands twice, in bytes 1 and 3, and the last four bytes are 0xCC.
    EXPECT_EQ(USB::IdentityRecord(17), (USB::Record{0x55, 17, 0xAA, 17, 0xCC, 0xCC, 0xCC, 0xCC}));
    // "0.2mm TDI" shows 260 and writes byte 4 with pitch code 8.
    EXPECT_EQ(USB::BoardPresets[8].shown, 260);
    // Byte 1 is the preset's index, and byte 3 gets what is left of the shown value in eight bits:
    // 260 - 256 = 4. A shown value of 0 is the exception and becomes 255.
    EXPECT_EQ(USB::ConfigurationRecord(8, 260, 6, 0x41),
              (USB::Record{0xAA, 8, 0x55, 4, 0xAA, 6, 0x55, 0x41}));
    EXPECT_EQ(USB::ConfigurationRecord(1, 0, 2, 0)[3], 255);
    EXPECT_EQ(USB::ConfigurationRecord(-1, 0, 2, 0)[1], 1);  // none selected: "0.4mm"
    EXPECT_EQ(USB::PresetFor(33), 4);
    EXPECT_EQ(USB::PresetFor(260), 8);
    EXPECT_EQ(USB::PresetFor(100), USB::BoardCustom);
    EXPECT_FALSE(USB::HasOptions(0x0300));  // firmware 0x0300: the option boxes stay off
    EXPECT_TRUE(USB::HasOptions(0x0301));
    EXPECT_TRUE(USB::HasOptions(0x03FF));
    EXPECT_FALSE(USB::HasOptions(0x0400));
}

TEST(USBBoardConfigTest, WrittenRecordsReadBackAndAFailedWriteRestoresTheOldOnes) {
    // The served board lives in a runtime folder of this test's own.
    testsupport::ScratchFolder runtime("probix-usbboard");
    const char* was = std::getenv("TESSARO_RUNTIME_DIR");
    // Copied, because the setenv below may overwrite or move the text that the pointer leads to.
    const std::string previous = was ? was : "";
    // Must be set before the board is made and the driver opened, since both have to meet in this
    // folder.
    setenv("TESSARO_RUNTIME_DIR", runtime.Path().c_str(), 1);
    sim::UsbBoardSim board({1, 2, 128, 0, 3});
    ASSERT_TRUE(board.Plug());
    WDU_DRIVER_HANDLE driver = nullptr;
    WDU_MATCH_TABLE match;
    match.vendorId = 0x0547;
    match.productId = 0x1002;
    WDU_EVENT_TABLE events;
    events.attach = OnAttach;
    events.detach = OnDetach;
    ASSERT_EQ(WDU_Init(&driver, &match, 1, &events, "", 1), 0u);
    ASSERT_TRUE(testsupport::Eventually([] { return g_device != nullptr; }, "the board's attach",
                                        std::chrono::seconds(10), std::chrono::milliseconds(5)));

    // WriteConfiguration is handed the old records and puts them back when a write fails, so they
    // are read before anything is changed.
    USB::Record oldIdentity{}, oldConfiguration{};
    ASSERT_EQ(USB::ReadRecord(g_device, USB::IdentityAddress, oldIdentity), 0u);
    ASSERT_EQ(USB::ReadRecord(g_device, USB::ConfigurationAddress, oldConfiguration), 0u);
    const USB::Record identity = USB::IdentityRecord(33);
    const USB::Record configuration = USB::ConfigurationRecord(3, 0, 2, USB::OptionBlackClamp);
    std::string failure;
    ASSERT_TRUE(USB::WriteConfiguration(g_device, identity, configuration, oldIdentity,
                                        oldConfiguration, failure));
    std::vector<uint8_t> eeprom = board.Eeprom();
    EXPECT_TRUE(std::equal(identity.begin(), identity.end(), eeprom.begin()));
    // A record is 8 bytes long, and the configuration starts at byte 16 of the memory, the address
    // named in the failure text below.
    EXPECT_TRUE(std::equal(configuration.begin(), configuration.end(), eeprom.begin() + 16));

    // The configuration record's write fails after the identity went in: the board gets
    // back the records it had, not half a new configuration.
    board.FailEepromWrite(USB::ConfigurationAddress);
    EXPECT_FALSE(USB::WriteConfiguration(g_device, USB::IdentityRecord(65),
                                         USB::ConfigurationRecord(2, 0, 4, 0), identity,
                                         configuration, failure));
    // With a start of 0, rfind finds the text only at the very beginning, so whatever follows it
    // in the message does not matter.
    EXPECT_EQ(failure.rfind("EEPROMWrite(16) FAILED", 0), 0u) << failure;
    eeprom = board.Eeprom();
    EXPECT_TRUE(std::equal(identity.begin(), identity.end(), eeprom.begin()));
    EXPECT_TRUE(std::equal(configuration.begin(), configuration.end(), eeprom.begin() + 16));
    WDU_Uninit(driver);
    // The environment belongs to the whole process, so later tests need the former folder back.
    if (was) {
        setenv("TESSARO_RUNTIME_DIR", previous.c_str(), 1);
    } else {
        testsupport::RestoreRuntimeFolder();
    }
}

}  // namespace usbboardconfigtest
