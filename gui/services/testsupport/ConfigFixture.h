#pragma once
// A GUI configuration on a scratch folder of its own (program and working folder alike),
// the ini files written raw, and Python's configparser as the independent reader of gui.ini.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "gui/controls/AccessItem.h"
#include "gui/resources/ControlArtwork.h"
#include "gui/services/GuiConfig.h"
#include "platform/ui/UiTest.h"

namespace guitest {

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ClearAll(); }
    void TearDown() override { config_.reset(); }

    std::wstring Folder() const { return testsupport::SystemFolder(dir_.Path()); }
    void WriteIni(const std::string& name, const std::string& text) {
        testsupport::WriteBytes(dir_ / name, testsupport::IniBytes(text));
    }
    // For tests with touch controls: their pictures, and the configuration's level as theirs.
    void StartControls() {
        ui::test::Start();
        static bool artwork = false;
        if (!artwork) artwork::AddControlArtwork(ui::AppModule()), artwork = true;
        touch::SetUserLevelSource([this] { return config_ ? config_->GetUserLevel() : 0; });
    }
    CGuiConfig& Load() {
        config_ = std::make_unique<CGuiConfig>(Folder(), Folder());
        config_->Load();
        return *config_;
    }
    // The shared file another part of the program would change and save with notification.
    template <class Change>
    void ChangeShared(const std::string& name, Change change) {
        const std::wstring path = Folder() + testsupport::W(name);
        IniFile* file = GetIniManager()->OpenFile(path);
        ASSERT_NE(file, nullptr);
        change(*file);
        file->WriteFile(true);
        GetIniManager()->ReleaseFile(path);
    }
    // Runs a Python program with gui.ini's path as its argument; its stdout, "" on failure.
    std::string Python(const std::string& program, const std::string& file = "gui.ini") {
        const std::string script = (dir_ / "peer.py").string();
        testsupport::WriteBytes(script, program);
        const std::string command =
                "python3 '" + script + "' '" + (dir_ / file).string() + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return {};
        std::string out;
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, n);
        return pclose(pipe) == 0 ? out : "failed: " + out;
    }

    testsupport::ScratchFolder dir_{"guiconfig"};
    std::unique_ptr<CGuiConfig> config_;
};

// Reads an ini file as the system writes it (UTF-16LE), keys case kept.
inline const char kReadIni[] = R"(import configparser, sys
ini = configparser.ConfigParser(interpolation=None)
ini.optionxform = str
ini.read(sys.argv[1], encoding='utf-16')
)";

}  // namespace guitest
