#pragma once
// Shared helpers of the machine tests: a scratch configuration folder per test and raw
// file access, so what reaches the disk is checked byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "platform/text/Text.h"
#include "simulators/board/Tavo3Rig.h"

namespace machinetest {

using testsupport::ReadBytes;
using testsupport::U8;
using testsupport::W;
using testsupport::WriteBytes;

using testsupport::IniBytes;

inline size_t CountEvents(int code, int flags) {
    size_t n = 0;
    for (const auto& e : testsupport::Events())
        if (e.code == code && e.flags == flags) ++n;
    return n;
}

// The next board start-up with this configuration skips the line-interface test (three
// seconds of the library's waits), as on a machine whose board library passed it before;
// the full start-up has tests of its own.
inline void RecordCableCompensation(sim::Tavo3Rig& rig, const MachineConfig& config) {
    _HardwareConfig hw;
    IOBTavo::FillHardwareConfig(config, 0, hw);
    ASSERT_TRUE(rig.RecordCableCompensation(static_cast<uint32_t>(hw.NumLIFPorts),
                                            static_cast<uint32_t>(hw.LIFClockFrequency),
                                            static_cast<uint32_t>(hw.MaxBoardsOnLIF)));
}

// A fresh configuration folder per test.
class ConfigFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.empty());
        testsupport::ClearAll();
    }
    std::filesystem::path Native(const std::string& name) const { return dir_ / name; }
    // The folder in the system's form, with the trailing backslash the classes expect.
    std::wstring Folder() const { return testsupport::SystemFolder(dir_); }
    void WriteMachineIni(const std::string& text) {
        WriteBytes(Native("machine.ini"), IniBytes(text));
    }

    testsupport::ScratchFolder scratch_{"MachineTest"};
    const std::filesystem::path& dir_ = scratch_.Path();
};

}  // namespace machinetest
