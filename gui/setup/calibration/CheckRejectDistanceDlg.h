#pragma once
// The manual reject distance check: the operator has the next image of the active lane view
// rejected on bank 0 and watches whether the ejector hits that product. Closing before the
// image came withdraws the request, so no later product is rejected by it.
#include <string>

#include "gui/setup/EditorLock.h"
#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoStatic.h"
#include "platform/ui/Dialog.h"

class LaneDoc;

class CheckRejectDistanceDlg : public CDialog {
public:
    static constexpr UINT IDD = 6101;
    enum Control : UINT { IDC_MESSAGE = 3656, IDC_REJECT_NEXT = 3402, IDC_CLOSE = 3642 };

    explicit CheckRejectDistanceDlg(CWnd* parent = nullptr);
    ~CheckRejectDistanceDlg() override;
    static void AddTemplate();
    intptr_t DoModal() override;

    // Called by the active document after each new image it has shown.
    void OnEjectionExecuted();
    void OnRejectNextImage();

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override {}  // Escape does nothing
    CNorvoStatic& GetMessageText() { return message_; }
    CNorvoButton& GetRejectButton() { return reject_; }
    CNorvoButton& GetCloseButton() { return close_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    void End();
    void Unwatch();

    std::wstring title_;
    int lane_ = -1, view_ = -1;
    LaneDoc* watched_ = nullptr;
    EditorLock lock_;
    CNorvoStatic message_;
    CNorvoButton reject_, close_;
};
