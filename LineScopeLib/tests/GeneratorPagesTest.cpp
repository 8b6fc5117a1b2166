// The generator pages of the peripheral diagnostics sheet on their simulated devices: the TCP
// high-voltage generator page on simulators/generator.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/peripherals/SpellmanGenerator.h"
#include "IOBMachine/peripherals/tests/BoardOutput.h"
#include "LineScopeLib/SPGenDiag.h"
#include "gui/testsupport/XScreen.h"
#include "platform/ui/UiTest.h"
#include "simulators/generator/HvGeneratorRig.h"

namespace genpages {

// Runs a sheet of one page modally; `script` runs once it shows. Every modal dialog opened
// meanwhile goes to `dialogs` (which must end it), message boxes are kept and answered OK.
class PageHost {
public:
    explicit PageHost(CPropertyPage& page) : page_(page) {}
    ~PageHost() { ui::test::SetModalHandler(nullptr); }
    std::function<void(CDialog&)> dialogs;
    std::vector<std::wstring> boxes;

    void Run(const std::function<void(CPropertySheet&)>& script) {
        CPropertySheet sheet(L"Peripheral Diagnostics");
        sheet.AddPage(&page_);
        ui::test::SetModalHandler([&](CWnd* w) {
            if (w == &sheet) {
                script(sheet);
                sheet.PressButton(IDOK);
                return;
            }
            if (auto* d = dynamic_cast<CDialog*>(w); d && d->m_nIDHelp < 0xF000 && dialogs) {
                dialogs(*d);
                return;
            }
            if (CWnd* text = w->GetDlgItem(0xFFFF)) boxes.push_back(text->GetWindowText());
            w->SendMessage(WM_COMMAND, IDOK, 0);
        });
        sheet.DoModal();
    }

private:
    CPropertyPage& page_;
};

void Click(CWnd* w, UINT id) { w->SendMessage(WM_COMMAND, id, 0); }

class SPGenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ui::test::Start(); }
    void SetUp() override {
        testsupport::ClearAll();
        ASSERT_TRUE(rig_.Start());
        SpellmanGenerator::Settings s;
        s.ipAddress = "127.0.0.1";
        s.port = rig_.Port();
        s.timeoutMs = 300;
        gen_ = std::make_unique<SpellmanGenerator>(&board_, [] { return false; }, s);
        ASSERT_TRUE(gen_->IsConnected());
    }
    // The peer logs what it received on its own time.
    bool Sent(const std::string& command) { return rig_.WaitForCommand(command, 10000); }
    bool SentSoFar(const std::string& command) {
        for (const std::string& c : rig_.Commands())
            if (c == command) return true;
        return false;
    }

    sim::HvGeneratorRig rig_;
    testsupport::BoardOutput board_;
    std::unique_ptr<SpellmanGenerator> gen_;
};

TEST(SPGenPage, WithoutTheTcpGeneratorItShowsTheNoteAndNeverPolls) {
    ui::test::Start();
    testsupport::BoardOutput builtIn;
    SPGenDiag page(builtIn, 16);
    EXPECT_EQ(page.GetSpellman(), nullptr);
    PageHost(page).Run([&](CPropertySheet&) {
        ui::test::AdvanceClock(1500, 100);
        EXPECT_EQ(page.GetDlgItemText(SPGenDiag::IDC_STATUS), L"NOTE: Generator not connected!");
        EXPECT_EQ(page.GetDlgItemText(SPGenDiag::IDC_KV_SETPOINT), L"0");
        EXPECT_EQ(page.GetDlgItemText(SPGenDiag::IDC_SEASONING), L"Unknown");
        Click(&page, SPGenDiag::IDC_XRAYS_ON);
        EXPECT_TRUE(builtIn.Edges().empty());
    });
}

// Each tick reads the generator; the fault code sets one box, 43 none but the maintenance
// note (which stays), 40000 the communication box.
TEST_F(SPGenTest, TicksShowReadbacksFaultsAndHours) {
    gen_->SetKVMA(60.0, 0.5);
    rig_.Control(R"({"faults": [43, 40000, 3], "rrpt": 1})");
    SPGenDiag page(*gen_, 16);
    PageHost(page).Run([&](CPropertySheet&) {
        auto text = [&](UINT id) { return page.GetDlgItemText(id); };
        auto checked = [&] {
            std::vector<int> boxes;
            for (int i = 0; i < 10; ++i)
                if (page.IsDlgButtonChecked(SPGenDiag::kFaultBoxes[i])) boxes.push_back(i);
            return boxes;
        };
        EXPECT_EQ(text(SPGenDiag::IDC_TEMPERATURE), L"0");  // until the first tick
        ui::test::AdvanceClock(500, 500);
        EXPECT_EQ(text(SPGenDiag::IDC_TEMPERATURE), L"34.5");
        EXPECT_EQ(text(SPGenDiag::IDC_FILAMENT), L"1");
        EXPECT_EQ(text(SPGenDiag::IDC_KV_SETPOINT), L"60");
        EXPECT_EQ(text(SPGenDiag::IDC_KV_READBACK), L"0");
        EXPECT_EQ(text(SPGenDiag::IDC_MA_SETPOINT), L"0.5");
        EXPECT_EQ(text(SPGenDiag::IDC_HOURS_ON + 3), L"1234.56");
        EXPECT_EQ(text(SPGenDiag::IDC_SEASONING),
                  L"Seasoning process required due to a off time between 7 and 14 days.");
        EXPECT_EQ(checked(), std::vector<int>{});
        EXPECT_EQ(text(SPGenDiag::IDC_STATUS),
                  L"NOTE: Generator preventative maintenance required!");
        ui::test::AdvanceClock(500, 500);
        EXPECT_EQ(checked(), std::vector<int>{9});
        ui::test::AdvanceClock(500, 500);
        EXPECT_EQ(checked(), std::vector<int>{2});
        EXPECT_EQ(text(SPGenDiag::IDC_STATUS),
                  L"NOTE: Generator preventative maintenance required!");
        // A silent generator: the failure values, each exchange bounded by its time-out.
        rig_.Control(R"({"silent": ["TMON", "VSET", "HVON", "FLT"]})");
        ui::test::AdvanceClock(500, 500);
        EXPECT_EQ(text(SPGenDiag::IDC_TEMPERATURE), L"-1");
        EXPECT_EQ(text(SPGenDiag::IDC_KV_SETPOINT), L"-1");
        EXPECT_EQ(text(SPGenDiag::IDC_HOURS_ON), L"-1");
    });
}

// The setpoint dialog takes only numbers within the generator's range; the page sends it.
TEST_F(SPGenTest, SetpointDialogChecksTheRangeAndThePageSendsIt) {
    struct Case {
        UINT button;
        const wchar_t* typed;
        const char* sent;  // null: refused
    };
    const Case cases[] = {{SPGenDiag::IDC_CHANGE_KV, L"34.9", nullptr},
                          {SPGenDiag::IDC_CHANGE_KV, L"140.1", nullptr},
                          {SPGenDiag::IDC_CHANGE_KV, L"35", "VREF 350"},
                          {SPGenDiag::IDC_CHANGE_KV, L"140", "VREF 1400"},
                          {SPGenDiag::IDC_CHANGE_KV, L"6O", nullptr},
                          {SPGenDiag::IDC_CHANGE_MA, L"0", nullptr},
                          {SPGenDiag::IDC_CHANGE_MA, L"0.001", "IREF 1"},
                          {SPGenDiag::IDC_CHANGE_MA, L"8.001", nullptr}};
    SPGenDiag page(*gen_, 16);
    PageHost host(page);
    std::wstring caption, explanation;
    const wchar_t* typed = L"";
    host.dialogs = [&](CDialog& d) {
        caption = d.GetWindowText();
        explanation = d.GetDlgItemText(SPGenChangeSetpoint::IDC_TEXT);
        d.SetDlgItemText(SPGenChangeSetpoint::IDC_VALUE, typed);
        const size_t boxes = host.boxes.size();
        d.SendMessage(WM_COMMAND, IDOK, 0);
        if (host.boxes.size() > boxes) d.SendMessage(WM_COMMAND, IDCANCEL, 0);  // refused
    };
    host.Run([&](CPropertySheet&) {
        for (const Case& c : cases) {
            typed = c.typed;
            host.boxes.clear();
            rig_.ClearCommands();
            Click(&page, c.button);
            const bool kV = c.button == SPGenDiag::IDC_CHANGE_KV;
            EXPECT_EQ(host.boxes.size(), c.sent ? 0u : 1u) << c.typed;
            if (c.sent) {
                EXPECT_TRUE(Sent(c.sent)) << c.typed;
            } else {
                gen_->GetFilamentStatus();  // answered after all that came before it
                for (const std::string& sent : rig_.Commands())
                    EXPECT_NE(sent.substr(1, 3), "REF") << c.typed;  // no VREF, IREF
            }
            EXPECT_EQ(caption, kV ? L"Change kV setpoint" : L"Change mA setpoint");
        }
        EXPECT_EQ(explanation,
                  L"Please enter the new mA setpoint.\nValid values are between 0.001mA and "
                  L"8.000mA.");
        EXPECT_TRUE(gen_->GetCurrentSetpoint() == 0.001);
    });
}

// A seasoning whose state cannot be read ends at the first tick; closing a running one stops
// it, which switches the enable output off again.
TEST_F(SPGenTest, SeasoningEndsOnAnUnreadableStateAndClosingStopsIt) {
    rig_.Control(R"({"rrpt": 99})");  // running (state 0) until closed
    SPGenSeasoning closed(gen_.get());
    ui::test::SetModalHandler([&](CWnd*) {
        EXPECT_EQ(closed.GetDlgItemText(SPGenSeasoning::IDC_TEXT),
                  L"No generator seasoning process required.");
        rig_.ClearCommands();
        closed.SendMessage(WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(Sent("STS 0"));
        ui::test::AdvanceClock(1000, 500);
        EXPECT_FALSE(SentSoFar("STPS"));
        EXPECT_TRUE(board_.Output());
        closed.SendMessage(WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(closed.DoModal(), IDCANCEL);
    ui::test::SetModalHandler(nullptr);
    EXPECT_TRUE(Sent("STPS"));
    EXPECT_FALSE(board_.Output());

    rig_.Control(R"({"rrpt": 2, "silent": ["RSS"]})");
    SPGenSeasoning ended(gen_.get());
    ui::test::SetModalHandler([&](CWnd*) {
        EXPECT_EQ(ended.GetDlgItemText(SPGenSeasoning::IDC_TEXT).rfind(
                          L"Generator seasoning process required due to a off time between 14 "
                          L"and 30 days.",
                          0),
                  0u);
        rig_.ClearCommands();
        ended.SendMessage(WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(Sent("STS 2"));
        EXPECT_TRUE(board_.Output());
        EXPECT_FALSE(ended.GetDlgItem(IDOK)->IsWindowEnabled());
        ui::test::AdvanceClock(500, 500);  // no answer: the generator counts as lost
        EXPECT_FALSE(board_.Output());
        EXPECT_EQ(ended.GetDlgItemText(SPGenSeasoning::IDC_TEXT),
                  L"Generator seasoning process ended.\nPress 'Close' to continue.");
        EXPECT_EQ(ended.GetDlgItem(IDCANCEL)->GetWindowText(), L"Close");
        ended.SendMessage(WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(ended.DoModal(), IDCANCEL);
}

}  // namespace genpages
