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

// Port outside its registered range 1 .. 65535 (70000 once wrapped into port 4464) takes
// the default 50000 with a line naming key, file, value and range.
TEST_F(DatabaseConfigTest, PortOutsideItsRangeTakesTheDefault) {
    const std::string huge(1 << 20, '7');
    const struct {
        std::string text;
        bool refused;
    } cases[] = {{"0", true},          {"-1", true},        {"2147483647", true},
                 {"4294967295", true}, {"NaN", true},       {huge, true},
                 {"70000", true},      {"65535", false},    {"1", false},
                 {"", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 12));
        config_.reset();
        testsupport::ClearAll();
        Write("machine.ini", "[Database]\nDatabaseConnection=0\nPort=" + c.text + "\n");
        Build();
        EXPECT_EQ(testsupport::CountTraceContaining("ERROR: DatabaseConfig: [Database] Port"),
                  size_t(c.refused));
    }
}

// The result nodes of a product describe their values: counts with the set's object counts,
// weights with their chained limits, chemical lean with one value per result kind.
TEST_F(DatabaseConfigTest, ResultNodesSendTheirValuesWithLimits) {
    Write("Lane0/Setup0/Product0.ini",
          "[Product]\nUniqueID=6\nName=Cheese\n[Node]\nNode0=x\nNode1=x\nNode2=x\nNode3=x\n"
          "Node4=x\nNode5=x\n[Node0]\nIniFile=ObjectAnalyser,count.ini\n"
          "[Node1]\nIniFile=ObjectAnalyser,count.ini\n[Node2]\nIniFile=Weight,weight.ini\n"
          "[Node3]\nIniFile=ChemicalLean,lean.ini\n[Node4]\nIniFile=Weight\n"
          "[Node5]\nIniFile=GreaterThan,count.ini\n");
    Write("Lane0/Setup0/count.ini",
          "[Result]\nPieces=1\nUnused=1\n[Pieces]\nUniqueID=21\nSetupPage=3\nType=1\n"
          "Name=Pieces\nUnit=pc\n[Unused]\nUniqueID=-1\n[SetCondition]\nSet=1\n[Set]\n"
          "MinAllObjectsCount=2\nMaxAllObjectsCount=9\n");
    Write("Lane0/Setup0/weight.ini",
          "[WeightResult]\nNet=1\n[Net]\nUniqueID=22\nSetupPage=4\nType=1\nNominalWeight=500\n"
          "TareWeight=12\n[SetCondition]\nSet=1\n[Set]\nMinAllObjectsSumWeight=450\n");
    Write("Lane0/Setup0/lean.ini", "[Tessaro]\nMinCL=60\nMaxCL=90\n[ChemicalLeanResult]\n"
                                   "UniqueID=23\n[FatResult]\nUniqueID=24\nName=Fat\n"
                                   "[WeightResult]\nUniqueID=25\nName=Weight\nUnit=1\n");
    Machine(1, feedtest::FreeLoopbackPort());
    Build();
    EXPECT_TRUE(testsupport::HasTraceContaining("WARNING: Node4 without configuration file!"));

    struct Value {
        int32_t id, page, type;
        std::vector<double> limits;
        std::u16string name;
        std::u16string unit;
        bool operator==(const Value&) const = default;
    };
    auto values = [this] {
        std::vector<Value> out;
        feed_.Buffer().Lock();
        uint64_t size = 0;
        while (const uint8_t* r = feed_.Buffer().Oldest(&size)) {
            uint32_t type;
            std::memcpy(&type, r + 4, 4);
            if (type == DT_PHYSVALUE) {
                Value v{};
                std::memcpy(&v.id, r + 44, 4);
                std::memcpy(&v.page, r + 48, 4);
                std::memcpy(&v.type, r + 52, 4);
                for (int k = 0; k < 6; ++k) {
                    double d;
                    std::memcpy(&d, r + 56 + 8 * k, 8);
                    v.limits.push_back(d);
                }
                uint32_t at;
                std::memcpy(&at, r + 124, 4);
                for (; r[at] || r[at + 1]; at += 2) v.name += char16_t(r[at] | r[at + 1] << 8);
                std::memcpy(&at, r + 128, 4);
                for (; r[at] || r[at + 1]; at += 2) v.unit += char16_t(r[at] | r[at + 1] << 8);
                out.push_back(v);
            }
            feed_.Buffer().FreeOldest();
        }
        feed_.Buffer().Unlock();
        return out;
    };
    const std::vector<Value> all = {
            {21, 3, 1, {2, 2, 2, 9, 9, 0}, u"Pieces", u"pc"},
            {22, 4, 1, {450, 450, 500, 500, 500, 12}, u"", u""},
            {23, 5, -1, {60, 60, 60, 90, 90, 0}, u"CL", u"%"},
            {25, 8, -1, {60, 60, 60, 90, 90, 0}, u"Weight", u"lbs"},
            {24, 11, -1, {10, 10, 10, 40, 40, 0}, u"Fat", u"%"},
    };
    EXPECT_EQ(values(), all);
    Touch("Lane0/Setup0/weight.ini");  // a result file of the current setup is observed
    EXPECT_EQ(values(), std::vector<Value>{all[1]});
}

}  // namespace
