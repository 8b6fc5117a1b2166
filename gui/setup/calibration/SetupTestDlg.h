#pragma once
// The setup test: the core runs the current setup over the stored good and bad test images and
// counts its decisions; the dialog shows the four counts with their shares, accuracy and error
// rate and, at the end, the processing time. Closing deletes the test in the core.
#include <string>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoStatic.h"
#include "platform/ui/Dialog.h"

class SetupTestDlg : public CDialog {
public:
    static constexpr UINT IDD = 4026;
    enum Control : UINT {
        IDC_GOOD_PASSED = 4013,
        IDC_GOOD_PASSED_SHARE = 4014,
        IDC_GOOD_REJECTED = 4015,
        IDC_GOOD_REJECTED_SHARE = 4016,
        IDC_BAD_PASSED = 4017,
        IDC_BAD_PASSED_SHARE = 4018,
        IDC_BAD_REJECTED = 4019,
        IDC_BAD_REJECTED_SHARE = 4020,
        IDC_ACCURACY = 4023,
        IDC_ERROR_RATE = 4025,
        IDC_TIME = 4041,
        IDC_SPEED = 4042,
        IDC_STATUS = 4021,
        IDC_CLOSE = 3401,
    };
    static constexpr UINT kTestTimer = 1, kTestMs = 500;

    // What one tick shows: the counts good passed, good rejected, bad rejected, bad passed.
    struct Figures {
        bool done = false;
        int goodPassed = 0, goodRejected = 0, badRejected = 0, badPassed = 0;
        double milliseconds = 0.0;
    };

    explicit SetupTestDlg(CWnd* parent = nullptr);
    ~SetupTestDlg() override;
    static void AddTemplate();
    intptr_t DoModal() override;

    BOOL OnInitDialog() override;
    void OnOK() override { Close(); }
    void OnCancel() override { Close(); }
    void OnTestTimer();
    // Draws the figures when their total differs from the last drawn (always once done).
    void Show(const Figures& figures);
    std::wstring GetItemText(UINT id);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    void Close();
    void SetText(UINT id, const std::wstring& text);

    std::wstring title_;
    Figures figures_;
    int timer_ = -1;
    static constexpr int kTextCount = 13;
    CNorvoStatic texts_[kTextCount];
    CNorvoButton close_;
};
