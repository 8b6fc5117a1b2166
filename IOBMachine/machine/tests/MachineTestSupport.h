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
#include "platform/text/Text.h"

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
