/*
 * Offers .kqf files in an open dialog with a panel for a preview, the header texts and the file
 * version. The constructor registers the panel layout and tells the base class which controls are
 * for the texts and the preview; only the version is filled here, in OnHeaderRead.
 */
#include "tools/KQFViewer/dialogs/ImageOpenDlg.h"

#include "imagefile/KQFFile.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Resources.h"
#include "tools/KQFViewer/dialogs/FileDialogs.h"

namespace {

UINT PanelTemplate() {
    // Registered once, on the first call. That call is an argument to the base constructor, so the
    // layout exists before that constructor runs.
    static const bool added = [] {
        using D = CDlgImageOpen;
        ui::DialogTemplate t;
        t.cx = 420, t.cy = 96;
        auto add = [&t](const wchar_t* cls, UINT id, const wchar_t* text, DWORD style, int x,
                        int y, int cx, int cy) {
            t.items.push_back({cls, id, text, style, 0, x, y, cx, cy});
        };
        add(L"BUTTON", 0xFFFF, L"Preview", BS_GROUPBOX, 4, 2, 84, 90);
        add(L"STATIC", D::IDC_PREVIEW, L"", 0, 8, 12, 76, 76);
        const struct {
            UINT id;
            const wchar_t* label;
        } rows[] = {{D::IDC_CUSTOMER, L"Customer:"}, {D::IDC_PRODUCT, L"Product:"},
                    {D::IDC_REJECT, L"Reject:"},     {D::IDC_TIME, L"Time:"},
                    {D::IDC_BARCODE, L"BarCode:"},   {D::IDC_REJCODE, L"RejCode:"}};
        // Six rows 14 units apart: the last starts at 4 + 5 * 14 = 74, level with the version
        // field on the right.
        int y = 4;
        for (const auto& r : rows) {
            add(L"STATIC", 0xFFFF, r.label, 0, 94, y + 2, 44, 8);
            add(L"EDIT", r.id, L"", WS_BORDER | ES_READONLY, 140, y, 130, 12);
            y += 14;
        }
        add(L"STATIC", 0xFFFF, L"&Description, Comments ", 0, 276, 4, 140, 8);
        add(L"EDIT", D::IDC_DESCRIPTION, L"", WS_BORDER | ES_READONLY | ES_MULTILINE, 276, 14, 140, 56);
        add(L"STATIC", 0xFFFF, L"KQF-File Version:", 0, 276, 76, 70, 8);
        add(L"EDIT", D::IDC_VERSION, L"", WS_BORDER | ES_READONLY, 348, 74, 68, 12);
        ui::AppModule().AddDialog(CDlgImageOpen::IDD_PANEL, t);
        return true;
    }();
    (void)added;
    return CDlgImageOpen::IDD_PANEL;
}

}  // namespace

CDlgImageOpen::CDlgImageOpen(CWnd* parent)
    : CKqfOpenDialog(L"kqf", L"", OFN_FILEMUSTEXIST,
                     L"KQF Files (*.kqf)|*.kqf|All Files (*.*)|*.*||", parent, PanelTemplate(),
                     {{IDC_CUSTOMER, IDC_PRODUCT, IDC_REJECT, IDC_TIME, IDC_BARCODE, IDC_REJCODE,
                       IDC_DESCRIPTION},
                      IDC_PREVIEW}) {}

void CDlgImageOpen::OnHeaderRead(const KQFFile& file, int32_t result) {
    CDialog* panel = GetChildDialog();
    if (!panel) return;
    // The version is taken from the file only when result is 0; otherwise, as for a version of 0,
    // the field is set to n/a, so no value of an earlier file stays on the panel.
    const int v = result == 0 ? int(file.GetVersion()) : 0;
    panel->SetDlgItemText(IDC_VERSION, v > 0 ? DlgFileHeader::VersionText(uint32_t(v)) : L"n/a");
}
