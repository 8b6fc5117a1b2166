// The generator pages of the peripheral diagnostics sheet on their simulated devices: the TCP
// high-voltage generator page on simulators/generator, the generator board page on
// simulators/genboard.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/peripherals/SpellmanGenerator.h"
#include "IOBMachine/peripherals/tests/BoardOutput.h"
#include "IOBMachine/peripherals/NVGenConversions.h"
#include "IOBMachine/peripherals/NVGenIfc.h"
#include "LineScopeLib/diagnostics/CQDGenDiag.h"
#include "LineScopeLib/diagnostics/DiagPause.h"
#include "LineScopeLib/diagnostics/SPGenDiag.h"
#include "LineScopeLib/tests/NullMachine.h"
#include "LineScopeLib/tests/PageHost.h"
#include "platform/ui/UiTest.h"
#include "simulators/generator/HvGeneratorRig.h"
#include "simulators/genboard/GeneratorBoardSim.h"

namespace genpages {

using diagtest::Click;
using diagtest::PageHost;


// Runs the two generator pages in a hosted property sheet against simulated devices. A test builds
// the device first, then the page on top of it, and plays the user in a script passed to
// PageHost::Run. In the script AdvanceClock brings on the page's ticks and Click presses its
// buttons. Results are read from the page's texts, from the commands or EEPROM cells of the
// simulator, and from the switching edges the board output recorded. SPGenTest holds a connected
// TCP generator, QDGenTest the simulated boards and their interface. The simulators work on their
// own time, so a check on them first waits for the command or the board.
class SPGenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ui::test::Start(); }
    // The rig must run before the settings are filled, because its port is known only then.
    // ClearAll comes first so that nothing recorded by an earlier test counts in this one.
    void SetUp() override {
        testsupport::ClearAll();
        ASSERT_TRUE(rig_.Start());
        SpellmanGenerator::Settings s;
        s.ipAddress = "127.0.0.1";
        s.port = rig_.Port();
        // A short reply time-out keeps the tests quick that silence some commands, since each
        // unanswered exchange lasts that long in real time.
        s.timeoutMs = 300;
        gen_ = std::make_unique<SpellmanGenerator>(&board_, [] { return false; }, s);
        ASSERT_TRUE(gen_->IsConnected());
    }
    // The peer logs what it received on its own time.
    bool Sent(const std::string& command) { return rig_.WaitForCommand(command); }
    // Looks at the log as it stands and does not wait. It suits the check that a command has not
    // come, while Sent suits the check that one has.
    bool SentSoFar(const std::string& command) {
        for (const std::string& c : rig_.Commands())
            if (c == command) return true;
        return false;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // generator goes while the board output it points to and the rig it is connected to still
    // exist.
    sim::HvGeneratorRig rig_;
    testsupport::BoardOutput board_;
    std::unique_ptr<SpellmanGenerator> gen_;
};

TEST(SPGenPage, WithoutTheTcpGeneratorItShowsTheNoteAndNeverPolls) {
    // There is no fixture behind this test, so it starts the UI test environment itself before it
    // makes a page.
    ui::test::Start();
    testsupport::BoardOutput builtIn;
    SPGenDiag page(builtIn, 16);
    EXPECT_EQ(page.GetSpellman(), nullptr);
    PageHost(page).Run([&](CPropertySheet&) {
        // 1500 ms would hold three of the 500 ms ticks used below. The texts must still be the
        // opening ones: a setpoint of 0, not the -1 that a failed reading shows.
        ui::test::AdvanceClock(1500, 100);
        EXPECT_EQ(page.GetDlgItemText(SPGenDiag::IDC_STATUS), L"NOTE: Generator not connected!");
        EXPECT_EQ(page.GetDlgItemText(SPGenDiag::IDC_KV_SETPOINT), L"0");
        EXPECT_EQ(page.GetDlgItemText(SPGenDiag::IDC_SEASONING), L"Unknown");
        // The page was given a plain board output and no TCP generator, so the click must leave
        // that output alone: not one edge is recorded.
        Click(&page, SPGenDiag::IDC_XRAYS_ON);
        EXPECT_TRUE(builtIn.Edges().empty());
    });
}

// Each tick reads the generator; the fault code sets one box, 43 none but the maintenance
// note (which stays), 40000 the communication box.
TEST_F(SPGenTest, TicksShowReadbacksFaultsAndHours) {
    // These setpoints come back below as the texts 60 and 0.5, which shows that the page reads
    // them from the generator.
    gen_->SetKVMA(60.0, 0.5);
    // The simulator hands out the listed faults one per tick, in this order, so the three ticks
    // below see 43, then 40000, then 3. The value rrpt 1 leads to the text for an off time of 7 to
    // 14 days.
    rig_.Control(R"({"faults": [43, 40000, 3], "rrpt": 1})");
    SPGenDiag page(*gen_, 16);
    PageHost(page).Run([&](CPropertySheet&) {
        auto text = [&](UINT id) { return page.GetDlgItemText(id); };
        // Collects the indices of all checked fault boxes, not just the expected one, so a box
        // left over from the tick before would show up in the comparison.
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
        // The hour fields have consecutive ids, so the fourth is reached by adding 3; the ids must
        // stay in a row.
        EXPECT_EQ(text(SPGenDiag::IDC_HOURS_ON + 3), L"1234.56");
        EXPECT_EQ(text(SPGenDiag::IDC_SEASONING),
                  L"Seasoning process required due to a off time between 7 and 14 days.");
        // Fault 43 is the first one read. It checks no box and shows up in the status text alone.
        EXPECT_EQ(checked(), std::vector<int>{});
        EXPECT_EQ(text(SPGenDiag::IDC_STATUS),
                  L"NOTE: Generator preventative maintenance required!");
        ui::test::AdvanceClock(500, 500);
        EXPECT_EQ(checked(), std::vector<int>{9});
        ui::test::AdvanceClock(500, 500);
        // Fault 3 checks the box with index 2, and the box with index 9 from the tick before is
        // cleared again. The maintenance note from the first tick is still there.
        EXPECT_EQ(checked(), std::vector<int>{2});
        EXPECT_EQ(text(SPGenDiag::IDC_STATUS),
                  L"NOTE: Generator preventative maintenance required!");
        // A silent generator: the failure values, each exchange bounded by its time-out.
        rig_.Control(R"({"silent": ["TMON", "VSET", "HVON", "FLT"]})");
        // The four silenced commands run into their time-outs within this one tick. The fields
        // then show -1 and do not keep the last good value.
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
    // The rows lie on both sides of the range ends: 35 and 140 kV pass, 34.9 and 140.1 do not.
    // They also fix the scale of the command: kV times 10, so 35 is sent as 350, and mA times
    // 1000, so 0.001 is sent as 1. The text "6O" ends in a letter, not in a zero.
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
    // The dialog handler captures this by reference, so each case sets it before the click that
    // opens the dialog.
    const wchar_t* typed = L"";
    host.dialogs = [&](CDialog& d) {
        caption = d.GetWindowText();
        explanation = d.GetDlgItemText(SPGenChangeSetpoint::IDC_TEXT);
        d.SetDlgItemText(SPGenChangeSetpoint::IDC_VALUE, typed);
        // OK on a bad value brings up a message box and leaves the dialog open. The grown number
        // of boxes tells the handler of a refusal, and it must then cancel, or the click that
        // opened the dialog would not return.
        const size_t boxes = host.boxes.size();
        d.SendMessage(WM_COMMAND, IDOK, 0);
        if (host.boxes.size() > boxes) d.SendMessage(WM_COMMAND, IDCANCEL, 0);  // refused
    };
    host.Run([&](CPropertySheet&) {
        for (const Case& c : cases) {
            typed = c.typed;
            host.boxes.clear();
            // The log is emptied for each case, so a command sent by an earlier case cannot
            // satisfy the check.
            rig_.ClearCommands();
            Click(&page, c.button);
            const bool kV = c.button == SPGenDiag::IDC_CHANGE_KV;
            EXPECT_EQ(host.boxes.size(), c.sent ? 0u : 1u) << c.typed;
            if (c.sent) {
                EXPECT_TRUE(Sent(c.sent)) << c.typed;
            } else {
                gen_->GetFilamentStatus();  // answered after all that came before it
                // Characters two to four are compared, which catches "VREF 350" and "IREF 1"
                // alike.
                for (const std::string& sent : rig_.Commands())
                    EXPECT_NE(sent.substr(1, 3), "REF") << c.typed;  // no VREF, IREF
            }
            EXPECT_EQ(caption, kV ? L"Change kV setpoint" : L"Change mA setpoint");
        }
        // The last case was one for mA, so the text kept from the dialog is the one with the mA
        // range.
        EXPECT_EQ(explanation,
                  L"Please enter the new mA setpoint.\nValid values are between 0.001mA and "
                  L"8.000mA.");
        // 0.001 was the last accepted current. The refused 8.001 after it has not changed the
        // setpoint.
        EXPECT_TRUE(gen_->GetCurrentSetpoint() == 0.001);
    });
}

// A seasoning whose state cannot be read ends at the first tick; closing a running one stops
// it, which switches the enable output off again.
TEST_F(SPGenTest, SeasoningEndsOnAnUnreadableStateAndClosingStopsIt) {
    rig_.Control(R"({"rrpt": 99})");  // running (state 0) until closed
    SPGenSeasoning closed(gen_.get());
    // The handler runs inside DoModal and must close the dialog itself, otherwise DoModal does not
    // return.
    ui::test::SetModalHandler([&](CWnd*) {
        EXPECT_EQ(closed.GetDlgItemText(SPGenSeasoning::IDC_TEXT),
                  L"No generator seasoning process required.");
        // Cleared after the dialog has opened, so the STS command found next comes from the OK
        // click.
        rig_.ClearCommands();
        closed.SendMessage(WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(Sent("STS 0"));
        // Two ticks with the state still running: no stop command may go out and the enable output
        // must stay on.
        ui::test::AdvanceClock(1000, 500);
        EXPECT_FALSE(SentSoFar("STPS"));
        EXPECT_TRUE(board_.Output());
        closed.SendMessage(WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(closed.DoModal(), IDCANCEL);
    // The handler refers to the dialog just closed, so it is taken away before the next dialog
    // gets its own.
    ui::test::SetModalHandler(nullptr);
    EXPECT_TRUE(Sent("STPS"));
    EXPECT_FALSE(board_.Output());

    // The value 2 gives the text for 14 to 30 days and is sent as "STS 2" at the start. RSS stays
    // unanswered, so the state cannot be read at the first tick.
    rig_.Control(R"({"rrpt": 2, "silent": ["RSS"]})");
    SPGenSeasoning ended(gen_.get());
    ui::test::SetModalHandler([&](CWnd*) {
        // A search from the end that may start only at position 0 is a test for a prefix, so the
        // text may go on after this sentence.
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
        // The output is off before the dialog closes, so the lost state has ended the run and not
        // the Close button.
        EXPECT_FALSE(board_.Output());
        EXPECT_EQ(ended.GetDlgItemText(SPGenSeasoning::IDC_TEXT),
                  L"Generator seasoning process ended.\nPress 'Close' to continue.");
        // The button changes its text but keeps its id, so IDCANCEL still closes the dialog and is
        // what DoModal returns.
        EXPECT_EQ(ended.GetDlgItem(IDCANCEL)->GetWindowText(), L"Close");
        ended.SendMessage(WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(ended.DoModal(), IDCANCEL);
}

// --- generator board page -------------------------------------------------------------------

// The demands as the configuration takes them.
class ConfigMachine : public diagtest::NullMachine {
public:
    // Voltage and current go into one list in the order of the calls. The expected {60, 0.2}
    // therefore proves the order, and also that there was just one pair of writes.
    void SetVoltage(double kV) override { writes.push_back(kV); }
    void SetCurrent(double mA) override { writes.push_back(mA); }
    bool AreMachineSettingsActive() override { return true; }
    std::vector<double> writes;
};

using diagtest::WaitUntil;

// Builds simulated boards and, on first use, the interface that finds them. A test adds a board,
// waits with HasBoard until the interface lists it, and then lets a tick of the page clock take it
// up.
class QDGenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ui::test::Start();
        // The pages' pauses go through this hook, and an empty one makes them cost no time. It
        // outlives a single test, so it is taken away again when the suite ends.
        diag::SetPauseHook([](uint32_t) {});
    }
    static void TearDownTestSuite() { diag::SetPauseHook(nullptr); }
    void SetUp() override {
        testsupport::ClearAll();
        // Set before the first board or interface is made, so that both see the folder of this
        // test. The last argument overwrites the value left by the test before.
        setenv("TESSARO_RUNTIME_DIR", scratch_.Path().c_str(), 1);
    }
    void TearDown() override {
        // The interface goes before the boards it talks to, and both go before the scratch folder,
        // which is a member and is destroyed later.
        ifc_.reset();
        boards_.clear();
    }
    // An identified board of a generator type index, as the maker programs it.
    sim::GeneratorBoardSim& AddBoard(int type, uint8_t general = nvgen::kStatusNoSupervision) {
        // This name differs from the serial number in the EEPROM. The page shows the latter,
        // SN4711.
        boards_.push_back(std::make_unique<sim::GeneratorBoardSim>("SN-" + std::to_string(type)));
        // The reference stays valid when more boards are added, because the vector moves its
        // pointers and not the boards.
        auto& b = *boards_.back();
        const std::string serial = "SN4711";
        // Cell 0 holds the number in bits 2 to 4: 1 | (3 << 2) is 13, and (13 >> 2) & 7 gives back
        // the 3 that the page shows.
        b.SetEeprom(0, uint8_t(1 | (3 << 2)));
        // The serial number starts at cell 1 and the type lies in cell 9, so there is room for
        // eight characters. SN4711 fills cells 1 to 6.
        for (size_t i = 0; i < serial.size(); ++i) b.SetEeprom(1 + int(i), uint8_t(serial[i]));
        b.SetEeprom(9, uint8_t(type));
        b.SetGeneralStatus(general);
        b.SetGeneratorStatus(1);
        return b;
    }
    NVGenIfc& Ifc() {
        // Made at first use, after SetUp has set the folder, and made anew after a reset. A
        // reference fetched before ifc_.reset() must not be used afterwards.
        if (!ifc_) ifc_ = std::make_unique<NVGenIfc>();
        return *ifc_;
    }
    // Asks the interface for its present devices. A new board does not appear at once, so the
    // tests repeat this in WaitUntil.
    bool HasBoard() {
        std::set<uint64_t> keys;
        Ifc().GetDeviceKeys(keys);
        return !keys.empty();
    }
    std::unique_ptr<CQDGenDiag> Page(Machine* machine = nullptr) {
        // The page gets the interface and the board output by reference, so it must be gone before
        // TearDown. The check of the access code is an exact comparison, which makes upper and
        // lower case count.
        return std::make_unique<CQDGenDiag>(nullptr, builtIn_, Ifc(), machine,
                                            [](const std::wstring& typed) {
                                                return typed == L"Gen-Code-42";
                                            });
    }
    static bool Enabled(CWnd* page, UINT id) { return page->GetDlgItem(id)->IsWindowEnabled(); }
    static bool Has(const std::wstring& log, const std::wstring& part) {
        return log.find(part) != std::wstring::npos;
    }

    testsupport::ScratchFolder scratch_{"qdgen-page"};
    std::vector<std::unique_ptr<sim::GeneratorBoardSim>> boards_;
    std::unique_ptr<NVGenIfc> ifc_;
    testsupport::BoardOutput builtIn_;
};

// No board: the page is disabled and says so; a board plugged in is taken up at the next tick
// with a cleared log; unplugged again, the page is blanked.
TEST_F(QDGenTest, FollowsTheBoardOutAndIn) {
    auto page = Page();
    PageHost(*page).Run([&](CPropertySheet&) {
        EXPECT_EQ(page->GetDlgItemText(CQDGenDiag::IDC_LIBRARY), L"NVGenLib v1.21");
        ui::test::AdvanceClock(250, 250);
        EXPECT_FALSE(page->IsWindowEnabled());
        EXPECT_EQ(page->GetDlgItemText(CQDGenDiag::IDC_DEVICE), L"No NVGen connected!");
        // Puts something into the log, so that the empty log after the board has come shows that
        // it was cleared.
        Click(page.get(), CQDGenDiag::IDC_ECHO);
        EXPECT_FALSE(page->LogText().empty());
        AddBoard(1);
        // Two clocks are at work here. The interface finds the board in real time, and the page
        // looks again when the UI clock moves on.
        ASSERT_TRUE(WaitUntil([&] { return HasBoard(); }));
        ui::test::AdvanceClock(250, 250);
        EXPECT_TRUE(page->IsWindowEnabled());
        EXPECT_EQ(page->LogText(), L"");
        EXPECT_NE(page->GetDlgItemText(CQDGenDiag::IDC_DEVICE), L"No NVGen connected!");
        EXPECT_EQ(page->GetDlgItemText(CQDGenDiag::IDC_SERIAL), L"SN4711");
        EXPECT_EQ(page->GetDlgItemText(CQDGenDiag::IDC_NUMBER), L"3");
        ui::test::AdvanceClock(250, 250);
        EXPECT_EQ(page->GetDlgItemText(CQDGenDiag::IDC_KV_MAX), L"84");
        boards_[0]->Unplug();
        // The page keeps the key of the board it showed. The wait makes sure that the interface
        // has noticed the loss before the next tick looks.
        ASSERT_TRUE(WaitUntil([&] { return !Ifc().IsConnected(page->Key()); }));
        ui::test::AdvanceClock(250, 250);
        EXPECT_FALSE(page->IsWindowEnabled());
        EXPECT_EQ(page->GetDlgItemText(CQDGenDiag::IDC_KV_MAX), L"");
    });
}

TEST(QDGenNumbers, TypedValuesMustBeDigitsWithOnePoint) {
    struct Case {
        const wchar_t* text;
        bool valid;
        double value;
    } cases[] = {{L"84", true, 84},   {L"0.5", true, 0.5}, {L".5", true, 0.5},
                 {L"5.", true, 5},    {L"1.2.3", false, 0}, {L"", false, 0},
                 {L"-1", false, 0},   {L"1e3", false, 0},   {L" 4", false, 0}};
    for (const Case& c : cases) {
        // A start value that no case expects: if a valid text were accepted without storing its
        // number, -7 would be left and fail the comparison.
        double v = -7;
        EXPECT_EQ(CQDGenDiag::ValidNumber(c.text, v), c.valid) << c.text;
        if (c.valid) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

// A typed kV at the rounded-up maximum is written as the exact maximum; refused texts give
// their box and the demand back; leaving restores the demands the page found, unless they
// were made the configuration.
TEST_F(QDGenTest, DemandsAreCheckedWrittenAndRestored) {
    // 30 to 84 kV, 0.1 to 0.24 mA, the board's own kV limit 80.6 (830 / 844 x 84 - 2).
    auto& board = AddBoard(1, 0);
    // The board was added with general status 0, so without the flag for no supervision. These two
    // readings then limit the voltage: 830 / 844 x 84 is 82.606, and 2 less is 80.606.
    board.SetAnalog(6, 830);
    board.SetAnalog(7, 844);
    ASSERT_TRUE(WaitUntil([&] { return HasBoard(); }));
    std::set<uint64_t> keys;
    Ifc().GetDeviceKeys(keys);
    const uint64_t key = *keys.begin();
    // These demands stand before the page opens. They are what it finds and has to restore on
    // leaving.
    ASSERT_EQ(Ifc().SetVoltage(key, 50), 0);
    ASSERT_EQ(Ifc().SetCurrent(key, 0.2), 0);
    ConfigMachine machine;
    {
        auto page = Page(&machine);
        PageHost host(*page);
        host.Run([&](CPropertySheet&) {
            EXPECT_EQ(page->GetDlgItemText(CQDGenDiag::IDC_WRITE_CONFIG),
                      L"Write kV and mA to global configuration");
            ui::test::AdvanceClock(250, 250);
            double lo = 0, hi = 0;
            ASSERT_EQ(Ifc().GetVoltageLimits(key, lo, hi), 0);
            EXPECT_NEAR(hi, 80.606, 0.001);
            // The page shows the limit of 80.606 rounded up to 81.
            EXPECT_EQ(page->GetDlgItemText(CQDGenDiag::IDC_KV_MAX), L"81");
            page->SetDlgItemText(CQDGenDiag::IDC_KV, L"81");  // the ceiling: the exact maximum
            Click(page.get(), CQDGenDiag::IDC_KV_WRITE);
            double kV = 0;
            Ifc().GetVoltageDemand(key, kV);
            // The demand equals the limit itself and not the typed 81, which would lie above it.
            // The log line still names 81.
            EXPECT_DOUBLE_EQ(kV, hi);
            EXPECT_TRUE(Has(page->LogText(), L"Voltage set to 81 kV"));
            // 82 is the first whole number above the maximum shown, so it must be refused.
            page->SetDlgItemText(CQDGenDiag::IDC_KV, L"82");
            Click(page.get(), CQDGenDiag::IDC_KV_WRITE);
            EXPECT_EQ(host.boxes,
                      std::vector<std::wstring>{
                              L"Please enter a valid voltage value >= 30 and <= 81"});
            for (const wchar_t* typed : {L"1.2.3", L""}) {
                host.boxes.clear();
                page->SetDlgItemText(CQDGenDiag::IDC_MA, typed);
                Click(page.get(), CQDGenDiag::IDC_MA_WRITE);
                EXPECT_EQ(host.boxes,
                          std::vector<std::wstring>{
                                  L"Please enter a valid current value >= 0.0 and <= 1.0"})
                        << typed;
                // After the refusal the field shows the present demand again, not the refused
                // text.
                EXPECT_EQ(page->GetDlgItemText(CQDGenDiag::IDC_MA), L"0.2");
            }
            page->SetDlgItemText(CQDGenDiag::IDC_VFD1, L"256");
            Click(page.get(), CQDGenDiag::IDC_VFD1_WRITE);
            EXPECT_EQ(host.boxes.back(), L"Please enter a valid VFD1 value >= 0 and <= 255");
            page->SetDlgItemText(CQDGenDiag::IDC_VFD2, L"200");
            Click(page.get(), CQDGenDiag::IDC_VFD2_WRITE);
            EXPECT_TRUE(Has(page->LogText(), L"VFD2 setpoint set to: 200"));
            // The VFD2 setpoint arrives unchanged at potentiometer 3 of the board.
            EXPECT_EQ(board.Poti(3), 200);
        });
    }
    double kV = 0, mA = 0;
    Ifc().GetVoltageDemand(key, kV);
    Ifc().GetCurrentDemand(key, mA);
    EXPECT_DOUBLE_EQ(kV, 50);  // restored
    EXPECT_DOUBLE_EQ(mA, 0.2);
    // Writing demands to the board has not touched the configuration, because its button was not
    // pressed.
    EXPECT_TRUE(machine.writes.empty());
    {
        auto page = Page(&machine);
        PageHost(*page).Run([&](CPropertySheet&) {
            ui::test::AdvanceClock(250, 250);  // the limits come with the first update
            page->SetDlgItemText(CQDGenDiag::IDC_KV, L"60");
            Click(page.get(), CQDGenDiag::IDC_KV_WRITE);
            // Pressed between 60 and 70, so the configuration takes 60 with the current of 0.2.
            // The 70 written afterwards is again only the page's own and is undone on leaving.
            Click(page.get(), CQDGenDiag::IDC_WRITE_CONFIG);
            page->SetDlgItemText(CQDGenDiag::IDC_KV, L"70");
            Click(page.get(), CQDGenDiag::IDC_KV_WRITE);
        });
    }
    EXPECT_EQ(machine.writes, (std::vector<double>{60, 0.2}));
    Ifc().GetVoltageDemand(key, kV);
    EXPECT_DOUBLE_EQ(kV, 60);  // the configuration's, not the page's opening value
}

// Which controls a generator allows: a non-adjustable one only shows its demands, a large one
// has no formatting but the DK interface.
TEST_F(QDGenTest, NonAdjustableAndLargeGeneratorsEnableTheirControls) {
    struct Case {
        int type;
        uint8_t general;
        bool demands, format, dk;
    } cases[] = {{1, nvgen::kStatusNoSupervision, true, true, false},
                 {1, nvgen::kStatusNoSupervision | nvgen::kStatusNonAdjustable, false, true,
                  false},
                 {8, nvgen::kStatusNoSupervision, false, false, true}};
    for (const Case& c : cases) {
        // Names the failing row by a number made of type and status, such as 800 plus the flag for
        // type 8.
        SCOPED_TRACE(c.type * 100 + c.general);
        // Each row starts with a fresh interface, released before the boards as in TearDown.
        // HasBoard can then not be satisfied by the board of the row before.
        ifc_.reset();
        boards_.clear();
        AddBoard(c.type, c.general);
        ASSERT_TRUE(WaitUntil([&] { return HasBoard(); }));
        auto page = Page();
        PageHost(*page).Run([&](CPropertySheet&) {
            ui::test::AdvanceClock(250, 250);
            EXPECT_EQ(Enabled(page.get(), CQDGenDiag::IDC_KV), c.demands);
            EXPECT_EQ(Enabled(page.get(), CQDGenDiag::IDC_MA_WRITE), c.demands);
            EXPECT_EQ(Enabled(page.get(), CQDGenDiag::IDC_FORMAT), c.format);
            EXPECT_EQ(Enabled(page.get(), CQDGenDiag::IDC_MEASURE), c.dk);
            EXPECT_EQ(Enabled(page.get(), CQDGenDiag::IDC_AP2), c.dk);
            if (c.dk) {
                EXPECT_EQ(page->GetDlgItemText(CQDGenDiag::IDC_DK_VALUE), L"0");
            }
            if (c.general & nvgen::kStatusNonAdjustable) {
                // With no adjustment possible, the field for the maximum shows the demand itself.
                EXPECT_EQ(page->GetDlgItemText(CQDGenDiag::IDC_KV_MAX),
                          page->GetDlgItemText(CQDGenDiag::IDC_KV_DEMAND));
            }
            EXPECT_EQ(page->GetDlgItemText(CQDGenDiag::IDC_SPARE1 + 3), L"1");  // supervision
        });
    }
}

// The runtimes are shown only after the access code; a wrong one is refused with its box;
// "Set Info" writes the identification and resets the board.
TEST_F(QDGenTest, LoginOpensTheRuntimesAndTheIdentificationWrite) {
    auto& board = AddBoard(1);
    ASSERT_TRUE(WaitUntil([&] { return HasBoard(); }));
    auto page = Page();
    PageHost host(*page);
    std::wstring code;
    host.dialogs = [&](CDialog& d) {
        // Both dialogs come through this one handler, and the template id tells them apart. Either
        // way OK is pressed at the end.
        if (d.m_nIDHelp == CQDGenPasswordDlg::IDD) {
            d.SetDlgItemText(CQDGenPasswordDlg::IDC_PASSWORD, code);
        } else {
            ASSERT_EQ(d.m_nIDHelp, CNVGenProgramDlg::IDD);
            EXPECT_EQ(d.GetDlgItemText(CNVGenProgramDlg::IDC_SERIAL), L"SN4711");
            d.SetDlgItemText(CNVGenProgramDlg::IDC_NUMBER, L"5");
            // Nine characters are typed but the page later shows eight, NEW-SER9, since a ninth
            // would fall into the cell of the type.
            d.SetDlgItemText(CNVGenProgramDlg::IDC_SERIAL, L"NEW-SER9X");
            d.SendDlgItemMessage(CNVGenProgramDlg::IDC_TYPE, CB_SETCURSEL, 3);
        }
        d.SendMessage(WM_COMMAND, IDOK, 0);
    };
    host.Run([&](CPropertySheet&) {
        Click(page.get(), CQDGenDiag::IDC_DUMP);
        EXPECT_TRUE(Has(page->LogText(), L"Generator Type: 20W, 84kV, 0.24mA\r\n"));
        EXPECT_TRUE(Has(page->LogText(), L"EEPROM cells written"));
        // The dump before the login must lack the runtimes, so finding them in the dump after it
        // is a result of the code.
        EXPECT_FALSE(Has(page->LogText(), L"Standby"));
        code = L"gen-code-42";  // the code is case-sensitive
        Click(page.get(), CQDGenDiag::IDC_LOGIN);
        EXPECT_EQ(host.boxes, std::vector<std::wstring>{L"Incorrect login password!"});
        EXPECT_FALSE(Enabled(page.get(), CQDGenDiag::IDC_SET_INFO));
        code = L"Gen-Code-42";
        Click(page.get(), CQDGenDiag::IDC_LOGIN);
        EXPECT_TRUE(Enabled(page.get(), CQDGenDiag::IDC_SET_INFO));
        EXPECT_FALSE(Enabled(page.get(), CQDGenDiag::IDC_LOGIN));
        Click(page.get(), CQDGenDiag::IDC_DUMP);
        EXPECT_TRUE(Has(page->LogText(), L"Generator Standby Time: "));
        EXPECT_TRUE(Has(page->LogText(), L"Generator Runtimes in Minutes:\r\n"));
        Click(page.get(), CQDGenDiag::IDC_SET_INFO);
        EXPECT_TRUE(Has(page->LogText(), L"Generator Identification successfully written!"));
        EXPECT_EQ(page->GetDlgItemText(CQDGenDiag::IDC_SERIAL), L"NEW-SER9");
    });
    // The entry at index 3 was chosen in the list, and the same number is in the type cell. The 5
    // is read from bits 2 to 4 of cell 0.
    EXPECT_EQ(board.Eeprom(9), 3);
    EXPECT_EQ((board.Eeprom(0) >> 2) & 7, 5);
}

// Temperature lines come about every 10 s under the header, the degree sign as one byte.
TEST_F(QDGenTest, TemperatureLogWritesALineEveryTenSeconds) {
    AddBoard(1);
    ASSERT_TRUE(WaitUntil([&] { return HasBoard(); }));
    auto page = Page();
    const std::filesystem::path file = scratch_ / "temps.csv";
    // Stands in for the file dialog: it supplies the path, and true means that the user confirmed.
    page->chooseLogFile = [&](std::wstring& path) {
        path = file.wstring();
        return true;
    };
    PageHost(*page).Run([&](CPropertySheet&) {
        ui::test::AdvanceClock(10000, 250);  // the first line: 10 s after the clock's start
        Click(page.get(), CQDGenDiag::IDC_TEMP_LOG);
        EXPECT_EQ(page->GetDlgItemText(CQDGenDiag::IDC_TEMP_LOG), L"Stop Temp Logging");
        // 25 s at one line every 10 s make three lines, at about 10, 20 and 30 s of the UI clock.
        ui::test::AdvanceClock(25000, 250);
        Click(page.get(), CQDGenDiag::IDC_TEMP_LOG);
        EXPECT_EQ(page->GetDlgItemText(CQDGenDiag::IDC_TEMP_LOG), L"Start Temp Logging");
    });
    // Opened as binary, so a carriage return at a line end would stay and make the comparisons
    // fail.
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The header takes four lines. The check comes first because the comparisons below index into
    // the vector.
    ASSERT_GE(lines.size(), 6u);
    // The literal is split after \xB0 because C is also a hexadecimal digit and would otherwise be
    // read as part of the escape.
    EXPECT_EQ(lines[0],
              "NVGen Temperature.log, ---- Temperature Values from PT1 and PT2 in [\xB0"
              "C]");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Date,    Time,     PT1-Temp[\xB0"
                        "C],    PT2-Temp[\xB0"
                        "C]");
    EXPECT_EQ(lines[3], std::string(48, '-'));
    EXPECT_EQ(lines.size() - 4, 3u);  // at 10, 20 and 30 s after the first line's chance
}

// A formatting start that fails switches the X-rays off again; leaving the page while a run
// is active asks first and stops the run on OK.
TEST_F(QDGenTest, FormattingStartFailureAndLeavingDuringARun) {
    AddBoard(1);
    ASSERT_TRUE(WaitUntil([&] { return HasBoard(); }));
    auto page = Page();
    // The second page is just somewhere to go. It borrows the template of the other generator
    // page, which must be registered before the sheet shows it.
    CPropertyPage other(SPGenDiag::IDD, L"Other");
    SPGenDiag::AddTemplate();
    PageHost host(*page);
    host.second = &other;
    host.Run([&](CPropertySheet& sheet) {
        ui::test::AdvanceClock(250, 250);
        host.answers = {IDYES};
        Click(page.get(), CQDGenDiag::IDC_FORMAT);
        EXPECT_EQ(host.boxes.back(), L"Do you want to start Generator Formatting?");
        EXPECT_EQ(page->GetDlgItemText(CQDGenDiag::IDC_FORMAT), L"STOP Formatting");
        EXPECT_EQ(builtIn_.Edges(), std::vector<bool>{true});
        // Leaving: Cancel keeps the page, OK and Yes stop the run.
        host.answers = {IDCANCEL};
        // The page vetoes the change: the call returns false and the first page stays active.
        EXPECT_FALSE(sheet.SetActivePage(1));
        EXPECT_EQ(sheet.GetActiveIndex(), 0);
        EXPECT_EQ(host.boxes.back(),
                  L"Generator Formatting Active!\nPress OK to terminate or Cancel to continue");
        host.answers = {IDOK, IDYES};
        EXPECT_TRUE(sheet.SetActivePage(1));
        // Starts as true, so the false expected below must have come from the interface.
        bool running = true;
        Ifc().GetFormattingFlag(page->Key(), running);
        EXPECT_FALSE(running);
        EXPECT_EQ(builtIn_.Edges(), (std::vector<bool>{true, false}));
        EXPECT_TRUE(Has(page->LogText(), L" Gen Formatting canceled by user"));
        ASSERT_TRUE(sheet.SetActivePage(0));
        // The board gone between two ticks: the start fails and the X-rays go off again.
        boards_[0]->Unplug();
        // No tick follows the wait, so the page still believes in its board and the click gets as
        // far as starting the run.
        ASSERT_TRUE(WaitUntil([&] { return !Ifc().IsConnected(page->Key()); }));
        host.answers = {IDYES};
        Click(page.get(), CQDGenDiag::IDC_FORMAT);
        EXPECT_TRUE(Has(page->LogText(), L" Starting Gen Formatting failed with error 4319!"));
        // The second pair of edges shows the order: the X-rays go on, the start fails, and they go
        // off.
        EXPECT_EQ(builtIn_.Edges(), (std::vector<bool>{true, false, true, false}));
        EXPECT_FALSE(builtIn_.Output());
    });
}

}  // namespace genpages
