// The shifts panel on the main frame over a scratch configuration: as the operator sees its
// controls, taps them and answers its messages, with the real shift manager behind it.
#include <gtest/gtest.h>


#include <filesystem>
#include <sys/stat.h>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "gui/app/AppResources.h"
#include "gui/app/AppShiftHost.h"
#include "gui/app/GuiResources.h"
#include "gui/app/MainFrame.h"
#include "gui/screens/panels/ShiftsDlg.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/services/ShiftList.h"
#include "gui/shell/NorvoMsgBox.h"
#include "gui/shell/PanelTable.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/UiTest.h"

namespace {

class ShiftsPanel : public doctest::AppFixture {
protected:
    static void SetUpTestSuite() {
        ui::test::Start();
        RegisterAppResources();
        CreateGuiResources();
    }
    void Open(const std::vector<int>& lanes) {
        Start(lanes);
        manager_ = std::make_unique<CShiftManager>(host_);
        SetShiftManager(manager_.get());
        manager_->Initialize(time(nullptr), testsupport::SystemFolder(log_.Path()) + L"shifts.log");
        MainFrameSettings s;
        s.upsPipePath = (log_ / "NorvoUpsPipe").string();
        s.shutdownCommand = L"true";
        frame_ = std::make_unique<CMainFrame>(s);
        ASSERT_TRUE(frame_->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW));
        frame_->LoadDialogs();
        frame_->ShowWindow(SW_SHOW);
        ui::PumpUntilIdle();
        panel_ = dynamic_cast<CShiftsDlg*>(frame_->GetPanel(Panel::Shifts));
        ASSERT_NE(panel_, nullptr);
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        frame_.reset();
        ui::PumpUntilIdle();
        SetShiftManager(nullptr);
        manager_.reset();
        doctest::AppFixture::TearDown();
    }
    // Answers every message box with `answer` and notes its text.
    void Answer(int answer) {
        ui::test::SetModalHandler([this, answer](CWnd* w) {
            ui::PumpUntilIdle();
            if (auto* box = dynamic_cast<CNorvoMsgBox*>(w)) {
                messages_.push_back(box->GetMessageText().GetWindowText());
                const UINT button = answer == IDYES  ? CNorvoMsgBox::IDC_YES
                                    : answer == IDNO ? CNorvoMsgBox::IDC_NO
                                                     : UINT(answer);
                // As the button's own command, which names it.
                CWnd* pressed = box->GetDlgItem(button);
                box->PostMessage(WM_COMMAND, button,
                                 pressed ? reinterpret_cast<LPARAM>(pressed->GetSafeHwnd()) : 0);
            }
        });
    }
    void Press(UINT id) {
        panel_->SendMessage(WM_COMMAND, id, 0);
        ui::PumpUntilIdle();
    }
    std::vector<std::wstring> Lines() {
        std::vector<std::wstring> out;
        for (int i = 0; i < panel_->ShiftList().GetCount(); ++i)
            out.push_back(panel_->ShiftList().GetText(i));
        return out;
    }
    // The operator sets a time picker: its change notice reaches the panel.
    void SetEnd(int day, int hour, int minute) {
        panel_->DayChoice(false).SetCurSel(day);
        SYSTEMTIME t{};
        t.wYear = 1899, t.wMonth = 12, t.wDay = 30, t.wHour = WORD(hour), t.wMinute = WORD(minute);
        panel_->TimePicker(false).SetTime(&t);
        NMHDR hdr;
        hdr.hwndFrom = panel_->TimePicker(false).GetSafeHwnd();
        hdr.idFrom = CShiftsDlg::IDC_END_TIME;
        hdr.code = DTN_DATETIMECHANGE;
        panel_->SendMessage(WM_NOTIFY, hdr.idFrom, reinterpret_cast<LPARAM>(&hdr));
    }
    SYSTEMTIME EndTime() {
        SYSTEMTIME t{};
        panel_->TimePicker(false).GetTime(&t);
        return t;
    }

    testsupport::ScratchFolder log_{"shiftspanel"};
    AppShiftHost host_;
    std::unique_ptr<CShiftManager> manager_;
    std::unique_ptr<CMainFrame> frame_;
    CShiftsDlg* panel_ = nullptr;
    std::vector<std::wstring> messages_;
};

TEST_F(ShiftsPanel, OneLaneFullScreenAddAndRefusedEdits) {
    Open({1});
    panel_->ShowDialog();
    ui::PumpUntilIdle();
    CRect r;
    panel_->GetWindowRect(&r);
    EXPECT_EQ(r.Width(), 1024);
    EXPECT_EQ(r.Height(), 778);
    // The background strip, the white line under the title of the right-hand column.
    const QImage face = ui::test::Render(panel_);
    EXPECT_EQ(face.pixelColor(800, 30), QColor(255, 255, 255));
    EXPECT_EQ(face.pixelColor(700, 775), QColor(97, 109, 135));
    EXPECT_EQ(face.pixelColor(1023, 775), QColor(12, 28, 59));
    EXPECT_FALSE(panel_->LaneLabel().IsWindowVisible());
    EXPECT_FALSE(panel_->LaneChoice().IsWindowVisible());
    // The time pickers in the 12-point font.
    for (bool begin : {true, false}) {
        LOGFONTW font{};
        ASSERT_NE(panel_->TimePicker(begin).GetFont(), nullptr);
        panel_->TimePicker(begin).GetFont()->GetLogFont(&font);
        EXPECT_EQ(font.lfHeight, -16);
    }
    // While it is shown the shift check is paused.
    EXPECT_FALSE(manager_->IsChecking());

    // Add on the empty lane: Monday 00:00 to 04:00 with the lane's current setup.
    Press(CShiftsDlg::IDC_ADD);
    EXPECT_EQ(Lines(), (std::vector<std::wstring>{L"Mo 00:00 - Mo 04:00"}));
    EXPECT_EQ(manager_->GetShiftList(0)->GetShift(0), (ShiftEntry{0, 0, 240}));
    EXPECT_EQ(panel_->GetSelectedShift(), 0);
    EXPECT_TRUE(panel_->IsModified());

    // Mo 06:00 - 14:00 followed by 14:00 - 22:00: no room after the first one.
    CShiftList& list = *manager_->GetShiftList(0);
    list.Clear();
    list.Append({0, 360, 840});
    list.Append({0, 840, 1320});
    panel_->HideDialog();
    EXPECT_TRUE(manager_->IsChecking());
    panel_->ShowDialog();
    ui::PumpUntilIdle();
    EXPECT_EQ(Lines(), (std::vector<std::wstring>{L"Mo 06:00 - Mo 14:00", L"Mo 14:00 - Mo 22:00"}));
    Answer(IDOK);
    Press(CShiftsDlg::IDC_ADD);
    EXPECT_EQ(messages_, (std::vector<std::wstring>{L"There is not enough space behind the "
                                                    L"selected shift to insert a new shift."}));
    EXPECT_EQ(list.GetCount(), 2);

    // The end of the first set to Monday 05:00: refused, the pickers back at 14:00.
    SetEnd(0, 5, 0);
    EXPECT_EQ(list.GetShift(0).stop, 840);
    EXPECT_EQ(panel_->DayChoice(false).GetCurSel(), 0);
    EXPECT_EQ(EndTime().wHour, 14);
    EXPECT_EQ(EndTime().wMinute, 0);
    // An accepted end shows in the list and on the clock.
    SetEnd(0, 12, 30);
    EXPECT_EQ(list.GetShift(0).stop, 750);
    EXPECT_EQ(Lines()[0], L"Mo 06:00 - Mo 12:30");
    EXPECT_EQ(panel_->Clock().m_shifts, &list);
    EXPECT_EQ(panel_->Clock().m_selected, 0);
    // A tap on the clock selects the other shift.
    panel_->SendMessage(WM_SHIFT_SELECTED, 1, 0);
    EXPECT_EQ(panel_->GetSelectedShift(), 1);
    EXPECT_EQ(panel_->ShiftList().GetCurSel(), 1);
    EXPECT_EQ(EndTime().wHour, 22);
}

TEST_F(ShiftsPanel, CancelAsksAfterAnEditAndOkReportsAFailedSave) {
    Open({1, 1});
    panel_->ShowDialog();
    ui::PumpUntilIdle();
    EXPECT_TRUE(panel_->LaneChoice().IsWindowVisible());
    EXPECT_EQ(panel_->LaneChoice().GetCount(), 2);
    Press(CShiftsDlg::IDC_ADD);
    // Cancel after the edit asks; No keeps the panel and the edit.
    Answer(IDNO);
    Press(CShiftsDlg::IDC_CANCEL);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(
            messages_[0],
            L"Choosing 'Cancel' will discard the changes you made.\nDo you really want to cancel?");
    EXPECT_TRUE(panel_->IsWindowVisible());
    EXPECT_EQ(manager_->GetShiftList(0)->GetCount(), 1);

    // OK with a lane file that cannot be written: the message, the panel stays, the mode too.
    GetGuiConfig().SetProductSwitchMode(0);
    const std::filesystem::path lane = dir_ / "Lane0" / "Lane.ini";
    chmod(lane.c_str(), 0444);
    std::filesystem::create_directory(dir_ / "Lane0" / "Lane~.ini");
    Answer(IDOK);
    Press(CShiftsDlg::IDC_OK);
    EXPECT_EQ(messages_.back(), L"Error while saving shifts!");
    EXPECT_TRUE(panel_->IsWindowVisible());
    EXPECT_EQ(GetGuiConfig().GetSettings().productSwitchMode, 0);
    std::filesystem::remove(dir_ / "Lane0" / "Lane~.ini");
    chmod(lane.c_str(), 0644);

    // Saved: products switch by shifts, the menu comes back; the file holds the shift. The
    // log tells the shifts started, and halted when the panel comes again.
    testsupport::ClearAll();
    Press(CShiftsDlg::IDC_OK);
    EXPECT_EQ(GetGuiConfig().GetSettings().productSwitchMode, 1);
    EXPECT_FALSE(panel_->IsWindowVisible());
    EXPECT_EQ(testsupport::CountTraceContaining("Shifts started"), 1u);
    EXPECT_EQ(testsupport::CountTraceContaining("Manual Product-Switch"), 0u);
    EXPECT_TRUE(frame_->GetPanel(Panel::Menu)->IsWindowVisible());
    EXPECT_FALSE(panel_->IsModified());
    manager_->GetShiftList(0)->Clear();
    manager_->ReloadAll(time(nullptr));
    EXPECT_EQ(manager_->GetShiftList(0)->GetCount(), 1);

    // Cancel after an edit, answered Yes: the lists come back from the files.
    panel_->ShowDialog();
    ui::PumpUntilIdle();
    EXPECT_EQ(testsupport::CountTraceContaining("Shifts halted"), 1u);
    Press(CShiftsDlg::IDC_DELETE);
    EXPECT_EQ(manager_->GetShiftList(0)->GetCount(), 0);
    EXPECT_EQ(panel_->GetSelectedShift(), -1);
    Answer(IDYES);
    Press(CShiftsDlg::IDC_CANCEL);
    EXPECT_EQ(manager_->GetShiftList(0)->GetCount(), 1);
    EXPECT_FALSE(panel_->IsWindowVisible());
}

}  // namespace
