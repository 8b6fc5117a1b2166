#pragma once
// "Outline": the batch inventory of a folder of image files, one CSV line per selected file
// with the attributes ticked (names, header texts, sizes, flags, contaminants).
#include <functional>
#include <string>
#include <vector>

#include "tools/Stelvan/FolderFilesDialog.h"

class KQFFile;

namespace kqfv {

// The columns ticked, in the file's order.
struct OutlineColumns {
    bool entryNumber = true, fileNumber = false, contaminants = true;
    bool customer = false, product = false, reject = false, time = false, barcode = false;
    bool xDim = false, yDim = false, xOffset = false, yOffset = false;
    bool dual = false, compressed = false, overlay = false, transmission = false;
    bool onlyContaminated = false;
};

std::string OutlineHeader(const OutlineColumns& c);
// One loaded file's line.
std::string OutlineLine(const OutlineColumns& c, int entry, int fileNumber, const std::wstring& name,
                        const KQFFile& f, int contaminants);
// Version 3 and below: 1 when view 1's overlay holds a value other than 0; later versions: the
// object records of all views.
int CountContaminants(const KQFFile& f);

struct OutlineResult {
    bool opened = false;
    int lines = 0;
    std::vector<std::wstring> unreadable;  // in list order
};
OutlineResult RunOutline(const std::wstring& folder, const std::vector<std::wstring>& names,
                         const std::wstring& output, const OutlineColumns& c,
                         const std::function<void()>& step = {});

}  // namespace kqfv

class OutlineDlg : public CFolderFilesDialog {
public:
    static constexpr UINT IDD = 148, IDC_FILE_NUMBER = 2009, IDC_CONTAMINANTS = 2010,
                          IDC_ENTRY_NUMBER = 2015, IDC_ONLY = 2016, IDC_PRODUCT = 2025,
                          IDC_CUSTOMER = 2026, IDC_TIME = 2027, IDC_REJECT = 2028,
                          IDC_OVERLAY = 2032, IDC_BARCODE = 2033, IDC_XDIM = 1071,
                          IDC_YDIM = 1072, IDC_XOFFSET = 1073, IDC_YOFFSET = 1074,
                          IDC_DUAL = 1075, IDC_COMPRESSED = 1076, IDC_TRANSMISSION = 1079;
    explicit OutlineDlg(CWnd* parent = nullptr);
    void OnOK() override;
    std::wstring m_output = L"Outline";
    kqfv::OutlineColumns m_columns;

protected:
    bool ReadFields() override;
    void WriteFields() override;
};
