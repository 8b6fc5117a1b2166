#pragma once
// The shifts panel: the lanes' weekly shift schedules edited on the full screen, the shift clock
// on the left, lane, product, shift list with Add and Delete, begin and end and OK, Apply,
// Cancel on the right. The lists are the shift manager's, edited in place; while the panel is
// shown the shift check is paused. OK and Apply save every lane and switch products by shifts,
// Cancel reloads the lists from their files.
#include <array>
#include <string>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoCheckbox.h"
#include "gui/controls/NorvoListBox.h"
#include "gui/controls/NorvoProductListBox.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/controls/NorvoTabButton.h"
#include "gui/controls/ShiftsStatic.h"
#include "gui/shell/NorvoDlg.h"

class CShiftList;

class CShiftsDlg : public CNorvoDlg {
public:
    static constexpr UINT IDD = 3042;
    static constexpr UINT IDB_BACKGROUND = 3238;
    enum Control : UINT {
        IDC_MANUAL = 3651,
        IDC_SHIFTS = 3652,
        IDC_LANE_LABEL = 3639,
        IDC_LANE = 3638,
        IDC_PRODUCT_LABEL = 3549,
        IDC_PRODUCTS = 3632,
        IDC_SHIFTS_LABEL = 3640,
        IDC_ADD = 3412,
        IDC_DELETE = 3413,
        IDC_SHIFT_LIST = 3550,
        IDC_BEGIN_LABEL = 3415,
        IDC_BEGIN_DAY = 3547,
        IDC_BEGIN_TIME = 3526,
        IDC_END_LABEL = 3414,
        IDC_END_DAY = 3548,
        IDC_END_TIME = 3527,
        IDC_OK = 3401,
        IDC_APPLY = 3403,
        IDC_CANCEL = 3399,
        IDC_CLOCK = 3545,
    };

    static void AddTemplate();
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void UpdateControls() override;
    void ShowDialog() override;

    int GetSelectedLane() const { return lane_; }
    int GetSelectedShift() const { return shift_; }
    bool IsModified() const { return modified_; }
    CNorvoStatic& LaneLabel() { return laneLabel_; }
    CNorvoCombo& LaneChoice() { return laneChoice_; }
    CNorvoShiftListBox& ShiftList() { return shiftList_; }
    CNorvoProductListBox& Products() { return products_; }
    CNorvoCombo& DayChoice(bool begin) { return begin ? beginDay_ : endDay_; }
    CNorvoDateTimeCtrl& TimePicker(bool begin) { return begin ? beginTime_ : endTime_; }
    CShiftsStatic& Clock() { return clock_; }
    CNorvoButton& Button(UINT id);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    CShiftList* List() const;
    void OnShown();
    void OnLaneChanged();
    void OnTimeChanged(bool begin);
    void OnProductChosen();
    void OnAdd();
    void OnDelete();
    void OnSave(bool leave);
    void OnCancelPressed();
    void OnManual();
    void RefreshShiftList();
    void RefreshTime(bool begin);
    void RefreshClock();
    void RefreshProducts();
    void RefreshAll();
    int Message(const std::wstring& text, int buttons);

    int lane_ = 0;
    int shift_ = -1;
    bool modified_ = false;
    bool shown_ = false;
    std::array<std::wstring, 7> days_;
    CNorvoRadio manual_, shifts_;
    CNorvoStatic laneLabel_, productLabel_, shiftsLabel_, beginLabel_, endLabel_;
    CNorvoCombo laneChoice_, beginDay_, endDay_;
    CNorvoProductListBox products_;
    CNorvoShiftListBox shiftList_;
    CNorvoDateTimeCtrl beginTime_, endTime_;
    CNorvoButton add_, delete_, ok_, apply_, cancel_;
    CShiftsStatic clock_;
    CFont pickerFont_;  // 12 points, for the day choices and the time pickers
};
