// Access rights of the touch controls per user level, stored in access.ini.
#include <memory>

#include "gui/controls/NorvoButton.h"
#include "gui/resources/ControlArtwork.h"
#include "gui/services/testsupport/ConfigFixture.h"
#include "platform/ui/UiTest.h"

namespace guitest {
namespace {

class AccessTest : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        StartControls();
        ASSERT_TRUE(
                panel_.CreateEx(0, L"", WS_POPUP | WS_VISIBLE, CRect(0, 0, 258, 772), nullptr, 0));
    }
    void TearDown() override {
        // The buttons are children of the panel and go before its window does. The user level
        // source is cleared as well, so it does not outlast the test.
        buttons_.clear();
        panel_.DestroyWindow();
        touch::SetUserLevelSource(nullptr);
        ConfigTest::TearDown();
    }
    CNorvoButton& Add(UINT id) {
        // The vector holds pointers, so a returned reference stays valid when later buttons make
        // the vector grow.
        buttons_.push_back(std::make_unique<CNorvoButton>());
        EXPECT_TRUE(buttons_.back()->Create(L"b", WS_CHILD | WS_VISIBLE, CRect(0, 0, 50, 50),
                                            &panel_, id));
        return *buttons_.back();
    }
    // Visible and enabled at each level, after applying the panel's rights.
    std::string States(CGuiConfig& config, int dialogId, CWnd& control) {
        // Gives one letter per level from 0 to 3: E for visible and enabled, D for visible but
        // disabled, H for hidden. The window is not reset between levels, so a right that leaves
        // something alone shows what the level before it left.
        std::string out;
        for (int level = 0; level < 4; ++level) {
            config.SetUserLevel(level);
            config.ApplyAccessRights(dialogId);
            out += control.IsWindowVisible() ? (control.IsWindowEnabled() ? 'E' : 'D') : 'H';
        }
        return out;
    }

    CWnd panel_;
    std::vector<std::unique_ptr<CNorvoButton>> buttons_;
};

TEST_F(AccessTest, DefaultsAndStoredRightsPerLevel) {
    // A stored number packs four rights of two bits each, level 0 in the highest pair. 16 is 00 01
    // 00 00, so 0, 1, 0, 0; 255 is 3 at every level. 3459 has no entry, so it keeps the rights
    // passed at registration.
    WriteIni("access.ini", "[3081]\n3460=255\n3461=16\n3462=999\n");
    CGuiConfig& config = Load();
    CNorvoButton& byDefault = Add(3459);
    CNorvoButton& leftToPanel = Add(3460);
    CNorvoButton& stored = Add(3461);  // 0, 1, 0, 0
    CNorvoButton& big = Add(3462);     // 999: its low 8 bits, 231 = 3, 2, 1, 3
    config.RegisterControlAccess(&panel_, 3081, 3459, 2, 2, 0, 0, 61);
    config.RegisterControlAccess(&panel_, 3081, 3460, 2, 2, 0, 0, -1);
    config.RegisterControlAccess(&panel_, 3081, 3461, 2, 2, 2, 2, -1);
    config.RegisterControlAccess(&panel_, 3081, 3462, 0, 0, 0, 0, -1);
    // Packs the rights the way the file does: 2, 2, 0, 0 gives 128 + 32 = 160.
    EXPECT_EQ(byDefault.m_rights[0] * 64 + byDefault.m_rights[1] * 16 + byDefault.m_rights[2] * 4 +
                      byDefault.m_rights[3],
              160);
    EXPECT_EQ(byDefault.m_helpTextId, 61);
    // Right 2 hides the control and right 0 shows and enables it.
    EXPECT_EQ(States(config, 3081, byDefault), "HHEE");
    // Disabled by hand first: right 3 must leave this in place, where right 0 would enable the
    // button again.
    leftToPanel.EnableWindow(0);
    EXPECT_EQ(States(config, 3081, leftToPanel), "DDDD");  // untouched at every level
    // The stored 0, 1, 0, 0 wins over the 2, 2, 2, 2 given at registration, which would have read
    // HHHH.
    EXPECT_EQ(States(config, 3081, stored), "EDEE");
    EXPECT_EQ(big.m_rights[0], 3);
    EXPECT_EQ(big.m_rights[1], 2);
    // Right 1 only disables: hidden by level 1's right 2 before, still hidden at level 2.
    config.SetUserLevel(1);
    config.ApplyAccessRights(3081);
    config.SetUserLevel(2);
    config.ApplyAccessRights(3081);
    EXPECT_FALSE(big.IsWindowVisible());
    EXPECT_FALSE(big.IsWindowEnabled());
}

TEST_F(AccessTest, OnlyTouchControlsOfThePanelAreRegistered) {
    CGuiConfig& config = Load();
    CWnd plain;
    ASSERT_TRUE(plain.Create(L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 5, 5), &panel_, 77));
    // Window 77 exists but is no touch control, and 78 does not exist at all; both calls must
    // leave the registry empty.
    config.RegisterControlAccess(&panel_, 5000, 77, 2, 2, 2, 2, -1);
    config.RegisterControlAccess(&panel_, 5000, 78, 2, 2, 2, 2, -1);
    EXPECT_TRUE(config.GetAccessRegistry().empty());
    config.ApplyAccessRights(5000);  // nobody registered it: nothing happens
    EXPECT_TRUE(plain.IsWindowVisible());
}

TEST_F(AccessTest, WrittenRightsListEveryControlAndGoneControlsLeave) {
    CGuiConfig& config = Load();
    Add(10);
    Add(11);
    config.RegisterControlAccess(&panel_, 3081, 10, 2, 2, 0, 0, -1);
    config.RegisterControlAccess(&panel_, 3100, 11, 0, 0, 0, 0, -1);
    // The rights live in the control itself, so the write below must pick up this edit: 1, 0, 0, 0
    // is 64.
    buttons_[1]->m_rights[0] = 1;  // as the user settings sheet edits them
    config.WriteAccessRights();
    EXPECT_EQ(
            Python(std::string(kReadIni) +
                           "print(ini['Revision']['rev'], dict(ini['3081']), dict(ini['3100']))\n",
                   "access.ini"),
            "1 {'10': '160'} {'11': '64'}\n");
    // Destroying the button takes it out of the registry, while its panel's entry stays with an
    // empty list. Without that, applying the rights below would reach a destroyed control.
    buttons_.erase(buttons_.begin());
    EXPECT_TRUE(config.GetAccessRegistry().at(3081).controls.empty());
    config.ApplyAccessRights(3081);  // nothing left to touch
    EXPECT_EQ(config.GetAccessRegistry().at(3100).controls.size(), 1u);
}

}  // namespace
}  // namespace guitest
