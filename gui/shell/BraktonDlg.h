#pragma once
// The customer batch bar (dialog bar 3925), docked at the top of the main frame and shown only
// while lane 0 runs a product in the customer batch mode: the customer batch processor's status
// text, up to three of its products as choice buttons, and Start, Abort and Finish.
//
// While shown, a wait thread wakes on the processor's change event and posts 33434 so that the
// GUI thread shows the new status; hiding ends and joins that thread, so no message arrives for
// a bar that is gone, and showing again never runs a second one.
#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoCheckbox.h"
#include "gui/controls/NorvoEdit.h"
#include "gui/controls/NorvoStatic.h"
#include "platform/sync/Sync.h"
#include "platform/ui/DocView.h"

class BraktonIfc;

// What the bar needs of the program: lane 0's customer batch processor, the core's lock and
// the active lane view's product run.
class BatchPanelHost {
public:
    virtual ~BatchPanelHost() = default;
    virtual BraktonIfc* GetProcessor() = 0;
    virtual plat::CriticalSection* GetCoreLock() = 0;
    // The active lane view's GUI stage has counted images in its current run.
    virtual bool ActiveRunHasImages() = 0;
    virtual void EndActiveRun() = 0;
    // The active lane view re-arranges its views (`always`: also at user level 3).
    virtual void RearrangeActiveViews(bool always) = 0;
    // The batch definition panel's "Mode" selector: locked while a batch runs.
    virtual void EnableBatchModeSelector(bool enable) = 0;
};
void SetBatchPanelHost(BatchPanelHost* host);
BatchPanelHost* GetBatchPanelHost();

class CBraktonDlg : public CDialogBar {
public:
    static constexpr UINT IDD = 3925;
    static constexpr UINT WM_BATCH_STATUS = 0x829A;
    enum Control : UINT {
        IDC_STATUS = 3805,
        IDC_PRODUCT1 = 3956,
        IDC_PRODUCT2 = 3957,
        IDC_PRODUCT3 = 3958,
        IDC_START = 3402,
        IDC_ABORT = 3001,
        IDC_FINISH = 3403,
        IDC_PRODUCT_LABEL = 3827,
        IDC_PRODUCT_CHOICE = 3927,
        IDC_SHIFT_LABEL = 3545,
        IDC_SHIFT = 3952,
        IDC_WARNING = 3954,
    };
    static constexpr uintptr_t kListTimer = 1;

    CBraktonDlg();
    ~CBraktonDlg() override;
    static void AddTemplate();
    BOOL CreateBar(CWnd* frame);
    void ShowBatchPanel();
    void HideBatchPanel();

    CNorvoButton& Button(UINT id);
    CNorvoStatic& Status() { return status_; }
    CWnd& Control(UINT id);
    bool HasWaitThread() const { return waiting_; }
    // The command states as the framework's idle update sets them.
    void UpdateCommandStates();
    void RefreshProductButtons();

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void StopWaitThread();
    void ReadProducts();
    void OnStart();
    void OnFinish();
    void OnChoice(UINT id);
    std::wstring ChosenProduct();

    CNorvoStatic status_;
    std::array<CNorvoButton, 3> products_;
    CNorvoButton start_, abort_, finish_;
    // Kept hidden: the shift field holds the shift a batch starts with.
    CNorvoStatic productLabel_, shiftLabel_, warning_;
    CNorvoCombo productChoice_;
    CNorvoEdit shiftField_;
    std::vector<std::wstring> productList_;
    plat::EventObject* event_ = nullptr;
    plat::Thread thread_;
    bool waiting_ = false;
    std::atomic<bool> stop_{false};
};
