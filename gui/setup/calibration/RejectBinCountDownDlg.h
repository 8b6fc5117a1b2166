#pragma once
// The seconds left while the reject bin is unlocked: modeless, made on the heap after an
// unlock; it closes and deletes itself when the lock's time has run out (at once when the bin
// was not unlocked).
#include <string>

#include "gui/controls/NorvoStatic.h"
#include "platform/ui/Dialog.h"

class RejectBinCountDownDlg : public CDialog {
public:
    static constexpr UINT IDD = 3926;
    enum Control : UINT { IDC_TEXT = 3962, IDC_SECONDS_LEFT = 3961, IDC_SECONDS = 3963 };
    static constexpr UINT kBinTimer = 1, kBinMs = 500;

    explicit RejectBinCountDownDlg(CWnd* parent = nullptr);
    static void AddTemplate();
    // Creates the window and shows it; false (the object deleted) when that failed.
    bool CreateAndShow();

    BOOL OnInitDialog() override;
    void OnBinTick();
    CNorvoStatic& GetSecondsText() { return seconds_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    void PostNcDestroy() override { delete this; }

private:
    CWnd* parent_;
    std::wstring title_;
    CNorvoStatic text_, seconds_, unit_;
};
