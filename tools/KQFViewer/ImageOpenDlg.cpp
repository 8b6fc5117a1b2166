/*
 * A file-open dialog for KQF images gets an extra panel that shows the header fields and a small
 * preview of the selected file. The panel's layout is built in code and handed over in the
 * constructor, the preview window is created inside it once the dialog is initialised, and each
 * change of selection then reads the file's header and refills the controls. The control IDs tie
 * these steps together: the layout, the lookups and the refill must agree on them.
 */
#include "tools/KQFViewer/ImageOpenDlg.h"

#include <cstring>

#include "imagefile/KQFFile.h"
#include "imagefile/KQFFormat.h"
#include "platform/text/Text.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Resources.h"
#include "tools/KQFViewer/FileDialogs.h"

namespace {

// The static's initialiser runs on the first call only, so the template is added once however many
// dialogs are constructed; later calls just return its ID.
UINT PanelTemplate() {
    static const bool added = [] {
        using D = CDlgImageOpen;
        ui::DialogTemplate t;
        t.cx = 420, t.cy = 96;
        auto add = [&t](const wchar_t* cls, UINT id, const wchar_t* text, DWORD style, int x,
                        int y, int cx, int cy) {
            t.items.push_back({cls, id, text, style, 0, x, y, cx, cy});
        };
        // Items that the code never looks up share the ID 0xFFFF; those filled later have their
        // own.
        add(L"BUTTON", 0xFFFF, L"Preview", BS_GROUPBOX, 4, 2, 84, 90);
        add(L"STATIC", D::IDC_PREVIEW, L"", 0, 8, 12, 76, 76);
        const struct {
            UINT id;
            const wchar_t* label;
        } rows[] = {{D::IDC_CUSTOMER, L"Customer:"}, {D::IDC_PRODUCT, L"Product:"},
                    {D::IDC_REJECT, L"Reject:"},     {D::IDC_TIME, L"Time:"},
                    {D::IDC_BARCODE, L"BarCode:"},   {D::IDC_REJCODE, L"RejCode:"}};
        // Six rows 14 units apart start at y = 4, 18, 32, 46, 60 and 74; the last edit box ends at
        // 86, inside the panel's height of 96.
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

// Copies kSide * kSide * 3 bytes, so the caller's buffer must hold that many but may be freed
// afterwards. Null empties the picture, which OnPaint shows as plain white.
void CPreviewWnd::SetImage(const uint8_t* rgb) {
    if (rgb)
        pixels_.assign(rgb, rgb + kSide * kSide * 3);
    else
        pixels_.clear();
    // No background erase is requested, since OnPaint fills the whole client area itself.
    if (GetSafeHwnd()) Invalidate(0);
}

void CPreviewWnd::OnPaint() {
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    dc.FillSolidRect(&r, RGB(255, 255, 255));
    if (pixels_.empty()) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kSide;
    info.bmiHeader.biHeight = -kSide;  // first row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    // DIB rows are padded to four bytes; 112 pixels of 3 bytes make 336, a multiple of four, so
    // the packed pixels fit without padding.
    dc.StretchDIBits(0, 0, kSide, kSide, 0, 0, kSide, kSide, pixels_.data(), &info, DIB_RGB_COLORS,
                     SRCCOPY);
}

CDlgImageOpen::CDlgImageOpen(CWnd* parent)
    : CFileDialog(1, L"kqf", L"", OFN_FILEMUSTEXIST | OFN_ENABLETEMPLATE,
                  L"KQF Files (*.kqf)|*.kqf|All Files (*.*)|*.*||", parent) {
    SetChildTemplate(PanelTemplate());
}

void CDlgImageOpen::OnInitDone() {
    SetWindowText(L"Retrieve Image");
    CDialog* panel = GetChildDialog();
    CWnd* frame = panel ? panel->GetDlgItem(IDC_PREVIEW) : nullptr;
    if (!frame) return;
    // The preview fills its frame at 112 x 112, without a picture at first.
    preview_.Create(L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, CPreviewWnd::kSide, CPreviewWnd::kSide),
                    frame, 0);
    preview_.SetImage(nullptr);
}

std::wstring CDlgImageOpen::GetPanelText(UINT id) const {
    CDialog* panel = GetChildDialog();
    return panel ? panel->GetDlgItemText(id) : L"";
}

void CDlgImageOpen::OnFileNameChange(const std::wstring& path) {
    CDialog* panel = GetChildDialog();
    if (!panel) return;
    // Same order as the values below: index 4 is the bar code, 5 the reject code and 6 the
    // description.
    const UINT texts[] = {IDC_CUSTOMER, IDC_PRODUCT, IDC_REJECT, IDC_TIME,
                          IDC_BARCODE,  IDC_REJCODE, IDC_DESCRIPTION};
    std::wstring values[7];
    const size_t dot = path.rfind(L'.');
    const std::wstring ext = dot == std::wstring::npos ? L"" : path.substr(dot + 1);
    if (path.empty()) {
        for (UINT id : texts) panel->SetDlgItemText(id, L"");
        return;
    }
    // Exactly "kqf" or "KQF": another spelling is not an image file here.
    if (ext == L"kqf" || ext == L"KQF") {
        KQFFile file;
        std::vector<uint8_t> preview(KQF_PREVIEW_BYTES);
        char bar[64] = {}, rej[64] = {};
        std::wstring version = L"n/a";
        if (file.ReadHeader(path, &values[0], &values[1], &values[2], &values[3], &values[6],
                            preview.data(), bar, rej) == 0) {
            preview_.SetImage(nullptr);
            preview_.SetImage(preview.data());
            // strnlen stops at the array's end, so a text that fills all 64 bytes without a
            // terminator is not read past.
            values[4] = plat::Utf8ToWide(std::string(bar, strnlen(bar, sizeof bar)));
            values[5] = plat::Utf8ToWide(std::string(rej, strnlen(rej, sizeof rej)));
            // Zero, or a version above the int range that turns negative, stays "n/a".
            const int v = int(file.GetVersion());
            if (v > 0) version = DlgFileHeader::VersionText(uint32_t(v));
        } else {
            // Drops whatever a failed read left in the texts, so the fields go blank and the
            // version reads "n/a".
            for (std::wstring& t : values) t.clear();
        }
        panel->SetDlgItemText(IDC_VERSION, version);
    }
    for (size_t i = 0; i < 7; ++i) panel->SetDlgItemText(texts[i], values[i]);
}
