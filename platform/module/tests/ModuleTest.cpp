#include "platform/module/Module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "platform/module/FileVersion.h"
#include "platform/text/Text.h"

namespace {

using IntFn = int (*)();

TEST(Module, LoadsFromProgramFolderByItsSystemNameAndBindsOrdinals) {
    plat::HMODULE h = plat::LoadLibrary(L"ModuleTestPlugin.dll");
    ASSERT_NE(h, nullptr) << plat::ModuleErrorText();

    auto answer = reinterpret_cast<IntFn>(plat::GetProcAddress(h, "PluginAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 7);
    EXPECT_EQ(plat::GetProcAddress(h, "NoSuchFunction"), nullptr);

    auto first = reinterpret_cast<IntFn>(plat::GetProcByOrdinal(h, 1));
    auto third = reinterpret_cast<IntFn>(plat::GetProcByOrdinal(h, 3));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(first(), 41);
    EXPECT_EQ(third(), 43);
    // A gap in the table, ordinal 0 and ordinals past its end are absent, not garbage.
    for (uint32_t missing : {0u, 2u, 4u, 1000u})
        EXPECT_EQ(plat::GetProcByOrdinal(h, missing), nullptr) << missing;

    EXPECT_TRUE(plat::FreeLibrary(h));
}

TEST(Module, SameLibraryByFileNameAndPathIsOneModule) {
    plat::HMODULE a = plat::LoadLibrary(std::string_view("ModuleTestPlugin.so"));
    plat::HMODULE b = plat::LoadLibrary(plat::ProgramFolder() + "/ModuleTestPlugin.so");
    ASSERT_NE(a, nullptr) << plat::ModuleErrorText();
    EXPECT_EQ(a, b);
    EXPECT_TRUE(plat::FreeLibrary(b));
    EXPECT_TRUE(plat::FreeLibrary(a));
}

TEST(Module, SystemLibraryThroughTheLoaderPath) {
    plat::HMODULE h = plat::LoadLibrary(L"libm.so.6");
    ASSERT_NE(h, nullptr) << plat::ModuleErrorText();
    EXPECT_NE(plat::GetProcAddress(h, "cos"), nullptr);
    EXPECT_EQ(plat::GetProcByOrdinal(h, 1), nullptr);
    EXPECT_TRUE(plat::FreeLibrary(h));
}

TEST(Module, LibraryWithoutTableHasNoOrdinals) {
    plat::HMODULE h = plat::LoadLibrary(L"ModuleTestPluginNoTable");
    ASSERT_NE(h, nullptr) << plat::ModuleErrorText();
    EXPECT_NE(plat::GetProcAddress(h, "PluginAnswer"), nullptr);
    EXPECT_EQ(plat::GetProcByOrdinal(h, 1), nullptr);
    EXPECT_TRUE(plat::FreeLibrary(h));
}

TEST(Module, MissingLibraryAndNullHandles) {
    EXPECT_EQ(plat::LoadLibrary(L"NoSuchLibrary.dll"), nullptr);
    EXPECT_NE(plat::ModuleErrorText(), "");
    EXPECT_EQ(plat::LoadLibrary(L""), nullptr);
    EXPECT_EQ(plat::GetProcAddress(nullptr, "PluginAnswer"), nullptr);
    EXPECT_EQ(plat::GetProcByOrdinal(nullptr, 1), nullptr);
    EXPECT_FALSE(plat::FreeLibrary(nullptr));
}

// The version record a library carries, found where LoadLibrary would look.
TEST(Module, VersionRecordsOfLibraryFiles) {
    const std::string plugin = plat::FindLibraryFile(L"ModuleTestPlugin.dll");
    EXPECT_EQ(plugin, plat::ProgramFolder() + "/ModuleTestPlugin.so");
    std::string block;
    ASSERT_TRUE(plat::GetFileVersionInfo(plugin, block));
    std::wstring value;
    EXPECT_TRUE(plat::VerQueryValue(block, L"\\StringFileInfo\\040904b0\\FileVersion", value));
    EXPECT_EQ(value, L"12, 3 7,1");
    EXPECT_TRUE(plat::VerQueryValue(block, L"\\StringFileInfo\\040904b0\\CompanyName", value));
    EXPECT_EQ(value, L"Tessaro");
    for (const wchar_t* missing : {L"\\StringFileInfo\\040904b0\\ProductName",
                                   L"\\StringFileInfo\\040704b0\\FileVersion",
                                   L"\\StringFileInfo\\040904b0", L"\\"})
        EXPECT_FALSE(plat::VerQueryValue(block, missing, value)) << plat::WideToUtf8(missing);
    // Files without a record: a library built without one, a system library, no library.
    const std::string text = plat::ProgramFolder() + "/not-a-library.so";
    std::ofstream(text) << "not an ELF file";
    for (const std::string& file :
         {plat::FindLibraryFile(L"ModuleTestPluginNoTable.dll"), plat::FindLibraryFile(L"libc.so.6"),
          text, plat::ProgramFolder() + "/missing.so"}) {
        EXPECT_FALSE(plat::GetFileVersionInfo(file, block)) << file;
    }
    EXPECT_NE(plat::FindLibraryFile(L"libc.so.6"), "");
    EXPECT_EQ(plat::FindLibraryFile(L"NoSuchLibrary.dll"), "");
    std::remove(text.c_str());
}

}  // namespace

namespace {

TEST(Module, FromAFolderOnlyByAPlainName) {
    const std::string folder = plat::FolderOf(reinterpret_cast<const void*>(&plat::ProgramFolder));
    EXPECT_EQ(folder, plat::ProgramFolder());  // linked statically into this program
    plat::HMODULE h = plat::LoadLibraryFrom(folder, "ModuleTestPlugin.dll");
    ASSERT_NE(h, nullptr) << plat::ModuleErrorText();
    EXPECT_TRUE(plat::FreeLibrary(h));
    // The loader's search path is never asked, and no name leaves the folder.
    for (const char* name : {"libm.so.6", "../bin/ModuleTestPlugin", "/tmp/x", "a\\b", "..", ""}) {
        EXPECT_EQ(plat::LoadLibraryFrom(folder, name), nullptr) << name;
        EXPECT_NE(plat::ModuleErrorText(), "") << name;
    }
}

TEST(Module, TheProgramAndTheLoadedLibrariesByTheirFiles) {
    const std::string program = plat::ProgramPath();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.substr(0, program.rfind('/')), plat::ProgramFolder());

    plat::HMODULE h = plat::LoadLibrary(L"ModuleTestPlugin.dll");
    ASSERT_NE(h, nullptr) << plat::ModuleErrorText();
    const std::string plugin = plat::ProgramFolder() + "/ModuleTestPlugin.so";
    EXPECT_EQ(plat::ModuleFileOf(plat::GetProcAddress(h, "PluginAnswer")), plugin);
    EXPECT_EQ(plat::ModuleFileOf(nullptr), "");

    const std::vector<std::string> files = plat::LoadedModuleFiles(1000);
    ASSERT_GE(files.size(), 2u);
    EXPECT_EQ(files.front(), program);
    EXPECT_NE(std::find(files.begin(), files.end(), plugin), files.end());
    for (const std::string& f : files) EXPECT_EQ(f[0], '/') << f;
    EXPECT_EQ(plat::LoadedModuleFiles(1), std::vector<std::string>{program});
    EXPECT_TRUE(plat::FreeLibrary(h));
}

}  // namespace
