/*
 * Declares two panels that keep their controls as members and their original layout in saved_,
 * from which each show computes the positions again. Both override WindowProc to catch being shown
 * and to receive button commands.
 */
#pragma once
// The system panel (configuration, date and time, eject drive, quit) and the date and time
// panel with which the service technician sets the computer's clock.
#include <array>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoCheckbox.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/shell/ButtonColumnDlg.h"
#include "platform/ui/CommonControls.h"

class CSystemDlg : public CButtonColumnDlg {
public:
    static constexpr UINT IDD = 3014;
    enum Control : UINT {
        IDC_CONFIGURATION = 3386,
        IDC_DATE_TIME = 3388,
        IDC_EJECT = 3391,
        IDC_QUIT = 3433,
        IDC_BACK = 3381,
    };
    // Sizes both buttons_ and the row table in the source file, so a new button needs a new row
    // too.
    static constexpr int kButtons = 5;

    CSystemDlg();
    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    void OnOK() override;
    void OnCancel() override;
    using CButtonColumnDlg::GetButton;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnShown();
    void RunCommand(UINT id);
    // Indexed like the row table. The base class is constructed before this array, so its
    // constructor may keep the reference it is given but must not use the buttons yet.
    std::array<CNorvoButton, kButtons> buttons_;
    std::array<CRect, 4> saved_;  // Configuration, Date & Time, Eject, Quit
};

class CDateTimeDlg : public CNorvoDlg {
public:
    static constexpr UINT IDD = 3046;
    enum Control : UINT {
        IDC_DATE_LABEL = 3534,
        IDC_DATE = 3417,
        IDC_TIME_LABEL = 3533,
        IDC_TIME = 3532,
        IDC_OK = 3401,
        IDC_CANCEL = 3399,
    };
    // Event code sent to the feed after the clock was set successfully; a failed attempt sends
    // none.
    static constexpr int kTimeChangedEvent = 16;
    static constexpr UINT IDS_SET_TIME_FAILED = 3023;

    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    void OnOK() override;
    void OnCancel() override;
    // Takes the choice from the two pickers, sets the clock, and returns to the system panel
    // whatever the outcome.
    void OnSetTime();
    CMonthCalCtrl& GetDate() { return date_; }
    CNorvoDateTimeCtrl& GetTime() { return time_; }
    CNorvoButton& GetOk() { return ok_; }
    CNorvoButton& GetCancel() { return cancel_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnShown();
    void BackToSystem();
    CNorvoStatic dateLabel_, timeLabel_;
    CMonthCalCtrl date_;
    CNorvoDateTimeCtrl time_;
    // Members, not locals, because a window control does not copy the font it is given and goes on
    // drawing with it.
    CFont calendarFont_, timeFont_;
    CNorvoButton ok_, cancel_;
    std::array<CRect, 4> saved_;  // date label, date, time label, time
};
