#pragma once
// Shared helpers of the ini tests: a scratch folder per test and raw file access, so
// that what reaches the disk is checked byte for byte and not through the class itself.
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

namespace initest {

using testsupport::ReadBytes;
using testsupport::U8;
using testsupport::Utf16Bytes;
using testsupport::W;
using testsupport::WriteBytes;

// A fresh folder per test (its name has capitals, which the manager lower-cases).
class IniFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.empty());
        testsupport::ClearAll();
    }
    // Native path of a file in the folder, and the same as the wide path the classes take.
    std::filesystem::path Native(const std::string& name) const { return dir_ / name; }
    std::wstring Path(const std::string& name) const { return W((dir_ / name).string()); }
    // The folder in the system's backslash form.
    std::wstring BackslashDir() const {
        std::wstring d = W(dir_.string());
        for (auto& c : d)
            if (c == L'/') c = L'\\';
        return d;
    }

    testsupport::ScratchFolder scratch_{"IniTest"};
    const std::filesystem::path& dir_ = scratch_.Path();
};

}  // namespace initest
