/*
 * Shows a preview picture and seven header texts beside the file list of an open dialog. Each
 * change of the selected name reaches OnFileNameChange, which reads the header of a kqf file,
 * hands the picture to the preview window and writes the texts into the child panel. The preview
 * window keeps its own copy of the pixels and paints from that. OnInitDone must have found the
 * panel and its frame before a picture can appear.
 */
#include "imagefile/ImageOpenPanel.h"

#include <cstring>

#include "imagefile/KQFFile.h"
#include "imagefile/KQFFormat.h"
#include "platform/text/Text.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Dialog.h"

// Copies kSide * kSide * 3 bytes, so rgb must hold at least that many and may be freed afterwards.
// Before the window exists the pixels are only stored.
void CKqfPreviewWnd::SetImage(const uint8_t* rgb) {
    if (rgb)
        pixels_.assign(rgb, rgb + kSide * kSide * 3);
    else
        pixels_.clear();
    if (GetSafeHwnd()) Invalidate(0);
}

void CKqfPreviewWnd::OnPaint() {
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
    // A row is 112 * 3 = 336 bytes, already a multiple of four, so the pixels need no row padding.
    info.bmiHeader.biBitCount = 24;
    dc.StretchDIBits(0, 0, kSide, kSide, 0, 0, kSide, kSide, pixels_.data(), &info, DIB_RGB_COLORS,
                     SRCCOPY);
}

CKqfOpenDialog::CKqfOpenDialog(const std::wstring& defaultExt, const std::wstring& fileName,
                               DWORD flags, const std::wstring& filter, CWnd* parent,
                               UINT panelTemplate, const KqfPanelIds& ids)
    : CFileDialog(1, defaultExt, fileName, flags | OFN_ENABLETEMPLATE, filter, parent), ids_(ids) {
    SetChildTemplate(panelTemplate);
    SetTitle(L"Retrieve Image");
}

void CKqfOpenDialog::OnInitDone() {
    CDialog* panel = GetChildDialog();
    CWnd* frame = panel ? panel->GetDlgItem(ids_.preview) : nullptr;
    if (!frame) return;
    // The preview fills its frame at 112 x 112, without a picture at first.
    preview_.Create(L"", WS_CHILD | WS_VISIBLE,
                    CRect(0, 0, CKqfPreviewWnd::kSide, CKqfPreviewWnd::kSide), frame, 0);
    preview_.SetImage(nullptr);
}

std::wstring CKqfOpenDialog::GetPanelText(UINT id) const {
    CDialog* panel = GetChildDialog();
    return panel ? panel->GetDlgItemText(id) : L"";
}

// Gives the constant's own name as text, and an empty string for any other code.
std::wstring CKqfOpenDialog::ReadErrorName(int32_t code) {
    switch (code) {
    case FAIL_INVALID_PARAMETER_KQF: return L"FAIL_INVALID_PARAMETER_KQF";
    case FAIL_ALLOCATION_KQF: return L"FAIL_ALLOCATION_KQF";
    case FAIL_FILE_OPEN_KQF: return L"FAIL_FILE_OPEN_KQF";
    case FAIL_FILE_CORRUPT_KQF: return L"FAIL_FILE_CORRUPT_KQF";
    case FAIL_COMPRESSION_KQF: return L"FAIL_COMPRESSION_KQF";
    default: return L"";
    }
}

void CKqfOpenDialog::OnFileNameChange(const std::wstring& path) {
    CDialog* panel = GetChildDialog();
    if (!panel) return;
    if (path.empty()) {
        if (EmptiesOnNoSelection())
            for (UINT id : ids_.texts) panel->SetDlgItemText(id, L"");
        return;
    }
    std::wstring values[7];
    // A dot before the last slash belongs to a folder: "a.kqf/scan" has no extension, "a/scan.kqf"
    // has "kqf".
    const size_t slash = path.find_last_of(L"/\\");
    const size_t dot = path.rfind(L'.');
    const std::wstring ext = dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)
                                     ? L""
                                     : path.substr(dot + 1);
    if (ext == L"kqf" || ext == L"KQF") {
        KQFFile file;
        std::vector<uint8_t> preview(KQF_PREVIEW_BYTES);
        // Fills texts 0 to 3 and 6; 4 and 5 come from the file object once the read has succeeded.
        const int32_t result = file.ReadHeader(path, &values[0], &values[1], &values[2],
                                               &values[3], &values[6], preview.data(), nullptr,
                                               nullptr);
        if (result == 0) {
            preview_.SetImage(nullptr);
            preview_.SetImage(preview.data());
            // The text block's fields are shown whole, all 64 bytes of a full one.
            const auto field = [](const std::string& s) {
                // Passing c_str ends a shorter field at its first zero byte.
                return plat::Utf8ToWide(s.substr(0, 64).c_str());
            };
            values[4] = field(file.GetBarCode());
            values[5] = field(file.GetRejCode());
        } else {
            // Drops whatever a failed read may have left in the texts.
            for (std::wstring& t : values) t.clear();
        }
        // Called after success and failure alike, before the panel is updated. file lives only
        // until the end of this block.
        OnHeaderRead(file, result);
    }
    // Other file types arrive here with empty values, which clears the texts of the previous
    // selection.
    for (size_t i = 0; i < 7; ++i) panel->SetDlgItemText(ids_.texts[i], values[i]);
}
