#pragma once
// A product's batch settings: how its passes are grouped into batches and partitions, what
// closes them and which board outputs pulse at their ends. Stored in the GuiSettings section
// of the product's ini file, which the lane's statistics stage reads too; edited in the
// "Batch Settings" panel of the menu.
#include <array>
#include <string>
#include <vector>

#include "gui/setup/limits/PhysicalValueSetupDlg.h"
#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoCheckbox.h"
#include "gui/controls/NorvoEdit.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/shell/NorvoDlg.h"
#include "tessaro/stages/StatisticProcessor.h"

class ProductInfo;

// The product's stored settings; missing keys read with their defaults. `Dwell1`/`Delay1`
// missing: the first pair from the older `Dwell`/`Delay` in seconds.
BatchSettings ReadBatchSettings(const ProductInfo& product);
// All fifteen keys; false (logged) when the file cannot be opened or written.
bool WriteBatchSettings(const ProductInfo& product, const BatchSettings& settings);
// The fifteen stored fields compared (progress and amounts are the stage's).
bool SameBatchSettings(const BatchSettings& a, const BatchSettings& b);

class CBatchDefinitionDlg : public CNorvoDlg {
public:
    static constexpr UINT IDD = 3736;
    enum Control : UINT {
        IDC_LANE_LABEL = 3639, IDC_LANE = 3638, IDC_LANE_NAME = 3949,
        IDC_PRODUCT_LABEL = 3827, IDC_PRODUCT = 3927, IDC_PRODUCT_NAME = 3950,
        IDC_BATCH_HEAD = 3546, IDC_MODE_LABEL = 3934, IDC_MODE = 3929,
        IDC_TYPE_LABEL = 3933, IDC_TYPE = 3928, IDC_BATCH_SIZE_LABEL = 3935, IDC_BATCH_SIZE = 3936,
        IDC_BATCH_SIGNAL_LABEL = 3937, IDC_BATCH_SIGNAL = 3930,
        IDC_BATCH_DWELL_LABEL = 3938, IDC_BATCH_DWELL = 3939,
        IDC_BATCH_DELAY_LABEL = 3940, IDC_BATCH_DELAY = 3522, IDC_MANUAL_RESET = 3941,
        IDC_PARTITION_HEAD = 3547, IDC_PARTITION_SIZE_LABEL = 3942, IDC_PARTITION_SIZE = 3524,
        IDC_PARTITION_SIGNAL_LABEL = 3943, IDC_PARTITION_SIGNAL = 3931,
        IDC_DWELL1_LABEL = 3944, IDC_DWELL1 = 3525, IDC_DELAY1_LABEL = 3945, IDC_DELAY1 = 3526,
        IDC_DWELL2_LABEL = 3946, IDC_DWELL2 = 3527, IDC_DELAY2_LABEL = 3947, IDC_DELAY2 = 3528,
        IDC_DIVERTER_LABEL = 3948, IDC_DIVERTER = 3932, IDC_PARTITION_ON_BATCH_END = 3515,
        IDC_ACCEPT = 3741, IDC_CANCEL = 3399,
    };
    static constexpr UINT IDS_SIGNALS = 3845, IDS_DIVERTER = 3951, IDS_TYPES = 3272,
                          IDS_SAVE_QUESTION = 3952;

    static void AddTemplate();
    BOOL OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override;

    // Position 2 (the customer batch) locks the batch and partition fields.
    void OnSelchangeMode();
    CNorvoCombo& Combo(UINT id);
    CNorvoEdit& Edit(UINT id);
    CNorvoCheckbox& Check(UINT id) { return id == IDC_MANUAL_RESET ? manualReset_ : onBatchEnd_; }
    CNorvoStatic& NameStatic(bool lane) { return lane ? laneName_ : productName_; }
    CNorvoButton& Button(UINT id) { return id == IDC_ACCEPT ? accept_ : cancel_; }
    const BatchSettings& Loaded() const { return loaded_; }
    BatchSettings CollectSettings();
    int GetLane() const { return lane_; }
    int GetView() const { return view_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnShown();
    void FillLaneList();
    void FillProductList();
    void LoadProductSettings();
    void BuildTypeList();
    int FindTypeIndex(int key) const;
    void SaveSettings(bool ask);
    void EnableBatchControls(bool enable);
    void Leave(bool ask);
    friend void EnableMemberControlByAccess(CBatchDefinitionDlg* panel, bool enable);

    int lane_ = 0, view_ = 0;
    bool loadedValid_ = false;
    BatchSettings loaded_{};
    std::vector<int> typeKeys_;
    EditorLock lock_;
    std::array<CNorvoStatic, 19> labels_;
    CNorvoStatic laneName_, productName_;
    CNorvoCombo laneList_, productList_, mode_, type_, batchSignal_, partitionSignal_, diverter_;
    CNorvoEdit batchSize_, batchDwell_, batchDelay_, partitionSize_, dwell1_, delay1_, dwell2_,
            delay2_;
    CNorvoCheckbox manualReset_, onBatchEnd_;
    CNorvoButton accept_, cancel_;
};

// The customer batch panel locks the Mode list while a customer batch runs.
void EnableMemberControlByAccess(CBatchDefinitionDlg* panel, bool enable);
