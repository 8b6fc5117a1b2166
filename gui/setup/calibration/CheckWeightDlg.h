#pragma once
// The manual weight check: on request the lane rejects the next product that carries the value,
// and the dialog shows the weight the machine measured for it, to be compared with a scale.
#include <cstdint>
#include <string>
#include <vector>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/host/LaneDoc.h"
#include "gui/setup/EditorLock.h"
#include "platform/ui/Dialog.h"

class GuiIfc;
class ImageInfo;

class CheckWeightDlg : public CDialog, public ManualWeightCheck {
public:
    static constexpr UINT IDD = 3970;
    enum Control : UINT { IDC_MESSAGE = 3656, IDC_REJECT_NEXT = 3402, IDC_CLOSE = 3642 };

    // The document whose lane and view the check marks; it registers the dialog.
    explicit CheckWeightDlg(LaneDoc* doc);
    static void AddTemplate();
    // Runs the dialog modally for the value (its UniqueID).
    virtual intptr_t Run(const std::wstring& title, int valueId);
    // After each new image of the registered document.
    void OnWeightMeasured(LaneDoc& doc) override;

    BOOL OnInitDialog() override;
    void OnOK() override;
    // Escape does nothing: the dialog is left through its button.
    void OnCancel() override {}

    CNorvoStatic& GetMessageText() { return message_; }
    CNorvoButton& GetRejectNext() { return rejectNext_; }
    CNorvoButton& GetCloseButton() { return close_; }
    bool IsMarkSet() const { return lane_ >= 0 && view_ >= 0; }
    bool IsEnded() const { return ended_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    void OnRejectNextProduct();
    void OnCloseButton();
    void ShowMessage(const std::wstring& text);
    // The marked images in the view's GUI stage, newest first (under the core's lock). An entry
    // is compared by record and running number: the pools reuse their records.
    struct Seen {
        const ImageInfo* image;
        int32_t runningNumber;
    };
    static std::vector<Seen> MarkedImages(GuiIfc* gui);

    CNorvoStatic message_;
    CNorvoButton rejectNext_, close_;
    std::wstring title_;
    int valueId_ = -1;
    int lane_ = -1, view_ = -1;
    LaneDoc* doc_;
    EditorLock editing_;
    bool ended_ = false;
    std::vector<Seen> before_;
};

// The result text: the heading, an empty line and the weight indented by 23 blanks.
std::wstring CheckedWeightText(int decimalPlaces, double weight, const std::wstring& unit);
// The value row's Check button: the check of the value on the active document, registered with
// it while the dialog runs.
void RunManualWeightCheck(int valueId);
