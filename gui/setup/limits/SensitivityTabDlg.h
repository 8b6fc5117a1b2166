#pragma once
// The main panel's sensitivity tab: one row per operator (detection function) of the active
// document's product, to switch it on or off, set its sensitivity, see its rejects and, at the
// service level, reset it. Every change goes to the operator, which saves it, and the shown
// image is judged again at once. The tab also decides whether "Auto-Learn..." is enabled.
#include <memory>
#include <vector>

#include "gui/controls/ValueControls.h"
#include "platform/ui/Dialog.h"

class CSensitivityTabDlg : public CDialog {
public:
    static constexpr UINT IDD = 3181;
    static constexpr int kMaxRows = 256, kPageRows = 7;
    // The main panel's "Auto-Learn..." button.
    static constexpr UINT kAutoLearnButtonId = 3452;

    static void AddTemplate();
    BOOL Create(CWnd* parent);
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override {}

    // The counters; with `reload` the rows are built again from the operators.
    void RefreshRows(bool reload);
    void SetRowCount(int count);
    void UpdateAutoLearnButton();

    int GetRowCount() const { return count_; }
    int GetPosition() const { return position_; }
    bool IsScrollBarShown() const { return barShown_; }
    // Row r (made on first use); null beyond the last row the tab can show.
    SensitivityRow* GetRow(int r);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    void OnRowCommand(UINT id);
    void OnSliderChanged(CWnd* slider);
    void OnVScroll(int request, int thumb);
    // Moves the rows by dy pixels (dy > 0: down).
    void MoveRows(int dy);
    void RepushShownImage();
    CRect RowRect(int r) const;

    std::vector<std::unique_ptr<SensitivityRow>> rows_;
    int count_ = 0, position_ = 0, rangeMax_ = -1, offset_ = 0;
    bool barShown_ = false;
    // What the rows were built for.
    const void* builtFor_ = nullptr;
    int builtProduct_ = -1;
};
