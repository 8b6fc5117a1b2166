// Configuration modules on a temporary tree inside the configuration folder (the working
// folder of the test, which the IniManager took at start-up).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "IniManager/IniObserver.h"
#include "MetaData/MetaData.h"
#include "MetaData/Module.h"
#include "MetaData/ModuleCopy.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"

namespace fs = std::filesystem;

namespace {

class ModuleTree : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        name_ = L"metatree_" + std::to_wstring(::getpid()) + L"_" + std::to_wstring(++counter);
        root_ = GetIniManager()->NormalizePath(name_);  // configuration folder + name, lower case
        ASSERT_TRUE(plat::CreateDirectories(root_));
    }
    void TearDown() override { fs::remove_all(plat::NativePath(root_)); }

    std::wstring Path(const std::wstring& rel) const { return root_ + L"\\" + rel; }
    bool Exists(const std::wstring& rel) const { return plat::FileExists(Path(rel)); }

    // A main file with `lanes` lanes, saved.
    std::unique_ptr<Module> MainWithLanes(int lanes) {
        auto main = std::make_unique<Module>(L"Tessaro", Path(L"tessaro.ini").c_str(), true);
        for (int i = 0; i < lanes; ++i) {
            std::unique_ptr<Module> lane(main->AddSubModule(L"Lane"));
            EXPECT_TRUE(lane && lane->Save());
        }
        EXPECT_TRUE(main->Save());
        return main;
    }

    std::wstring name_;
    std::wstring root_;
};

std::wstring Read(Module& m, const wchar_t* section, const wchar_t* key) {
    return m.GetFile()->ReadString(section, key, L"<missing>");
}

}  // namespace

TEST_F(ModuleTree, AddingTheFirstLaneCreatesFolderFileAndCounter) {
    Module main(L"Tessaro", Path(L"tessaro.ini").c_str(), false);
    ASSERT_NE(main.GetFile(), nullptr);
    EXPECT_EQ(main.GetFolder(), root_);
    std::unique_ptr<Module> lane(main.AddSubModule(L"Lane"));
    ASSERT_NE(lane, nullptr);
    EXPECT_EQ(lane->GetId(), 0);
    EXPECT_TRUE(plat::IsDirectory(Path(L"Lane0")));
    const std::wstring rel = main.GetValueAt(L"Lane", 0);
    EXPECT_EQ(main.GetKeyName(L"Lane", 0), L"Lane0");
    EXPECT_EQ(rel.rfind(L"Lane0\\Lane", 0), 0u) << plat::WideToUtf8(rel);
    EXPECT_EQ(Read(main, L"SubModuleIDs", L"NextLaneID"), L"1");
    EXPECT_EQ(Read(*lane, L"Lane", L"Name"), L"Unnamed Lane");
    ASSERT_TRUE(lane->Save());
    EXPECT_TRUE(Exists(rel));
    EXPECT_EQ(lane->GetFolder(), GetIniManager()->NormalizePath(Path(L"Lane0")));
}

TEST_F(ModuleTree, LaneListStopsAtTwelveAndIdsAreNeverReused) {
    auto main = MainWithLanes(12);
    EXPECT_EQ(main->GetKeyCount(L"Lane"), 12);
    EXPECT_EQ(main->AddSubModule(L"Lane"), nullptr);   // the thirteenth is refused
    EXPECT_EQ(main->AddSubModule(L"Setup"), nullptr);  // not a sub-module of the main file

    std::unique_ptr<Module> lane2(main->GetSubModule(L"Lane", 2));
    ASSERT_NE(lane2, nullptr);
    EXPECT_EQ(lane2->GetId(), 2);
    const std::wstring file2 = lane2->GetPath();
    EXPECT_TRUE(main->RemoveReference(*lane2));
    lane2.reset();  // the last user: the file goes, and its empty folder
    EXPECT_FALSE(plat::FileExists(file2));
    EXPECT_FALSE(Exists(L"Lane2"));
    EXPECT_EQ(main->GetKeyCount(L"Lane"), 11);
    EXPECT_EQ(Read(*main, L"Lane", L"Lane2"), L"<missing>");
    EXPECT_NE(Read(*main, L"Lane", L"Lane3"), L"<missing>");
    std::unique_ptr<Module> again(main->AddSubModule(L"Lane"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetId(), 12);
}

// Counters at the largest 32-bit value wrap to the smallest (no overflow under UBSan).
TEST_F(ModuleTree, CountersAtTheLargestValueWrap) {
    Module main(L"Tessaro", Path(L"tessaro.ini").c_str(), false);
    ASSERT_NE(main.GetFile(), nullptr);
    main.GetFile()->WriteInt(L"SubModuleIDs", L"NextLaneID", INT32_MAX);
    std::unique_ptr<Module> lane(main.AddSubModule(L"Lane"));
    ASSERT_NE(lane, nullptr);
    EXPECT_EQ(lane->GetId(), INT32_MAX);
    EXPECT_EQ(main.GetFile()->ReadInt(L"SubModuleIDs", L"NextLaneID", 0), INT32_MIN);

    main.GetFile()->WriteInt(L"RepeatableSectionIDs", L"NextSaveImageID", INT32_MAX);
    int32_t id = 0;
    EXPECT_EQ(main.AddRepeatableSection(L"SaveImage", L"SaveImage", &id),
              L"SaveImage" + std::to_wstring(INT32_MAX));
    EXPECT_EQ(main.GetFile()->ReadInt(L"RepeatableSectionIDs", L"NextSaveImageID", 0), INT32_MIN);
}

TEST_F(ModuleTree, RepeatableSectionsAreNumberedFromOneUpToTheirMaximum) {
    Module main(L"Tessaro", Path(L"tessaro.ini").c_str(), true);
    int32_t id = 0;
    EXPECT_EQ(main.AddRepeatableSection(L"SaveImage", L"SaveImage", &id), L"SaveImage1");
    EXPECT_EQ(id, 1);
    EXPECT_EQ(Read(main, L"SaveImage", L"SaveImage1"), L"SaveImage");
    EXPECT_EQ(main.GetKeyCount(L"SaveImage1"), 6);
    EXPECT_EQ(Read(main, L"SaveImage1", L"Path"), L"D:\\");
    for (int i = 2; i <= 5; ++i)
        EXPECT_FALSE(main.AddRepeatableSection(L"SaveImage", L"SaveImage", &id).empty());
    EXPECT_TRUE(main.AddRepeatableSection(L"SaveImage", L"SaveImage", &id).empty());  // maximum 5
    EXPECT_TRUE(main.AddRepeatableSection(L"NoSuchSection", L"SaveImage", &id).empty());
    main.RemoveSection(L"SaveImage", L"SaveImage3");
    EXPECT_EQ(main.GetKeyCount(L"SaveImage3"), 0);
    EXPECT_EQ(main.AddRepeatableSection(L"SaveImage", L"SaveImage", &id), L"SaveImage6");
}

TEST_F(ModuleTree, CopyingASetupCopiesItsWholeBranch) {
    auto main = MainWithLanes(1);
    std::unique_ptr<Module> lane(main->GetSubModule(L"Lane", 0));
    std::unique_ptr<Module> setup(lane->AddSubModule(L"Setup"));
    ASSERT_NE(setup, nullptr);
    std::unique_ptr<Module> product(setup->AddSubModule(L"Product"));
    ASSERT_NE(product, nullptr);
    IniFile* pf = product->GetFile();
    pf->WriteString(L"Product", L"UniqueID", L"77", true);
    for (const wchar_t* node : {L"Node1", L"Node2"}) {
        const std::wstring nodeFile = std::wstring(node) + L".ini";
        Module nodeModule(L"Median", product->ResolvePath(nodeFile).c_str(), true);
        nodeModule.GetFile()->WriteString(L"Median", L"UniqueID", L"5", true);
        ASSERT_TRUE(nodeModule.Save());
        pf->WriteString(L"Node", node, L"", true);
        pf->WriteFormat(node, L"IniFile", L"%s,%s", L"Median", nodeFile.c_str());
    }
    ASSERT_TRUE(product->Save() && setup->Save() && lane->Save());
    {
        IniFile gain(plat::JoinPath(setup->GetFolder(), L"SensorGain.ini"));
        gain.WriteString(L"Gain", L"G", L"3", true);
        ASSERT_TRUE(gain.WriteFile());
    }

    std::unique_ptr<Module> copy(lane->CreateSubModule(L"Setup", setup->GetPath().c_str()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetId(), 1);
    EXPECT_NE(copy->GetFolder(), setup->GetFolder());
    EXPECT_TRUE(plat::FileExists(plat::JoinPath(copy->GetFolder(), L"SensorGain.ini")));
    EXPECT_EQ(lane->GetKeyCount(L"Setup"), 2);

    std::unique_ptr<Module> productCopy(copy->GetSubModule(L"Product", 0));
    ASSERT_NE(productCopy, nullptr);
    EXPECT_NE(productCopy->GetPath(), product->GetPath());
    EXPECT_EQ(Read(*productCopy, L"Product", L"UniqueID"), L"<missing>");
    for (const wchar_t* node : {L"Node1", L"Node2"}) {
        const std::wstring link = Read(*productCopy, node, L"IniFile");
        EXPECT_EQ(link.rfind(L"Median,Median", 0), 0u) << plat::WideToUtf8(link);
        EXPECT_NE(link, Read(*product, node, L"IniFile"));
        std::unique_ptr<Module> nodeCopy(productCopy->OpenLinkedModule(node, L"IniFile"));
        ASSERT_NE(nodeCopy, nullptr);
        EXPECT_TRUE(plat::FileExists(nodeCopy->GetPath()));
        EXPECT_EQ(Read(*nodeCopy, L"Median", L"UniqueID"), L"<missing>");
        EXPECT_EQ(Read(*nodeCopy, L"Median", L"FilterSize50PercentValue"), L"100");
    }

    // Removing the copy takes its product and node files with it; the original stays.
    std::wstring nodeFile;
    {
        std::unique_ptr<Module> n(productCopy->OpenLinkedModule(L"Node1", L"IniFile"));
        nodeFile = n->GetPath();
    }
    const std::wstring productFile = productCopy->GetPath();
    productCopy.reset();
    lane->GetFile()->WriteInt(L"Lane", L"CurrentSetup", 1);
    EXPECT_TRUE(lane->RemoveReference(*copy));
    EXPECT_EQ(Read(*lane, L"Lane", L"CurrentSetup"), L"1");  // tested before the key went
    copy.reset();
    EXPECT_FALSE(plat::FileExists(productFile));
    EXPECT_FALSE(plat::FileExists(nodeFile));
    EXPECT_TRUE(plat::FileExists(product->GetPath()));
    EXPECT_EQ(lane->GetKeyCount(L"Setup"), 1);
}

// A copied file that gets no sub-module of its own (an empty setup, a product's rejecter)
// is written cleaned all the same: no copy keeps an identifier of the original on disk.
// A file that names the same module many times is copied once per naming: a lane naming one
// setup 320 times, which names one product 320 times, would copy 102400 products. Such a
// branch is refused before the copy, with a line; 0 and 1 namings pass.
TEST_F(ModuleTree, BranchesNamingMoreModuleFilesThanTheirBoundAreRefused) {
    for (const int times : {0, 1, 320}) {
        SCOPED_TRACE(times);
        testsupport::ClearAll();
        auto main = MainWithLanes(1);
        std::unique_ptr<Module> lane(main->GetSubModule(L"Lane", 0));
        std::unique_ptr<Module> setup(lane->AddSubModule(L"Setup"));
        std::unique_ptr<Module> product(setup->AddSubModule(L"Product"));
        ASSERT_TRUE(product && product->Save() && setup->Save() && lane->Save());
        for (auto [file, section] : {std::pair{setup->GetFile(), L"Product"},
                                     std::pair{lane->GetFile(), L"Setup"}}) {
            // The newest naming is the module just added (the lane keeps the earlier rounds').
            const int last = file->GetKeyCount(section) - 1;
            const std::wstring value =
                    file->ReadString(section, file->GetKeyName(section, last), L"");
            ASSERT_FALSE(value.empty());
            file->DeleteSection(section);
            for (int i = 0; i < times; ++i)
                file->WriteString(section, L"M" + std::to_wstring(i), value, true);
            ASSERT_TRUE(file->WriteFile());
        }
        std::wstring offending;
        const bool inside = modules::BranchStaysInside(
                L"Lane", lane->GetPath(), root_, modules::SourceRule::InsideFolder, &offending);
        EXPECT_EQ(inside, times < 320);
        EXPECT_EQ(testsupport::HasTraceContaining(
                          "ERROR: ModuleTree: The branch names more than 100000 module files"),
                  times == 320);
    }
}

TEST_F(ModuleTree, NoCopiedFileKeepsAUniqueIDOnDisk) {
    auto main = MainWithLanes(1);
    std::unique_ptr<Module> lane(main->GetSubModule(L"Lane", 0));
    std::unique_ptr<Module> emptySetup(lane->AddSubModule(L"Setup"));
    std::unique_ptr<Module> setup(lane->AddSubModule(L"Setup"));
    ASSERT_TRUE(emptySetup && setup);
    std::unique_ptr<Module> product(setup->AddSubModule(L"Product"));
    ASSERT_NE(product, nullptr);
    std::unique_ptr<Module> rejecter(product->AddSubModule(L"Rejecter"));
    ASSERT_NE(rejecter, nullptr);
    const std::pair<Module*, const wchar_t*> withIds[] = {{lane.get(), L"Lane"},
                                                          {emptySetup.get(), L"Setup"},
                                                          {setup.get(), L"Setup"},
                                                          {product.get(), L"Product"},
                                                          {rejecter.get(), L"Rejecter"}};
    for (const auto& [m, section] : withIds) {
        m->GetFile()->WriteString(section, L"UniqueID", L"42", true);
        ASSERT_TRUE(m->Save());
    }

    std::unique_ptr<Module> laneCopy(main->CreateSubModule(L"Lane", lane->GetPath().c_str()));
    ASSERT_NE(laneCopy, nullptr);
    std::unique_ptr<Module> setupCopy(laneCopy->GetSubModule(L"Setup", 0));
    std::unique_ptr<Module> fullSetupCopy(laneCopy->GetSubModule(L"Setup", 1));
    ASSERT_TRUE(setupCopy && fullSetupCopy);
    std::unique_ptr<Module> productCopy(fullSetupCopy->GetSubModule(L"Product", 0));
    ASSERT_NE(productCopy, nullptr);
    std::unique_ptr<Module> rejecterCopy(productCopy->GetSubModule(L"Rejecter", 0));
    ASSERT_NE(rejecterCopy, nullptr);

    const std::string id = testsupport::Utf16Bytes(L"UniqueID", false);
    for (Module* m : {laneCopy.get(), setupCopy.get(), fullSetupCopy.get(), productCopy.get(),
                      rejecterCopy.get()}) {
        const std::string bytes = testsupport::ReadBytes(plat::NativePath(m->GetPath()));
        EXPECT_FALSE(bytes.empty()) << plat::WideToUtf8(m->GetPath());
        EXPECT_EQ(bytes.find(id), std::string::npos) << plat::WideToUtf8(m->GetPath());
    }
    // The originals keep theirs.
    EXPECT_NE(testsupport::ReadBytes(plat::NativePath(emptySetup->GetPath())).find(id),
              std::string::npos);
}

TEST_F(ModuleTree, RemovalNeverTouchesFilesOutsideTheConfigurationFolder) {
    // A folder beside the configuration folder, reached by ".." and by an absolute path.
    const std::wstring outsideName = L"metaoutside_" + std::to_wstring(::getpid());
    const std::wstring outsideDir = plat::DirectoryOf(GetIniManager()->NormalizePath(L"x"));
    const std::wstring sibling = plat::JoinPath(plat::DirectoryOf(outsideDir), outsideName);
    ASSERT_TRUE(plat::CreateDirectories(sibling));
    const std::wstring victim = plat::JoinPath(sibling, L"setup.ini");
    {
        IniFile f(victim);
        f.WriteString(L"Setup", L"Name", L"keep me", true);
        ASSERT_TRUE(f.WriteFile());
    }

    auto main = MainWithLanes(1);
    std::unique_ptr<Module> lane(main->GetSubModule(L"Lane", 0));
    // Relative: from the lane's folder up past the configuration folder.
    std::wstring up;
    for (std::wstring f = lane->GetFolder(); f.size() > outsideDir.size(); f = plat::DirectoryOf(f))
        up += L"..\\";
    lane->GetFile()->WriteString(L"Setup", L"Setup0", up + L"..\\" + outsideName + L"\\setup.ini",
                                 true);
    lane->GetFile()->WriteString(L"Setup", L"Setup1", victim, true);

    for (int index : {0, 1}) {
        testsupport::ClearTrace();
        std::unique_ptr<Module> setup(lane->GetSubModule(L"Setup", index));
        ASSERT_NE(setup, nullptr);
        EXPECT_EQ(Read(*setup, L"Setup", L"Name"), L"keep me");
        EXPECT_FALSE(lane->RemoveReference(*setup));
        setup.reset();
        EXPECT_TRUE(testsupport::HasTraceContaining("lies outside the configuration folder"))
                << index;
        EXPECT_TRUE(plat::FileExists(victim)) << index;
    }
    EXPECT_EQ(lane->GetKeyCount(L"Setup"), 2);
    fs::remove_all(plat::NativePath(sibling));
}

TEST_F(ModuleTree, ModulesWithoutFilesRefuseEverything) {
    Module memory(L"Lane");  // private file with the defaults
    EXPECT_EQ(memory.GetPath(), L"");
    EXPECT_EQ(memory.GetFolder(), L"");
    EXPECT_EQ(memory.GetKeyCount(L"Lane"), 4);
    Module copy(memory);
    EXPECT_EQ(copy.GetKeyCount(L"LanePosition"), 2);
    Module other(L"Setup");
    copy = other;  // different classes: nothing changes
    EXPECT_EQ(copy.GetKeyCount(L"Lane"), 4);

    Module unknown(L"NoSuchClass", Path(L"x.ini").c_str(), true);
    EXPECT_EQ(unknown.GetMetaData(), nullptr);
    EXPECT_EQ(unknown.AddSubModule(L"Lane"), nullptr);
    int32_t id = -1;
    EXPECT_TRUE(unknown.AddRepeatableSection(L"SaveImage", L"SaveImage", &id).empty());
    EXPECT_EQ(unknown.ResolvePath(L"\\abs\\p.ini"), L"\\abs\\p.ini");
    EXPECT_EQ(unknown.ResolvePath(L"d:x.ini"), L"d:x.ini");
    EXPECT_EQ(unknown.ResolvePath(L"sub\\p.ini"), root_ + L"\\sub\\p.ini");
}

namespace {

struct SaveObserver : IniObserver {
    int changes = 0;
    void OnIniFileChanged(IniFile*, void*) override { ++changes; }
};

}  // namespace

// A module saved tells the other holders of its file (a running node): they read the new value.
TEST_F(ModuleTree, SavingAModuleTellsItsFilesObservers) {
    const std::wstring path = Path(L"node.ini");
    SaveObserver node;
    IniFile* held = GetIniManager()->OpenFile(path, &node);
    ASSERT_NE(held, nullptr);
    {
        Module module(L"Tessaro", path.c_str(), false);
        ASSERT_EQ(module.GetFile(), held);  // one shared file object
        module.GetFile()->WriteInt(L"Tessaro", L"MinSize", 7);
        ASSERT_TRUE(module.Save());
    }
    EXPECT_EQ(node.changes, 1);
    EXPECT_EQ(held->ReadInt(L"Tessaro", L"MinSize", 0), 7);
    GetIniManager()->ReleaseFile(path, &node);
}
