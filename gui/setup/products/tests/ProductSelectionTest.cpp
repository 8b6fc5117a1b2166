// The product selection panel against stand-ins of the machine host, the lane documents and the
// core's editing: the normalization after a manual product change is asked of the machine only
// for a switch that was made, and recorded only when the machine took it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "gui/controls/AccessItem.h"
#include "gui/controls/NorvoProductListBox.h"
#include "gui/host/testsupport/HostFakes.h"
#include "gui/services/GuiConfig.h"
#include "gui/setup/EditorLock.h"
#include "gui/setup/products/ProductSelectionDlg.h"
#include "platform/ui/UiTest.h"

namespace {

using hostfake::Told;

// One lane of three single-view setups, the first running.
struct Catalog : ProductCatalog {
    // The index in this list is the setup index; CurrentSetup reports 0, "Running".
    std::vector<std::wstring> names{L"Running", L"Spinach", L"Pasta"};
    void Lock() override {}
    void Unlock() override {}
    int SetupCount(int lane) override { return lane == 0 ? int(names.size()) : 0; }
    bool HasSetup(int lane, int setup) override {
        return lane == 0 && setup >= 0 && setup < int(names.size());
    }
    int ViewCount(int lane, int setup) override { return HasSetup(lane, setup) ? 1 : 0; }
    bool ViewName(int lane, int setup, int view, std::wstring& name) override {
        if (!HasSetup(lane, setup) || view != 0) return false;
        name = names[size_t(setup)];
        return true;
    }
    int CurrentSetup(int) override { return 0; }
    std::wstring Barcode(int, int) override { return {}; }
};

// Joins a real panel in a real frame window to the fakes. panel_ is declared last and so is
// destroyed first, while the catalog and the fakes it uses still exist.
class ProductSelection : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        testsupport::ClearAll();
        // The configuration is shared by the whole process and the test changes it, so TearDown
        // puts this copy back.
        saved_ = GetGuiConfig().GetSettings();
        SetProductCatalog(&catalog_);
        // One lane with three setups, in step with the catalog. OnAccept skips a choice that is
        // not below the documents' setup count, so a smaller number would keep setup 2 from being
        // switched.
        docs_.setups = {3};
        ASSERT_TRUE(frame_.CreateEx(0, L"frame", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1024, 768),
                                    nullptr, 0));
        CProductSelectionDlg::AddTemplate();
        ASSERT_TRUE(panel_.CreatePanel(CProductSelectionDlg::IDD, &frame_));
    }
    void TearDown() override {
        // The panel goes before the frame that is its parent, and the catalog is withdrawn only
        // once the panel is gone.
        panel_.DestroyWindow();
        frame_.DestroyWindow();
        SetProductCatalog(nullptr);
        GetGuiConfig().GetSettings() = saved_;
    }
    // The operator chooses the setup and accepts.
    void SwitchTo(int setup) {
        panel_.ShowDialog();
        ui::PumpUntilIdle();
        panel_.Products().SelectSetup(setup);
        // Stands for the list's own notice of a click; the panel copies the selection into its
        // choice when this message arrives.
        panel_.SendMessage(WM_LIST_CHOSEN, CProductSelectionDlg::IDC_PRODUCTS, 0);
        // A failure here leaves only SwitchTo; the expectations of the calling case still run.
        ASSERT_EQ(panel_.GetChoice(0), setup);
        panel_.SendMessage(WM_COMMAND, CProductSelectionDlg::IDC_ACCEPT, 0);
        ui::PumpUntilIdle();
    }
    // Counts the recorded events by their text in the trace, which ClearAll empties before each
    // case.
    static size_t NormalizationsRecorded() {
        return testsupport::CountTraceContaining("Normalization after manual product change");
    }

    CGuiConfig::Settings saved_;
    Catalog catalog_;
    hostfake::FakeMachineHost machine_;
    hostfake::FakeLaneDocs docs_;
    hostfake::FakeCoreEditing editing_;
    CWnd frame_;
    CProductSelectionDlg panel_;
};

TEST_F(ProductSelection, TheNormalizationAfterASwitchGoesByWhatTheMachineSays) {
    struct Case {
        const char* what;
        bool normalizeAfterChange, switchMade, machine;
        // What the lane documents and the machine are expected to have been asked, in order; an
        // empty list means not asked at all.
        Told switched, machineTold;
        size_t recorded;
    };
    // The second and third cases differ in where the chain stops. A refused switch means that the
    // machine is never asked; without a machine the request is still noted as told, but no event
    // is recorded.
    const Case cases[] = {
            {"switched, normalized", true, true, true, {"switch 0 to 2 from the panel"},
             {"normalize"}, 1},
            {"the core refused the switch", true, false, true,
             {"switch 0 to 2 from the panel, refused"}, {}, 0},
            {"no machine to normalize", true, true, false, {"switch 0 to 2 from the panel"},
             {"normalize"}, 0},
            {"no normalization wanted", false, true, true, {"switch 0 to 2 from the panel"}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The trace and the told lists grow with each call, so they are emptied here; otherwise a
        // case would also see the calls of those before it.
        testsupport::ClearAll();
        docs_.told.clear();
        machine_.told.clear();
        editing_.told.clear();
        GetGuiConfig().GetSettings().normalizeAfterProductChange = c.normalizeAfterChange;
        docs_.switches = c.switchMade;
        machine_.machine = c.machine;
        SwitchTo(2);
        EXPECT_EQ(docs_.told, c.switched);
        EXPECT_EQ(machine_.told, c.machineTold);
        EXPECT_EQ(NormalizationsRecorded(), c.recorded);
        // The panel's editing lock held while shown, then given back; the plant told anew.
        EXPECT_EQ(editing_.told, (Told{"editing begins", "machine record", "editing ends"}));
        // Accept must have hidden the panel, and the hiding must have closed its editor, whether
        // or not the switch was made.
        EXPECT_FALSE(panel_.IsWindowVisible());
        EXPECT_EQ(GetOpenEditorCount(), 0);
    }
}

}  // namespace
