#pragma once
// The foreign-material auto-learn panel: the operator passes the same good product through the
// machine several times while the product's detection functions learn their parameters, then
// accepts or cancels what they learned. The panel starts, counts and ends the learning; the
// nodes do it. The main frame reports each new live image of the document with WM_AUTO_LEARN.
#include <array>

#include "gui/setup/limits/PhysicalValueSetupDlg.h"
#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoLCD.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/shell/NorvoDlg.h"

class LaneDoc;

class CAutoLearnDlg : public CNorvoDlg {
public:
    static constexpr UINT IDD = 3200;
    // wParam 0, lParam: the document that has a new image.
    static constexpr UINT WM_AUTO_LEARN = WM_USER + 6;
    enum Control : UINT {
        IDC_STEP1 = 3779,
        IDC_COUNT = 3932,
        IDC_STEP2 = 3616,
        IDC_ACCEPT = 3741,
        IDC_CANCEL = 3399,
    };
    static void AddTemplate();
    // Shows the panel and starts the learning of the document's operators in `mode`.
    virtual void Start(LaneDoc* doc, int mode);

    BOOL OnInitDialog() override;
    void UpdateControls() override;
    void OnOK() override;
    void OnCancel() override { Finish(false); }

    int GetCount() const { return count_; }
    LaneDoc* GetDocument() const { return doc_; }
    CNorvoStatic& GetStep1() { return step1_; }
    CNorvoStatic& GetStep2() { return step2_; }
    CNorvoLCD& GetCounter() { return counter_; }
    CNorvoButton& GetAccept() { return accept_; }
    CNorvoButton& GetCancel() { return cancel_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    enum class Action { Start, Accept, Cancel };
    // The action on every operator of the document's product that learns in the panel's mode.
    void OnOperators(Action action);
    void OnShown();
    // Accept or cancel, edit mode off, back to the main panel, the lock given back.
    void Finish(bool accept);
    void Release();

    CNorvoStatic step1_, step2_;
    CNorvoLCD counter_;
    CNorvoButton accept_, cancel_;
    std::wstring title_, step1Text_;
    std::array<CRect, 3> stepRects_;
    LaneDoc* doc_ = nullptr;
    intptr_t docTag_ = 0;  // what the frame's messages about doc_ carry
    int mode_ = 1, count_ = 0, lane_ = -1, setup_ = -1, view_ = -1;
    bool step2Shown_ = false, learning_ = false;
    EditorLock lock_;
};
