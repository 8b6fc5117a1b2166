// The trace feed's configuration: the feed follows machine.ini, and the configuration tree
// reaches the feed as records, again when one of its files is saved.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "platform/text/Text.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/pipe/testsupport/FeedTestSupport.h"
#include "tessaro/system/DatabaseConfig.h"

namespace {

class DatabaseConfigTest : public cfgtest::ConfigFolderTest {
protected:
    void SetUp() override {
        cfgtest::ConfigFolderTest::SetUp();
        testsupport::ClearAll();
        saved_ = TraceFeed::GetInstance();
        TraceFeed::SetInstance(&feed_);
        Write("tessaro.ini", "[Lane]\nLane0=Lane0\\Lane0.ini\n");
        Write("Lane0/Lane0.ini", "[Lane]\nUniqueID=4\nName=Lane A\nCurrentSetup=0\n[LanePosition]\n"
                                 "StartingPixel=10\nEndingPixel=300\n[RejectSystem]\nR=Reject.ini\n"
                                 "[Setup]\nS0=Setup0\\Setup0.ini\n");
        Write("Lane0/Reject.ini", "[RejectBank]\nB0=Bank0\nB1=Bank1\n[Bank0]\nName=Air\n"
                                  "[Bank1]\nName=Pusher\n");
        Write("Lane0/Setup0/Setup0.ini", "[Setup]\nUniqueID=5\n[Product]\nP=Product0.ini\n");
        Write("Lane0/Setup0/Product0.ini",
              "[Product]\nUniqueID=6\nName=Cheese\n[Rejecter]\nR=Rejecter.ini\n"
              "[Operator]\nO=Op1\n[Op1]\nUniqueID=9\nName=Ann\n[ObjectReason]\nX=Stone\n"
              "[Stone]\nName=Stone\n");
        Write("Lane0/Setup0/Rejecter.ini", "[RejectBank]\nB0=Bank0\n[Bank0]\nDistance=700\n");
    }
    void TearDown() override {
        config_.reset();
        feed_.Stop();
        feed_.Buffer().Empty();
        TraceFeed::SetInstance(saved_);
        cfgtest::ConfigFolderTest::TearDown();
    }
    void Machine(int on, uint16_t port) {
        Write("machine.ini", "[Database]\nDatabaseConnection=" + std::to_string(on) +
                                     "\nPort=" + std::to_string(port) +
                                     "\nListenAddress=127.0.0.1\n[MachineIdentification]\n"
                                     "MachineName=XR-1\n");
    }
    void Build() {
        const std::wstring folder = Folder();
        config_ = std::make_unique<DatabaseConfig>(
                folder + L"\\tessaro.ini", folder + L"\\machine.ini",
                [folder](const std::wstring& value) { return folder + L"\\" + value; });
    }
    // Changes a loaded file and saves it with the notify flag, as an editor would.
    void Touch(const std::string& relative, void (*change)(IniFile&) = nullptr) {
        std::wstring path = Folder() + L"\\" + plat::Utf8ToWide(relative);
        for (wchar_t& c : path)
            if (c == L'/') c = L'\\';
        IniManager* manager = GetIniManager();
        IniFile* file = manager->OpenFile(path);
        ASSERT_NE(file, nullptr);
        if (change) change(*file);
        ASSERT_TRUE(file->WriteFile(true, nullptr));
        manager->ReleaseFile(path);
    }
    std::vector<uint32_t> Types() {
        std::vector<uint32_t> types;
        feed_.Buffer().Lock();
        uint64_t size = 0;
        while (const uint8_t* r = feed_.Buffer().Oldest(&size)) {
            uint32_t type;
            std::memcpy(&type, r + 4, 4);
            types.push_back(type);
            feed_.Buffer().FreeOldest();
        }
        feed_.Buffer().Unlock();
        return types;
    }

    TraceFeed feed_;
    TraceFeed* saved_ = nullptr;
    std::unique_ptr<DatabaseConfig> config_;
};

TEST_F(DatabaseConfigTest, SwitchedOnItStartsTheFeedAndSendsTheWholeConfiguration) {
    const uint16_t port = feedtest::FreeLoopbackPort();
    Machine(1, port);
    Build();
    EXPECT_TRUE(feed_.Running());
    EXPECT_EQ(feed_.ListenPort(), port);
    EXPECT_TRUE(testsupport::HasTraceContaining("Druvane connection activated"));
    EXPECT_EQ(Types(),
              (std::vector<uint32_t>{DT_MACHINE, DT_LANE, DT_REJECTSYSTEM, DT_REJECTSYSTEM,
                                     DT_PRODUCT, DT_REJECTER, DT_OPERATOR, DT_OBJECTREASON}));
    Touch("Lane0/Setup0/Rejecter.ini");  // a saved file sends its records again
    EXPECT_EQ(Types(), std::vector<uint32_t>{DT_REJECTER});
    Touch("Lane0/Reject.ini");
    EXPECT_EQ(Types(), (std::vector<uint32_t>{DT_REJECTSYSTEM, DT_REJECTSYSTEM}));
}

TEST_F(DatabaseConfigTest, APortChangeRecreatesTheFeedAndSwitchingOffStopsIt) {
    const uint16_t first = feedtest::FreeLoopbackPort(), second = feedtest::FreeLoopbackPort();
    Machine(1, first);
    Build();
    testsupport::ClearTrace();
    static uint16_t next;
    next = second;
    Touch("machine.ini", [](IniFile& f) { f.WriteUInt(L"Database", L"Port", next); });
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "Port changed for Druvane connection (" + std::to_string(first) + " -> " +
            std::to_string(second) + "), recreating connection"));
    EXPECT_TRUE(feed_.Running());
    EXPECT_EQ(feed_.ListenPort(), second);
    Touch("machine.ini", [](IniFile& f) { f.WriteInt(L"Database", L"DatabaseConnection", 0); });
    EXPECT_TRUE(testsupport::HasTraceContaining("Druvane connection deactivated"));
    EXPECT_FALSE(feed_.Running());
}

}  // namespace
