// Operators of a product graph: binding to nodes, identifiers, sensitivity, slider rules
// and the auto-learn commands.
#include <gtest/gtest.h>

#include "IniManager/IniFile.h"
#include "platform/sync/Sync.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/core/config/UserLevelClass.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/config/testsupport/GraphFakes.h"

using cfgtest::FakeNode;
using cfgtest::FakeNodeTable;
using cfgtest::FakeProcessor;
using cfgtest::ReadIniText;
using cfgtest::SharedIni;
using testsupport::HasTraceContaining;

namespace {

// Nodes 1, 3 and 7 are the whole graph here; a NodeIDs entry with another number finds nothing to
// bind. The table and the processor outlive the operators that a test builds on them.
class OperatorTest : public cfgtest::ConfigFolderTest {
protected:
    void SetUp() override {
        ConfigFolderTest::SetUp();
        table_.nodes[1];
        table_.nodes[3];
        table_.nodes[7];
    }
    std::wstring Product() const { return cfgtest::SystemForm(File("Product.ini")); }
    FakeNodeTable table_;
    FakeProcessor processor_;
    plat::CriticalSection lock_;
};

TEST_F(OperatorTest, BindsItsNodesAndDrawsConsecutiveIdentifiers) {
    Write("Product.ini",
          "[Product]\nName=P\nUniqueID=0\nNextOperatorID=4\n[Operator]\nOperator1=Operator1\n"
          "Operator2=Operator2\n[Operator1]\nName=Metal\nNodeIDs=1,,3\nSensitivity=150\n"
          "[Operator2]\nName=Glass\nNodeIDs=7\nEnabled=0\n");
    // Both operators draw from NextOperatorID=4 in the same product file: the first takes 4, the
    // second 5, and the counter is left at 6 on disk.
    Operator metal(Product(), L"Operator1", &table_, &processor_, 0, &lock_);
    Operator glass(Product(), L"Operator2", &table_, &processor_, 1, &lock_);

    EXPECT_EQ(metal.GetNodes().size(), 2u);  // the empty field is skipped
    EXPECT_EQ(metal.GetUniqueID(), 4);
    EXPECT_EQ(glass.GetUniqueID(), 5);
    const FakeNode& one = table_.nodes[1];
    EXPECT_EQ(one.operatorIndex, 0);
    EXPECT_EQ(one.operatorId, 4);
    EXPECT_EQ(one.operatorName, L"Metal");
    EXPECT_EQ(one.sensitivity, 100.0);  // 150 clamped
    EXPECT_EQ(table_.nodes[3].sensitivity, 100.0);
    EXPECT_FALSE(table_.nodes[7].enabled);
    EXPECT_EQ(table_.nodes[7].sensitivity, 50.0);  // the reader's default
    EXPECT_EQ(glass.GetSensitivityResolution(), 100);

    const std::string text = ReadIniText(File("Product.ini"));
    EXPECT_NE(text.find("NextOperatorID=6\n"), std::string::npos) << text;
    // The saved section shows what binding changed: 150 is stored as the clamped 100, and the
    // missing UniqueID and Enabled keys are added behind the existing ones.
    EXPECT_NE(text.find("[Operator1]\nName=Metal\nNodeIDs=1,,3\nSensitivity=100\nUniqueID="
                        "4\nEnabled=1\n"),
              std::string::npos)
            << text;
    EXPECT_FALSE(HasTraceContaining("No node defined"));
}

// Node 42 is not in the table and "x" is not a number, so both entries drop out and the operator
// ends up with no node at all.
TEST_F(OperatorTest, AnOperatorWithoutKnownNodesWarnsAndRaisesEvent60) {
    Write("Product.ini", "[Product]\nName=P\n[Operator1]\nName=Ghost\nNodeIDs=42,x\nUniqueID=0\n");
    Operator ghost(Product(), L"Operator1", &table_, &processor_, 0, &lock_);
    EXPECT_TRUE(ghost.GetNodes().empty());
    EXPECT_TRUE(HasTraceContaining("WARNING: No node defined in operator Ghost!"));
    const auto events = testsupport::Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 60);
    EXPECT_EQ(events[0].flags, 6);
    ghost.SetSensitivity(-3);  // commands on an empty set still store and save
    EXPECT_EQ(ghost.GetSensitivity(), 0.0);
}

// Setting 0 stays hidden even at class 2, 1 shows the slider at class 0, and 2 needs class 2.
// Setting 3 shows it at class 1 but read-only, and editable at class 2. The out-of-range 9 is
// hidden.
TEST_F(OperatorTest, SliderVisibilityFollowsTheServiceMode) {
    struct Case {
        int setting;
        int levelClass;
        bool visible;
        bool readOnly;
    };
    const Case cases[] = {
            {0, 2, false, false}, {1, 0, true, false}, {2, 0, false, false}, {2, 2, true, false},
            {3, 1, true, true},   {3, 2, true, false}, {9, 0, false, false},
    };
    for (const Case& c : cases) {
        Write("Product.ini",
              "[Product]\nName=P\n[Op]\nNodeIDs=1\nUniqueID=0\nSensitivitySliderVisible=" +
                      std::to_string(c.setting) + "\n");
        SetUserLevelClass(c.levelClass);
        Operator op(Product(), L"Op", &table_, &processor_, 0, &lock_);
        EXPECT_EQ(op.IsSliderVisible(), c.visible) << c.setting << "/" << c.levelClass;
        EXPECT_EQ(op.IsSliderReadOnly(), c.readOnly) << c.setting << "/" << c.levelClass;
    }
    // The level class is process-wide, so it is put back to 0; tests run later in this process
    // would otherwise start in service mode.
    SetUserLevelClass(0);
}

// Mode 0 passes nothing to the nodes. Modes 1, 3 and 7 pass start, value and accept, but they
// differ in the rest: mode 3 alone sets the processor's running flag, and after the accept modes 1
// and 3 have stored sensitivity 50 while mode 7 keeps 80.
TEST_F(OperatorTest, AutoLearnCommandsReachTheNodesByMode) {
    struct Case {
        int mode;
        bool setsRunning;
        const char* sensitivityAfterAccept;
    };
    const Case cases[] = {{0, false, "Sensitivity=80\n"},
                          {1, false, "Sensitivity=50\n"},
                          {3, true, "Sensitivity=50\n"},
                          {7, false, "Sensitivity=80\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The node table lives through the whole loop, so calls recorded for the mode before have
        // to go or the comparison below would see them too.
        table_.nodes[1].calls.clear();
        Write("Product.ini",
              "[Product]\nName=P\n[Op]\nNodeIDs=1\nUniqueID=0\nSensitivity=80\nAutoLearnMode=" +
                      std::to_string(c.mode) + "\n");
        Operator op(Product(), L"Op", &table_, &processor_, 0, &lock_);
        op.StartAutoLearn(nullptr);
        EXPECT_EQ(processor_.autoLearnRunning, c.setsRunning);
        op.SetAutoLearnValue(12);
        op.AcceptAutoLearn();
        EXPECT_FALSE(processor_.autoLearnRunning);
        const std::vector<std::string> expected =
                c.mode == 0 ? std::vector<std::string>{}
                            : std::vector<std::string>{"start " + std::to_string(c.mode),
                                                       "value 12", "accept"};
        EXPECT_EQ(table_.nodes[1].calls, expected);
        // Looked up in the file rather than in the operator, so the 50 of modes 1 and 3 proves
        // that accepting also saved it.
        EXPECT_NE(ReadIniText(File("Product.ini")).find(c.sensitivityAfterAccept),
                  std::string::npos);
    }

    Write("Product.ini", "[Product]\nName=P\n[Op]\nNodeIDs=1\nUniqueID=0\nAutoLearnMode=2\n");
    table_.nodes[1].learns = false;  // no node started: the processor's flag stays clear
    Operator op(Product(), L"Op", &table_, &processor_, 0, &lock_);
    op.StartAutoLearn(nullptr);
    EXPECT_FALSE(processor_.autoLearnRunning);
    // Drops what StartAutoLearn may have recorded, so the list compared below holds the reset
    // alone.
    table_.nodes[1].calls.clear();
    op.ResetSensitivity();
    EXPECT_EQ(table_.nodes[1].calls, std::vector<std::string>{"restore"});
    // With no Sensitivity key in the file this is also the reader's default; the "restore" call
    // above is what shows that the reset reached the node.
    EXPECT_EQ(op.GetSensitivity(), 50.0);
}

}  // namespace
