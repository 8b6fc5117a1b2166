#pragma once
// The display options of one physical value: its main value bar on the X-ray image, the
// additional value bar on the front page and the X-ray image, and the statistic that bar
// shows. Held under the editors' lock like every value panel; written only by OK.
#include <vector>

#include "gui/setup/limits/PhysicalValueSetupDlg.h"
#include "gui/controls/NorvoCheckbox.h"

class CDisplayOptionsDlg : public CPhysicalValueSetupDlg {
public:
    static constexpr UINT IDD = 3914;
    enum Control : UINT {
        IDC_MAIN_LABEL = 3344,
        IDC_MAIN_GROUP = 4034,
        IDC_MAIN_ON_IMAGE = 3915,
        IDC_SECOND_LABEL = 3345,
        IDC_SECOND_GROUP = 4035,
        IDC_SECOND_ON_FRONT = 3516,
        IDC_SECOND_ON_IMAGE = 3515,
        IDC_STATISTIC = 3916,
    };
    static constexpr int kStatistics = 19;

    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    // The statistics offered for a setup page, in their stored values' order.
    static std::vector<int> OfferedStatistics(int setupPage);
    // The text of a statistic on a page.
    static UINT StatisticText(int statistic, int setupPage);

    CNorvoCombo& GetStatistic() { return statistic_; }
    CNorvoCheckbox& GetCheck(UINT id);
    int GetChosenStatistic() const { return chosen_; }

protected:
    void Load(PhysicalValueDescription* value) override;
    void Validate() override {}
    void Fill(PhysicalValueLimits&) override {}
    std::wstring EventText(const PhysicalValueDescription&, const std::wstring&) const override {
        return {};
    }
    bool OnEdited(UINT id) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void EnableList();
    void Write();

    CNorvoStatic mainLabel_, secondLabel_;
    CNorvoCheckbox mainOnImage_, secondOnFront_, secondOnImage_;
    CNorvoCombo statistic_;
    int chosen_ = 0;
    std::vector<int> lines_;  // the statistic of each list line
    CRect initial_[8];
};
