#include "tools/KQFViewer/dialogs/OutlineDlg.h"

#include <cstdio>

#include "imagefile/KQFFile.h"
#include "imagefile/KQFFolder.h"
#include "imagefile/KQFFormat.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"

namespace kqfv {
namespace {

std::string Ansi(const std::wstring& s) {
    std::string out(s.size() * 2 + 1, '\0');
    out.resize(plat::WideToWindows1252(s, out.data(), out.size()));
    return out;
}

const char* YesNo(uint32_t flags, uint32_t bit) { return flags & bit ? "y" : "n"; }

}  // namespace

std::string OutlineHeader(const OutlineColumns& c) {
    std::string h;
    if (c.entryNumber) h += "#, ";
    if (c.fileNumber) h += "File #, ";
    h += "Filename";
    const std::pair<bool, const char*> parts[] = {
            {c.contaminants, ", # of Contaminants"}, {c.customer, ", Customer"},
            {c.product, ", Product"}, {c.reject, ", Reject"}, {c.time, ", Time"},
            {c.barcode, ", Barcode"}, {c.xDim, ", XDim"}, {c.yDim, ", YDim"},
            {c.xOffset, ", XOffset"}, {c.yOffset, ", YOffset"}, {c.dual, ", Dual Energy"},
            {c.compressed, ", Compressed"}, {c.overlay, ", Overlay Present"},
            {c.transmission, ", Transmission"}};
    for (const auto& [on, text] : parts)
        if (on) h += text;
    return h + "\r\n";
}

std::string OutlineLine(const OutlineColumns& c, int entry, int fileNumber, const std::wstring& name,
                        const KQFFile& f, int contaminants) {
    std::string l;
    if (c.entryNumber) l += plat::FormatString("%d, ", entry);
    if (c.fileNumber) l += plat::FormatString("%d, ", fileNumber);
    l += Ansi(name);
    if (c.contaminants) l += plat::FormatString(", %d", contaminants);
    if (c.customer) l += ", " + Ansi(f.GetCustomer());
    if (c.product) l += ", " + Ansi(f.GetProduct());
    if (c.reject) l += ", " + Ansi(f.GetReject());
    if (c.time) l += ", " + Ansi(f.GetTime());
    if (c.barcode) l += ", " + f.GetBarCode();
    const KQFBlockHeader& b = f.GetBlockHeader(KQF_LAYER1, 0);
    if (c.xDim) l += plat::FormatString(", %d", int(b.XDim));
    if (c.yDim) l += plat::FormatString(", %d", int(b.YDim));
    if (c.xOffset) l += plat::FormatString(", %d", int(b.XOffset));
    if (c.yOffset) l += plat::FormatString(", %d", int(b.YOffset));
    const uint32_t flags = f.GetFlags();
    if (c.dual) l += std::string(", ") + YesNo(flags, KQF_FLAG_DUAL_ENERGY);
    if (c.compressed) l += std::string(", ") + YesNo(flags, 0x04);
    if (c.overlay) l += std::string(", ") + YesNo(flags, 0x10);
    if (c.transmission) l += std::string(", ") + YesNo(flags, KQF_FLAG_TRANSMISSION);
    return l + "\r\n";
}

int CountContaminants(const KQFFile& f) {
    if (f.GetVersion() <= 3) {
        const uint16_t* overlay = f.GetLayer(KQF_OVERLAY, 0);
        const KQFBlockHeader& b = f.GetBlockHeader(KQF_LAYER1, 0);
        if (!overlay) return 0;
        const size_t n = size_t(b.XDim) * size_t(b.YDim);
        for (size_t i = 0; i < n; ++i)
            if (overlay[i] != 0) return 1;
        return 0;
    }
    int count = 0;
    for (int v = 0; v < f.GetViewCount(); ++v) count += f.GetObjectCount(v);
    return count;
}

OutlineResult RunOutline(const std::wstring& folder, const std::vector<std::wstring>& names,
                         const std::wstring& output, const OutlineColumns& c,
                         const std::function<void()>& step) {
    OutlineResult r;
    FILE* out = plat::OpenFile(output, "wb");
    const std::string header = OutlineHeader(c);
    if (!out || std::fwrite(header.data(), 1, header.size(), out) != header.size() ||
        std::fflush(out) != 0) {
        if (out) std::fclose(out);
        return r;
    }
    r.opened = true;
    KQFFile f;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::wstring path = kqffolder::JoinPath(folder, names[i]);
        if (f.ReadHeader(path, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr) != 0 ||
            f.Load(path) != 0) {
            r.unreadable.push_back(names[i]);
        } else {
            const int n = CountContaminants(f);
            if (!c.onlyContaminated || n > 0) {
                const std::string line = OutlineLine(c, r.lines, int(i), names[i], f, n);
                std::fwrite(line.data(), 1, line.size(), out);
                std::fflush(out);
                ++r.lines;
            }
        }
        f.Reset();
        if (step) step();
    }
    if (std::fclose(out) != 0) r.opened = false;
    return r;
}

}  // namespace kqfv

namespace {

// The attribute checks and the column each one ticks.
struct Check {
    UINT id;
    const wchar_t* text;
    bool kqfv::OutlineColumns::*column;
};
const Check kChecks[] = {
        {OutlineDlg::IDC_ENTRY_NUMBER, L"Entry-Number", &kqfv::OutlineColumns::entryNumber},
        {OutlineDlg::IDC_FILE_NUMBER, L"File-Number", &kqfv::OutlineColumns::fileNumber},
        {OutlineDlg::IDC_CONTAMINANTS, L"# of Contaminants", &kqfv::OutlineColumns::contaminants},
        {OutlineDlg::IDC_CUSTOMER, L"Customer", &kqfv::OutlineColumns::customer},
        {OutlineDlg::IDC_PRODUCT, L"Product", &kqfv::OutlineColumns::product},
        {OutlineDlg::IDC_REJECT, L"Reject", &kqfv::OutlineColumns::reject},
        {OutlineDlg::IDC_TIME, L"Time", &kqfv::OutlineColumns::time},
        {OutlineDlg::IDC_BARCODE, L"Barcode", &kqfv::OutlineColumns::barcode},
        {OutlineDlg::IDC_XDIM, L"XDim", &kqfv::OutlineColumns::xDim},
        {OutlineDlg::IDC_YDIM, L"YDim", &kqfv::OutlineColumns::yDim},
        {OutlineDlg::IDC_XOFFSET, L"XOffset", &kqfv::OutlineColumns::xOffset},
        {OutlineDlg::IDC_YOFFSET, L"YOffset", &kqfv::OutlineColumns::yOffset},
        {OutlineDlg::IDC_DUAL, L"Dual Energy", &kqfv::OutlineColumns::dual},
        {OutlineDlg::IDC_COMPRESSED, L"Compressed", &kqfv::OutlineColumns::compressed},
        {OutlineDlg::IDC_OVERLAY, L"Overlay Present", &kqfv::OutlineColumns::overlay},
        {OutlineDlg::IDC_TRANSMISSION, L"Transmission", &kqfv::OutlineColumns::transmission},
        {OutlineDlg::IDC_ONLY, L"Include only Files with Contaminants",
         &kqfv::OutlineColumns::onlyContaminated},
};

UINT OutlineTemplate() {
    static const bool added = [] {
        using D = OutlineDlg;
        ui::DialogTemplate t = CFolderFilesDialog::BatchTemplate(L"Select KQF-file(s) to outline:", 140);
        auto add = [&t](const wchar_t* cls, UINT id, const wchar_t* text, DWORD style, int x,
                        int y, int cx, int cy) { CFolderFilesDialog::Add(t, cls, id, text, style, x, y, cx, cy); };
        add(L"BUTTON", 0xFFFF, L"Select Attributes to include in Outline", BS_GROUPBOX, 7, 204,
            283, 112);  // below the list
        int i = 0;
        for (const Check& c : kChecks) {
            if (c.id == D::IDC_ONLY) continue;
            add(L"BUTTON", c.id, c.text, BS_AUTOCHECKBOX | WS_TABSTOP, 14 + (i % 3) * 92,
                216 + (i / 3) * 16, 88, 10);
            ++i;
        }
        add(L"BUTTON", D::IDC_ONLY, L"Include only Files with Contaminants",
            BS_AUTOCHECKBOX | WS_TABSTOP, 7, 322, 160, 10);
        add(L"STATIC", 0xFFFF,
            L"Output File:             ( pls. enter no extension,  csv is the extension )", 0, 7,
            338, 260, 8);
        add(L"EDIT", D::IDC_OUTPUT, L"", WS_BORDER | WS_TABSTOP, 7, 348, 282, 14);
        ui::AppModule().AddDialog(OutlineDlg::IDD, t);
        return true;
    }();
    (void)added;
    return OutlineDlg::IDD;
}

}  // namespace

OutlineDlg::OutlineDlg(CWnd* parent) : CFolderFilesDialog(OutlineTemplate(), parent, true) {}

bool OutlineDlg::ReadFields() {
    m_strFolder = GetDlgItemText(IDC_FOLDER);
    m_output = GetDlgItemText(IDC_OUTPUT);
    for (const Check& c : kChecks) m_columns.*c.column = IsDlgButtonChecked(c.id) == 1;
    return true;
}

void OutlineDlg::WriteFields() {
    SetDlgItemText(IDC_FOLDER, m_strFolder);
    SetDlgItemText(IDC_OUTPUT, m_output);
    for (const Check& c : kChecks) CheckDlgButton(c.id, m_columns.*c.column ? 1 : 0);
}

void OutlineDlg::OnOK() {
    ReadFields();
    RunBatch(m_output, L"Outline", [this](const auto& names, const auto& output, const auto& step) {
        const kqfv::OutlineResult r = kqfv::RunOutline(m_strFolder, names, output, m_columns, step);
        return BatchResult{r.opened, r.unreadable};
    });
}
