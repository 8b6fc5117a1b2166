#pragma once
// The document's two dialogs on the loaded file: the file information (header texts edited
// in the file object, view details shown) and the weight profile written as a CSV file.
#include <string>
#include <vector>

#include "platform/ui/CommonControls.h"
#include "platform/ui/Dialog.h"

class KQFFile;

class DlgFileHeader : public CDialog {
public:
    static constexpr UINT IDD = 146, IDC_CUSTOMER = 1001, IDC_PRODUCT = 1002, IDC_REJECT = 1003,
                          IDC_TIME = 1004, IDC_COMMENT = 1005, IDC_BARCODE = 1006,
                          IDC_REJCODE = 1007, IDC_VERSION = 1008, IDC_VIEWS = 1010,
                          IDC_DETAILS = 1011;
    // changed: set to 1 by an edit of a text, to 0 by Cancel. readOnly: user level 0 (texts
    // read-only, view details hidden).
    DlgFileHeader(CWnd* parent, KQFFile& file, int& changed, bool readOnly);
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    // The details of a view as the tab shows them, one "Label: value" a line.
    static std::wstring ViewDetails(const KQFFile& file, int view);
    // "403", or "4.01" for 401.
    static std::wstring VersionText(uint32_t version);
    void ShowView(int view);
    CTabCtrl& GetTabs() { return tabs_; }

private:
    CTabCtrl tabs_;
    KQFFile& file_;
    int& changed_;
    bool readOnly_;
    bool filling_ = false;
};

namespace kqfv {

struct WeightProfileSettings {
    int threshold = 1;
    double objectLength = 562.0;  // mm
    double totalWeight = 8620.0;  // g
    bool alongY = true;
};

// The CSV text of the weight profile of a layer (width x height values): per row (along y)
// or column, the mean of the values above the threshold, its share of all means times the
// total weight.
std::string WeightProfileText(const uint16_t* layer, int width, int height,
                              const WeightProfileSettings& s, const std::wstring& imagePath);
// The output file preset for an image: "<image name>_weight.csv" beside it.
std::wstring DefaultWeightProfilePath(const std::wstring& imagePath);

}  // namespace kqfv

class DlgWeightProfile : public CDialog {
public:
    static constexpr UINT IDD = 147, IDC_THRESHOLD = 1101, IDC_LENGTH = 1102, IDC_WEIGHT = 1103,
                          IDC_ALONG_X = 1104, IDC_ALONG_Y = 1105, IDC_OUTPUT = 1106;
    DlgWeightProfile(KQFFile& file, const std::wstring& imagePath, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    // Computes and writes; an output that cannot be opened is said ("Can't open %s for
    // writing !") and the dialog stays open.
    void OnOK() override;

private:
    KQFFile& file_;
    std::wstring imagePath_;
};
