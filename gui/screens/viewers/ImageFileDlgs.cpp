#include "gui/screens/viewers/ImageFileDlgs.h"

#include "gui/host/CoreRecords.h"
#include "gui/host/LaneDoc.h"
#include "platform/sync/Sync.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/config/TessaroInfo.h"

namespace {

void AddItem(ui::DialogTemplate& t, const wchar_t* cls, UINT id, const wchar_t* text,
             DWORD style, int x, int y, int w, int h) {
    t.items.push_back({cls, id, text, style, 0, x, y, w, h});
}

}  // namespace

CImageOpenDlg::CImageOpenDlg(const std::wstring& defaultExtension, const std::wstring& fileName,
                             DWORD flags, const std::wstring& filter, CWnd* parent)
    : CKqfOpenDialog(defaultExtension, fileName, flags, filter, parent, IDD,
                     {{IDC_CUSTOMER, IDC_PRODUCT, IDC_REJECT, IDC_TIME, IDC_BARCODE,
                       IDC_REJECT_CODE, IDC_COMMENT},
                      IDC_PREVIEW}) {
    AddTemplate();
}

void CImageOpenDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.cx = 280, t.cy = 181;
    const struct {
        UINT label, edit;
        const wchar_t* text;
    } rows[] = {{3804, IDC_CUSTOMER, L"Customer"}, {3805, IDC_PRODUCT, L"Product"},
                {3806, IDC_REJECT, L"Reject"},     {3807, IDC_TIME, L"Time"},
                {3808, IDC_BARCODE, L"BarCode"},   {3809, IDC_REJECT_CODE, L"RejCode"}};
    int y = 7;
    for (const auto& r : rows) {
        AddItem(t, L"STATIC", r.label, r.text, 0, 7, y + 2, 44, 8);
        AddItem(t, L"EDIT", r.edit, L"", WS_BORDER | ES_READONLY, 53, y, 124, 12);
        y += 16;
    }
    AddItem(t, L"STATIC", 3810, L"Description, Comments:", 0, 7, y + 2, 170, 8);
    AddItem(t, L"EDIT", IDC_COMMENT, L"", WS_BORDER | ES_READONLY | ES_MULTILINE, 7, y + 12, 266,
            174 - y - 12);
    AddItem(t, L"STATIC", IDC_PREVIEW, L"", 0, 184, 7, 76, 76);
    ui::AppModule().AddDialog(IDD, t);
}

void CImageOpenDlg::OnHeaderRead(const KQFFile&, int32_t result) {
    const std::wstring name = ReadErrorName(result);
    if (name.empty()) return;
    ::MessageBox(this, L"Failed to read KQF file info.\n\nError: " + name, L"",
               MB_OK | MB_ICONERROR);
}

CDlgImageSave::CDlgImageSave(const std::wstring& defaultExtension, const std::wstring& fileName,
                             int roiEnabled, DWORD flags, const std::wstring& filter,
                             CWnd* parent)
    : CFileDialog(0, defaultExtension, fileName, flags | OFN_ENABLETEMPLATE, filter, parent),
      roiEnabled_(roiEnabled) {
    AddTemplate();
    SetChildTemplate(IDD);
    SetTitle(L"Save Image");
    if (CoreRecords* core = GetCoreRecords()) {
        plat::CriticalSectionLock guard(core->GetCoreLock());
        customer = core->GetSystemRecord().GetName();
    }
    if (auto* frame = dynamic_cast<LaneDocFrame*>(parent))
        if (LaneDoc* doc = frame->GetShownLaneDoc()) product = doc->GetProductName();
}

void CDlgImageSave::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.cx = 369, t.cy = 107;
    AddItem(t, L"BUTTON", 3808, L"Additional Properties", BS_GROUPBOX, 7, 2, 355, 100);
    const struct {
        UINT label, edit;
        const wchar_t* text;
    } rows[] = {{3804, IDC_CUSTOMER, L"Customer"},
                {3805, IDC_PRODUCT, L"Product"},
                {3806, IDC_REJECT, L"Reject"}};
    int y = 14;
    for (const auto& r : rows) {
        AddItem(t, L"STATIC", r.label, r.text, 0, 14, y + 2, 40, 8);
        AddItem(t, L"EDIT", r.edit, L"", WS_BORDER | ES_AUTOHSCROLL, 56, y, 130, 12);
        y += 16;
    }
    AddItem(t, L"BUTTON", IDC_ROI, L"Save only ROI ( Region of Interest )", BS_AUTOCHECKBOX, 14,
            y + 2, 172, 10);
    AddItem(t, L"STATIC", 0xFFFF, L"Description", 0, 194, 14, 60, 8);
    AddItem(t, L"EDIT", IDC_DESCRIPTION, L"", WS_BORDER | ES_MULTILINE, 194, 24, 161, 52);
    AddItem(t, L"STATIC", 3807, L"Barcode:", 0, 194, 84, 36, 8);
    AddItem(t, L"STATIC", IDC_BARCODE, L"0000000000000000000000000", 0, 232, 84, 123, 8);
    ui::AppModule().AddDialog(IDD, t);
}

void CDlgImageSave::OnInitDone() {
    CDialog* panel = GetChildDialog();
    if (!panel) return;
    if (CWnd* roi = panel->GetDlgItem(IDC_ROI)) {
        roi->EnableWindow(roiEnabled_ ? 1 : 0);
        roi->ShowWindow(SW_HIDE);
    }
    const struct {
        UINT id;
        int limit;
        const std::wstring* text;
    } edits[] = {{IDC_CUSTOMER, kTextLimit, &customer},
                 {IDC_PRODUCT, kTextLimit, &product},
                 {IDC_REJECT, kTextLimit, &reject},
                 {IDC_DESCRIPTION, kDescriptionLimit, &description}};
    for (const auto& e : edits)
        if (CWnd* edit = panel->GetDlgItem(e.id)) {
            edit->SendMessage(EM_LIMITTEXT, WPARAM(e.limit));
            // The header's fields hold no more: a longer preset is cut to what is written.
            edit->SetWindowText(e.text->substr(0, size_t(e.limit)));
        }
    if (!barcode.empty()) panel->SetDlgItemText(IDC_BARCODE, barcode);
    FocusFileNameBox();
}

BOOL CDlgImageSave::OnFileNameOK() {
    if (CDialog* panel = GetChildDialog()) {
        customer = panel->GetDlgItemText(IDC_CUSTOMER);
        product = panel->GetDlgItemText(IDC_PRODUCT);
        reject = panel->GetDlgItemText(IDC_REJECT);
        description = panel->GetDlgItemText(IDC_DESCRIPTION);
        if (CWnd* roi = panel->GetDlgItem(IDC_ROI)) roiState_ = int(roi->SendMessage(BM_GETCHECK)) & 3;
    }
    return 0;
}
