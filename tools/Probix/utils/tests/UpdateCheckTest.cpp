#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/text/Text.h"
#include "tools/Probix/utils/CustomSettings.h"
#include "tools/Probix/utils/LookupClient.h"
#include "tools/Probix/utils/UpdateCheck.h"

namespace {

namespace fs = std::filesystem;

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        share = fs::temp_directory_path() / ("probix_share_" + std::to_string(::getpid()));
        fs::create_directories(share);
        Utils::CustomSettings().Replace({{Utils::UpdateFolderKey, share.string()}});
        ::setenv("USERDNSDOMAIN", "site.maker.test", 1);
    }
    void TearDown() override {
        fs::remove_all(share);
        ::unsetenv("USERDNSDOMAIN");
        Utils::CustomSettings().Replace({});
    }
    void Put(const char* name, const char* content = "installer") {
        std::ofstream(share / name) << content;
    }
    static void MakerNetwork(bool on) {
        Utils::CustomSettings().Set(Utils::MakerNetworkDomainKey, on ? "maker.test" : "");
    }

    fs::path share;
};

TEST_F(UpdateCheckTest, OffByDefaultAndOutsideTheMakersNetwork) {
    Put("Probix 9.99 1.msi");
    Utils::CustomSettings().Replace({});
    Utils::UpdateCheck noShare;
    MakerNetwork(true);
    EXPECT_TRUE(noShare.UpdateFolder.empty());
    EXPECT_EQ(noShare.InstallerPattern, L"Probix*.msi");
    EXPECT_FALSE(noShare.IsUpdateAvailable());

    Utils::CustomSettings().Replace({{Utils::UpdateFolderKey, share.string()}});
    Utils::UpdateCheck check;
    check.UpdateVersion = L"kept";
    bool opened = false;
    EXPECT_FALSE(check.IsUpdateAvailable());
    EXPECT_EQ(check.UpdateVersion, L"kept");
    EXPECT_EQ(check.FindUpdateVersion(), L"");
    EXPECT_FALSE(check.InstallUpdate([&](const std::wstring&) { return opened = true; }));
    EXPECT_FALSE(opened);
    EXPECT_TRUE(check.CopiedInstaller.empty());
}

TEST_F(UpdateCheckTest, NewestInstallerByItsNumbersIsOfferedAndCopiedPrivately) {
    EXPECT_LT(Utils::CompareVersions(L"v2.05 9", L"v2.05 10"), 0);
    EXPECT_EQ(Utils::CompareVersions(L"v2.05 17", L"v2.05 17"), 0);
    EXPECT_GT(Utils::CompareVersions(L"v3.00 0", L"v2.99 99"), 0);
    EXPECT_LT(Utils::CompareVersions(L"v2.05", L"v2.05 1"), 0);

    MakerNetwork(true);
    Put("Probix2.05 17.msi");
    Utils::UpdateCheck check;
    EXPECT_EQ(check.FindUpdateVersion(), L"v2.05 17");
    check.CurrentVersion = L"v2.05 17";
    EXPECT_FALSE(check.IsUpdateAvailable());  // the same version
    EXPECT_EQ(check.UpdateVersion, L"v2.05 17");

    Put("Probix 2.05 9.msi");
    Put("Probix 2.05 100.msi", "newest");
    Put("Probix 2.05 20.txt");
    Put("Other 9.msi");
    check.CurrentVersion = L"v2.05 18";
    EXPECT_TRUE(check.IsUpdateAvailable());
    EXPECT_EQ(check.UpdateVersion, L"v2.05 100");

    std::wstring handed;
    ASSERT_TRUE(check.InstallUpdate([&](const std::wstring& path) {
        handed = path;
        return true;
    }));
    const fs::path copy = plat::WideToUtf8(handed);
    EXPECT_EQ(copy.filename(), "Probix 2.05 100.msi");
    std::ifstream in(copy);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "newest");
    struct stat st {};
    ASSERT_EQ(::stat(copy.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(copy.parent_path(), fs::temp_directory_path());
    fs::remove_all(copy.parent_path());
}

TEST(LookupClientTest, SettingsAndAnEmptyReply) {
    Utils::CustomSettings().Replace({});
    Utils::LookupClient client;
    EXPECT_EQ(client.domain, "EU");
    EXPECT_EQ(client.account, "EU\\");
    EXPECT_TRUE(client.password.empty());
    EXPECT_TRUE(client.serverAddress.empty());
    EXPECT_EQ(client.DetectorLookup("DX1234"), "");
    EXPECT_EQ(client.XrayLookup("DX1234"), "");
    EXPECT_EQ(Utils::LookupClient::RequestTarget("XmlDetector_LookUpGet", "DX 12&Mode=x"),
              "/CVNQ2/XRConfigurationApi.aspx?Mode=XmlDetector_LookUpGet&Serial=DX%2012%26Mode%3Dx"
              "&UserName=DirectConnection&Domain=EU");
    EXPECT_STREQ(Utils::LookupClient::Method(""), "GET");
}

}  // namespace
