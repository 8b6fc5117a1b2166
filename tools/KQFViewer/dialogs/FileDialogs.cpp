/*
 * Puts two dialogs on a loaded file: one shows and edits its header texts, the other writes a
 * layer's weight profile as CSV. Each constructor hands its base class the result of a template
 * function, which registers the layout first; then OnInitDialog fills the controls and OnOK acts
 * on them. The information dialog leaves edits in its controls until OnOK copies them into the
 * file object, and the caller's changed flag decides whether there is anything to copy. The
 * profile dialog reads its settings back from the controls and has WeightProfileText build the
 * whole text before the output is opened.
 */
#include "tools/KQFViewer/dialogs/FileDialogs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <utility>
#include <filesystem>

#include "imagefile/KQFFile.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/Resources.h"

namespace {

// Index i means the same text here, in kTextLabels, in kTextLimits and in the values of
// OnInitDialog. OnOK uses the same numbers: 0 to 4 go to the header, 5 and 6 to the text block. A
// new text has to be added in all of them and in the loops that run to 7.
constexpr UINT kTextIds[] = {DlgFileHeader::IDC_CUSTOMER, DlgFileHeader::IDC_PRODUCT,
                             DlgFileHeader::IDC_REJECT,   DlgFileHeader::IDC_TIME,
                             DlgFileHeader::IDC_COMMENT,  DlgFileHeader::IDC_BARCODE,
                             DlgFileHeader::IDC_REJCODE};
constexpr const wchar_t* kTextLabels[] = {L"Customer:", L"Product:", L"Reject:", L"Time:",
                                          L"Comment:",  L"BarCode:", L"RejCode:"};
// The characters each text keeps in the file (its field less the terminating zero).
constexpr size_t kTextLimits[] = {31, 31, 31, 25, 199, 63, 63};

UINT FileHeaderTemplate(bool readOnly) {
    ui::DialogTemplate t;
    t.caption = L"File Information";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.cx = 260, t.cy = 275;
    const DWORD edit = WS_TABSTOP | WS_BORDER | (readOnly ? ES_READONLY : 0);
    // Rows are 16 units apart: the seventh starts at 7 + 6 * 16 = 103 and ends at 116, above the
    // version line at 121. An eighth would overlap it.
    for (size_t i = 0; i < 7; ++i) {
        const int y = 7 + int(i) * 16;
        t.items.push_back({L"STATIC", 0xFFFF, kTextLabels[i], 0, 0, 7, y + 2, 45, 10});
        t.items.push_back({L"EDIT", kTextIds[i], L"", edit, 0, 55, y, 195, 13});
    }
    t.items.push_back({L"STATIC", 0xFFFF, L"Version:", 0, 0, 7, 121, 45, 10});
    t.items.push_back({L"STATIC", DlgFileHeader::IDC_VERSION, L"", 0, 0, 55, 121, 60, 10});
    t.items.push_back({L"SysTabControl32", DlgFileHeader::IDC_VIEWS, L"", WS_TABSTOP, 0, 7, 135,
                       246, 14});
    t.items.push_back({L"STATIC", DlgFileHeader::IDC_DETAILS, L"", 0, 0, 12, 153, 236, 98});
    t.items.push_back({L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 146, 254, 50, 14});
    t.items.push_back({L"BUTTON", IDCANCEL, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, 203, 254,
                       50, 14});
    // Made anew each time: the level decides whether the texts can be edited.
    ui::AppModule().AddDialog(DlgFileHeader::IDD, t);
    return DlgFileHeader::IDD;
}

// The size bounds the scan because a field filled to its last byte has no terminating zero. The
// cast to unsigned char makes a byte such as 0xE9 the character 233, where a signed char would
// first turn negative.
std::wstring Narrow(const char* field, size_t size) {
    size_t n = 0;
    while (n < size && field[n]) ++n;
    std::wstring w;
    for (size_t i = 0; i < n; ++i) w += wchar_t(static_cast<unsigned char>(field[i]));
    return w;
}

}  // namespace

// The file and the flag are held by reference, so both must outlive the dialog. The flag is not
// reset here: unless the dialog is read-only, a non-zero value passed in makes OK write the texts
// back even without an edit.
DlgFileHeader::DlgFileHeader(CWnd* parent, KQFFile& file, int& changed, bool readOnly)
    : CDialog(FileHeaderTemplate(readOnly), parent),
      file_(file),
      changed_(changed),
      readOnly_(readOnly) {
    for (UINT id : kTextIds)
        MapNotify(id, EN_CHANGE, [this](WPARAM, LPARAM) -> LRESULT {
            // Setting a text from code raises EN_CHANGE as well; filling_ keeps the presets of
            // OnInitDialog from counting as edits.
            if (!filling_ && !readOnly_) changed_ = 1;
            return 0;
        });
    MapNotify(IDC_VIEWS, TCN_SELCHANGE, [this](WPARAM, LPARAM) -> LRESULT {
        ShowView(tabs_.GetCurSel());
        return 0;
    });
}

std::wstring DlgFileHeader::VersionText(uint32_t version) {
    if (version == 401) return L"4.01";
    return plat::FormatWString(L"%d", int(version));
}

// Sizes and offsets come from the view's own layer 1 block, while the four flags belong to the
// file and read the same on every tab. The view is not range-checked here; ShowView does that
// before calling.
std::wstring DlgFileHeader::ViewDetails(const KQFFile& f, int view) {
    const KQFBlockHeader& b = f.GetBlockHeader(KQF_LAYER1, view);
    const uint32_t flags = f.GetFlags();
    auto yn = [](bool v) { return v ? L"y" : L"n"; };
    const std::wstring lineOffset =
            f.GetVersion() >= 401 ? plat::FormatWString(L"%d", int(b.LineOffset)) : L"n/a";
    return plat::FormatWString(
            L"XDim: %d\r\nYDim: %d\r\nXOffset: %d\r\nYOffset: %d\r\nDualEnergy: %s\r\n"
            L"Compressed: %s\r\nOverlay Present: %s\r\nTransmission: %s\r\nLine Offset: %s",
            int(b.XDim), int(b.YDim), int(b.XOffset), int(b.YOffset),
            yn(flags & KQF_FLAG_DUAL_ENERGY), yn(flags & KQF_FLAG_COMPRESSED),
            yn(flags & KQF_FLAG_OVERLAY), yn(flags & KQF_FLAG_TRANSMISSION), lineOffset.c_str());
}

void DlgFileHeader::ShowView(int view) {
    if (view < 0 || view >= file_.GetViewCount()) return;
    // A call from the tab's own notification finds the selection already equal; a call from code
    // moves the tab along. If subclassing failed there is no tab window, and the details are still
    // shown.
    if (tabs_.GetSafeHwnd() && tabs_.GetCurSel() != view) tabs_.SetCurSel(view);
    SetDlgItemText(IDC_DETAILS, ViewDetails(file_, view));
}

BOOL DlgFileHeader::OnInitDialog() {
    filling_ = true;
    const KQFTextBlock& text = file_.GetTextBlock();
    const std::wstring values[] = {file_.GetCustomer(), file_.GetProduct(), file_.GetReject(),
                                   file_.GetTime(),     file_.GetComment(),
                                   Narrow(text.BarCode, sizeof text.BarCode),
                                   Narrow(text.RejCode, sizeof text.RejCode)};
    for (size_t i = 0; i < 7; ++i) SetDlgItemText(kTextIds[i], values[i]);
    SetDlgItemText(IDC_VERSION, VersionText(file_.GetVersion()));
    if (tabs_.SubclassDlgItem(IDC_VIEWS, this)) {
        for (int v = 0; v < file_.GetViewCount(); ++v)
            tabs_.InsertItem(v, plat::FormatWString(L"View %d", v + 1));
        tabs_.SetCurSel(0);
    }
    ShowView(0);
    if (readOnly_)
        for (UINT id : {IDC_VIEWS, IDC_DETAILS})
            if (CWnd* w = GetDlgItem(id)) w->ShowWindow(SW_HIDE);
    filling_ = false;
    return 1;
}

// Changes the file object in memory and saves nothing to disk. Once the flag is set all seven
// texts are rewritten, not just the edited one.
void DlgFileHeader::OnOK() {
    if (changed_ && !readOnly_) {
        KQFHeader& h = file_.GetHeader();
        auto text = [this](size_t i) {
            std::wstring s = GetDlgItemText(kTextIds[i]);
            if (s.size() > kTextLimits[i]) s.resize(kTextLimits[i]);
            return s;
        };
        plat::WideToField(text(0), h.Customer, 32);
        plat::WideToField(text(1), h.Product, 32);
        plat::WideToField(text(2), h.Reject, 32);
        plat::WideToField(text(3), h.Time, 26);
        plat::WideToField(text(4), h.comment, 200);
        KQFTextBlock& block = file_.GetTextBlock();
        for (auto [i, field] : {std::pair<size_t, char*>{5, block.BarCode}, {6, block.RejCode}}) {
            // The buffer starts zeroed and all 64 bytes are copied, so a shorter new text leaves
            // no tail of the old one in the field.
            char bytes[64] = {};
            plat::WideToWindows1252(text(i), bytes, 63);
            std::memcpy(field, bytes, 64);
        }
    }
    EndDialog(IDOK);
}

// The edits exist only in the controls until OnOK, so dropping them needs no undo in the file.
void DlgFileHeader::OnCancel() {
    changed_ = 0;
    EndDialog(IDCANCEL);
}

// --- weight profile ---------------------------------------------------------------------

namespace kqfv {

// Two passes are needed, since a slice's share depends on the sum of all means. Example along y
// with threshold 1: rows {0, 0}, {10, 0} and {30, 30} give no mean, 10 and 30, so total is 40 and
// pixelLength 2. With a length of 100 mm and a weight of 8 g the resolution is 50 mm, and the
// lines written are position 0 with 2 g and position 50 with 6 g.
std::string WeightProfileText(const uint16_t* layer, int width, int height,
                              const WeightProfileSettings& s, const std::wstring& imagePath) {
    const int slices = s.alongY ? height : width, along = s.alongY ? width : height;
    std::vector<double> means(size_t(std::max(slices, 0)), 0.0);
    std::vector<int> counts(means.size(), 0);
    double total = 0;
    int pixelLength = 0;
    for (int i = 0; i < slices; ++i) {
        double sum = 0;
        int n = 0;
        for (int j = 0; j < along; ++j) {
            const uint16_t v = s.alongY ? layer[size_t(i) * size_t(width) + size_t(j)]
                                        : layer[size_t(j) * size_t(width) + size_t(i)];
            // Strictly greater: at threshold 1 the values 0 and 1 are left out. The mean covers
            // just the counted pixels, so one pixel of 10 and a hundred of 10 give the same mean.
            if (int(v) > s.threshold) {
                sum += v;
                ++n;
            }
        }
        counts[size_t(i)] = n;
        if (n > 0) {
            means[size_t(i)] = sum / n;
            total += means[size_t(i)];
            ++pixelLength;
        }
    }
    const char* axis = s.alongY ? "y-axis" : "x-axis";
    // Only slices with counted pixels share the length: 562 mm over 281 of them is 2 mm each. With
    // none, the text ends after the column titles.
    const double resolution = pixelLength > 0 ? s.objectLength / pixelLength : 0.0;
    std::string out = plat::FormatString("Weight Profile along %s from file: %s\n", axis,
                                         plat::WideToUtf8(imagePath).c_str());
    out += plat::FormatString("Threshold = %d, Object Length = %lf mm, Object Weight = %lf g\n",
                              s.threshold, s.objectLength, s.totalWeight);
    out += plat::FormatString("Object pixel length: %d\n", pixelLength);
    out += plat::FormatString("Slice Resolution along %s: %lf mm\n", axis, resolution);
    out += "\nSlice-Position[mm]; Slice-Weight [g]\n";
    // From the first slice with pixels above the threshold the position grows by the
    // resolution after every slice; a slice without such pixels writes nothing.
    int first = -1;
    for (int i = 0; i < slices; ++i) {
        if (counts[size_t(i)] == 0) continue;
        if (first < 0) first = i;
        // With counted slices, total is 0 only when a negative threshold lets zero pixels through;
        // the weight is then 0 instead of a division by zero.
        const double weight = total > 0 ? means[size_t(i)] / total * s.totalWeight : 0.0;
        out += plat::FormatString("%lf; %lf\n", (i - first) * resolution, weight);
    }
    return out;
}

std::wstring DefaultWeightProfilePath(const std::wstring& imagePath) {
    std::filesystem::path p(imagePath);
    // Only the last extension goes: scans/a.b.kqf becomes scans/a.b_weight.csv.
    p.replace_filename(p.stem().wstring() + L"_weight.csv");
    return p.wstring();
}

}  // namespace kqfv

namespace {
UINT WeightProfileTemplate() {
    // The static initialiser runs on the first call alone; this layout has no variants, so one
    // registration serves later dialogs too.
    static const bool added = [] {
        ui::DialogTemplate t;
        t.caption = L"Weight Profile";
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        t.cx = 240, t.cy = 120;
        t.items.push_back({L"STATIC", 0xFFFF, L"Greater Than Threshold:", 0, 0, 7, 9, 90, 10});
        t.items.push_back({L"EDIT", DlgWeightProfile::IDC_THRESHOLD, L"", WS_TABSTOP | WS_BORDER, 0,
                           100, 7, 60, 13});
        t.items.push_back({L"STATIC", 0xFFFF, L"Object length [mm]:", 0, 0, 7, 25, 90, 10});
        t.items.push_back({L"EDIT", DlgWeightProfile::IDC_LENGTH, L"", WS_TABSTOP | WS_BORDER, 0,
                           100, 23, 60, 13});
        t.items.push_back({L"STATIC", 0xFFFF, L"Total Weight [g]:", 0, 0, 7, 41, 90, 10});
        t.items.push_back({L"EDIT", DlgWeightProfile::IDC_WEIGHT, L"", WS_TABSTOP | WS_BORDER, 0,
                           100, 39, 60, 13});
        t.items.push_back({L"BUTTON", DlgWeightProfile::IDC_ALONG_X, L"along x-axis",
                           BS_AUTORADIOBUTTON | WS_TABSTOP, 0, 170, 9, 65, 10});
        t.items.push_back({L"BUTTON", DlgWeightProfile::IDC_ALONG_Y, L"along y-axis",
                           BS_AUTORADIOBUTTON, 0, 170, 25, 65, 10});
        t.items.push_back({L"EDIT", DlgWeightProfile::IDC_OUTPUT, L"", WS_TABSTOP | WS_BORDER, 0, 7,
                           60, 226, 13});
        t.items.push_back({L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 126, 100, 50, 14});
        t.items.push_back({L"BUTTON", IDCANCEL, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, 183, 100,
                           50, 14});
        ui::AppModule().AddDialog(DlgWeightProfile::IDD, t);
        return true;
    }();
    (void)added;
    return DlgWeightProfile::IDD;
}
}  // namespace

DlgWeightProfile::DlgWeightProfile(KQFFile& file, const std::wstring& imagePath, CWnd* parent)
    : CDialog(WeightProfileTemplate(), parent), file_(file), imagePath_(imagePath) {}

BOOL DlgWeightProfile::OnInitDialog() {
    // The presets come from the struct's own defaults, except the direction, which is a fixed call
    // below: a changed default of alongY has to be repeated there.
    const kqfv::WeightProfileSettings d;
    SetDlgItemText(IDC_THRESHOLD, plat::FormatWString(L"%d", d.threshold));
    SetDlgItemText(IDC_LENGTH, plat::FormatWString(L"%.1f", d.objectLength));
    SetDlgItemText(IDC_WEIGHT, plat::FormatWString(L"%.1f", d.totalWeight));
    CheckDlgButton(IDC_ALONG_Y, 1);
    SetDlgItemText(IDC_OUTPUT, kqfv::DefaultWeightProfilePath(imagePath_));
    return 1;
}

void DlgWeightProfile::OnOK() {
    kqfv::WeightProfileSettings s;
    // wcstol and wcstod take the leading number and give 0 for a text without one, so an empty
    // threshold counts every pixel above 0.
    s.threshold = int(std::wcstol(GetDlgItemText(IDC_THRESHOLD).c_str(), nullptr, 10));
    s.objectLength = std::wcstod(GetDlgItemText(IDC_LENGTH).c_str(), nullptr);
    s.totalWeight = std::wcstod(GetDlgItemText(IDC_WEIGHT).c_str(), nullptr);
    s.alongY = !IsDlgButtonChecked(IDC_ALONG_X);
    const std::wstring out = GetDlgItemText(IDC_OUTPUT);
    int32_t w = 0, h = 0;
    const uint16_t* layer = file_.GetLayer(KQF_LAYER1, 0);
    // Without a first view or its layer the dialog closes as cancelled, before any output is
    // touched.
    if (!layer || !file_.GetViewSize(0, w, h)) {
        EndDialog(IDCANCEL);
        return;
    }
    const std::string text = kqfv::WeightProfileText(layer, w, h, s, imagePath_);
    // Mode "w" empties an existing file on opening, so the text is finished before this point.
    FILE* f = std::fopen(plat::WideToUtf8(out).c_str(), "w");
    const bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Runs even after a short write, so the handle is released, and its result counts because
    // buffered data may fail to be written only at the close.
    const bool closed = f && std::fclose(f) == 0;
    if (!written || !closed) {
        AfxMessageBox(plat::FormatWString(L"Can't open %s for writing !", out.c_str()),
                      MB_OK | MB_ICONERROR);
        return;
    }
    EndDialog(IDOK);
}
