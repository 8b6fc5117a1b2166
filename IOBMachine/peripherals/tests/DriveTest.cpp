#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "IOBMachine/peripherals/FrequencyDriveDevice.h"
#include "simulators/modbus/ModbusRig.h"

namespace {

struct Model {
    const char* name;
    bool wj200;
};

// A drive device on COM6 talking to the simulated drive of the same model.
class DriveTest : public ::testing::TestWithParam<Model> {
protected:
    void SetUp() override {
        ASSERT_TRUE(pair.Start(folder.Path().string()));
        pair.MapPort(6);
        ASSERT_TRUE(drive.Start(GetParam().name, pair, folder.Path().string()));
        if (GetParam().wj200)
            device = std::make_unique<HitachiWJ200>();
        else
            device = std::make_unique<MoellerDF51>();
        device->SetPort(6);
        device->SetSlaveAddress(1);
        uint16_t status = 0xFFFF;
        ASSERT_TRUE(device->Connect(&status));
        EXPECT_EQ(status, 0);
        drive.ClearRequests();
    }
    size_t Count(const std::string& request) const {
        const auto r = drive.Requests();
        return static_cast<size_t>(std::count(r.begin(), r.end(), request));
    }

    testsupport::ScratchFolder folder{"drive"};
    sim::PtyPair pair;
    sim::DriveSimulator drive;
    std::unique_ptr<FrequencyDriveDevice> device;
};

TEST_P(DriveTest, FrequencyReferencesAreScaledAndLimited) {
    const bool wj = GetParam().wj200;
    EXPECT_EQ(device->WriteFrequencyReference(50.0), 0);
    EXPECT_EQ(device->WriteFrequencyReference(0.25), 0);
    EXPECT_EQ(device->WriteFrequencyReference(400.0), 0);
    const std::vector<std::string> expected =
            wj ? std::vector<std::string>{R"({"fc": 16, "addr": 0, "values": [0, 5000]})",
                                          R"({"fc": 16, "addr": 0, "values": [0, 25]})",
                                          R"({"fc": 16, "addr": 0, "values": [0, 40000]})"}
               : std::vector<std::string>{R"({"fc": 6, "addr": 1, "values": [500]})",
                                          R"({"fc": 6, "addr": 1, "values": [3]})",
                                          R"({"fc": 6, "addr": 1, "values": [4000]})"};
    EXPECT_EQ(drive.Requests(), expected);
    double hz = 0;
    EXPECT_EQ(device->ReadFrequencyReference(&hz), 0);
    EXPECT_DOUBLE_EQ(hz, 400.0);
    // Refused without a word on the line.
    drive.ClearRequests();
    EXPECT_EQ(device->WriteFrequencyReference(400.5), MODBUS_BAD_PARAMETER);
    EXPECT_EQ(device->WriteFrequencyReference(-0.1), MODBUS_BAD_PARAMETER);
    EXPECT_EQ(device->WriteFrequencySource(4), MODBUS_BAD_PARAMETER);
    EXPECT_TRUE(drive.Requests().empty());
}

TEST_P(DriveTest, MinimumOperatingFrequencyCheckAndStore) {
    const bool wj = GetParam().wj200;
    bool ok = true;
    double hz = -1;
    drive.Control(wj ? R"({"min_freq": 9.99})" : R"({"min_freq": 9.9})");
    EXPECT_EQ(device->CheckMinimumOperatingFrequency(&ok, &hz), 0);
    EXPECT_FALSE(ok);
    EXPECT_DOUBLE_EQ(hz, wj ? 9.99 : 9.9);
    drive.Control(R"({"min_freq": 10.0})");
    EXPECT_EQ(device->CheckMinimumOperatingFrequency(&ok, &hz), 0);
    EXPECT_TRUE(ok);

    // The drive keeps the store coil set for 1.2 s: read at 0, 0.5, 1.0 (and maybe 1.5) s.
    drive.Control(R"({"min_freq": 5.0, "coil26_busy_ms": 1200})");
    drive.ClearRequests();
    EXPECT_EQ(device->WriteDefaultMinimumOperatingFrequency(), 0);
    const size_t reads = Count(R"({"fc": 1, "addr": 25, "count": 1})");
    EXPECT_GE(reads, 3u);
    EXPECT_LE(reads, 4u);
    EXPECT_EQ(device->ReadMinimumOperatingFrequency(&hz), 0);
    EXPECT_DOUBLE_EQ(hz, 10.0);
    if (wj) {
        EXPECT_EQ(Count(R"({"fc": 16, "addr": 4688, "values": [0, 1000]})"), 1u);
        EXPECT_EQ(Count(R"({"fc": 6, "addr": 2303, "values": [0]})"), 1u);
        EXPECT_EQ(Count(R"({"fc": 6, "addr": 2303, "values": [1000]})"), 1u);
    } else {
        EXPECT_EQ(Count(R"({"fc": 6, "addr": 4186, "values": [100]})"), 1u);
        EXPECT_EQ(Count(R"({"fc": 6, "addr": 2304, "values": [100]})"), 1u);
    }
    // A drive that never clears the coil is given up on.
    drive.Control(R"({"coil26_busy_ms": 60000})");
    device->SetCoilWaitLimit(2);
    EXPECT_EQ(device->WriteMinimumOperatingFrequency(12.5), MODBUS_TIMEOUT);
}

TEST_P(DriveTest, StatusMonitorRampsAndFaults) {
    const bool wj = GetParam().wj200;
    drive.Control(R"({"status": 8, "fault": 5})");
    int value = -1;
    EXPECT_EQ(device->ReadStatus(&value), 0);
    EXPECT_EQ(value, 8);
    EXPECT_EQ(device->ReadLastFaultCode(&value), 0);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(device->ResetFault(), 0);
    EXPECT_EQ(Count(R"({"fc": 5, "addr": 3, "values": [1]})"), 1u);
    EXPECT_EQ(device->ReadStatus(&value), 0);
    EXPECT_EQ(value, 2);

    EXPECT_EQ(device->WriteAccelerationTime(1.5), 0);
    EXPECT_EQ(device->WriteDecelerationTime(2.25), 0);
    EXPECT_EQ(Count(wj ? R"({"fc": 16, "addr": 4354, "values": [0, 150]})"
                       : R"({"fc": 16, "addr": 4115, "values": [0, 150]})"),
              1u);
    EXPECT_EQ(device->ReadRampTimes(), 0);
    EXPECT_DOUBLE_EQ(device->GetAccelerationTime(), 1.5);
    EXPECT_DOUBLE_EQ(device->GetDecelerationTime(), 2.25);
    EXPECT_EQ(device->SetRotationReverse(), 0);
    EXPECT_EQ(device->ReadRotation(&value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(device->WriteFrequencySource(3), 0);
    EXPECT_EQ(device->ReadFrequencySource(&value), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(device->ReadMonitor(), 0);
    EXPECT_EQ(device->GetDirection(), 0);

    drive.Control(R"({"exception": 2})");
    EXPECT_EQ(device->ReadStatus(&value), 0x8002);
    EXPECT_EQ(device->Run(), 0x8002);
}

INSTANTIATE_TEST_SUITE_P(Models, DriveTest,
                         ::testing::Values(Model{"wj200", true}, Model{"df51", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DriveFaults, FaultCodesMapToEvents) {
    MoellerDF51 df51;
    HitachiWJ200 wj200;
    const struct {
        int code;
        uint32_t df51Event;
    } cases[] = {{0, 212},  {1, 203},  {5, 207},  {6, 0},  {10, 212}, {17, 212}, {22, 218},
                 {30, 219}, {35, 220}, {36, 212}, {60, 0}, {99, 212}, {-1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(df51.FaultCodeToEvent(c.code), c.df51Event) << c.code;
        EXPECT_EQ(wj200.FaultCodeToEvent(c.code), 0u) << c.code;
    }
}

}  // namespace
