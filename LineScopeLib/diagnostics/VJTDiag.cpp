/*
 * Lays out and refreshes the detector page. The constructor registers the fixed controls as a
 * template, and OnInitDialog turns twelve of them into coloured edits, builds the per-board rows
 * and the flag strip from the counts in the status record, and starts a timer. From then on Tick
 * copies the record into those controls and follows the mouse, which leads through MouseAt to
 * ShowFlag. The status pointer may be null: the page then gets a default layout and Tick does
 * nothing.
 */
#include "LineScopeLib/diagnostics/VJTDiag.h"

#include <algorithm>
#include <cstdio>

#include "IOBMachine/detectors/DetectorStatusLog.h"
#include "LineScopeLib/diagnostics/DiagTemplate.h"

namespace vjt {

// The position in this list is also the index into fields_: OnInitDialog attaches by it and Field
// searches by it. A new entry needs both array sizes and both loop bounds raised with it.
constexpr UINT kFieldIds[12] = {VJTDiag::IDC_TYPE,        VJTDiag::IDC_LENGTH,
                                VJTDiag::IDC_SERIAL,      VJTDiag::IDC_FIRMWARE,
                                VJTDiag::IDC_READY,       VJTDiag::IDC_TARGET_TEMP,
                                VJTDiag::IDC_HUMIDITY,    VJTDiag::IDC_HIGH_VOLTAGE,
                                VJTDiag::IDC_COMBINED,    VJTDiag::IDC_DESCRIPTION,
                                VJTDiag::IDC_SOLUTION,    VJTDiag::IDC_BOARDS};

// Formats in narrow characters and widens them one by one, which is enough for plain digits.
// Output beyond 63 characters is cut but still terminated.
std::wstring Text(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    std::wstring out;
    for (const char* c = text; *c; ++c) out += wchar_t(*c);
    return out;
}

// Pads to five hex digits and prints longer words in full: 0x301 becomes 0x00301, while a full
// 32-bit word takes ten characters and fits the buffer.
std::wstring Hex(uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%05X", word);
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

// A rectangle in dialog units, in pixels.
CRect Du(int x, int y, int w, int h) {
    // The size is turned into a right and bottom edge before the mapping, so corners are converted
    // to pixels rather than lengths.
    CRect r(x, y, x + w, y + h);
    CDialog::MapDialogRect(&r);
    return r;
}

}  // namespace vjt

// --- CColorEdit -----------------------------------------------------------------------------

CColorEdit::CColorEdit() {
    // State s uses brush s - 1. The plain state has no brush here because its colour is known only
    // at the first paint.
    for (int s = 1; s <= 3; ++s) brushes_[s - 1].CreateSolidBrush(StateColor(s));
}

COLORREF CColorEdit::StateColor(int state) {
    switch (state) {
    case kGreen: return RGB(0, 201, 0);
    case kRed: return RGB(255, 160, 160);
    case kOrange: return RGB(255, 201, 14);
    default: return RGB(255, 255, 255);
    }
}

void CColorEdit::SetColorState(int state) {
    // Anything out of range becomes plain, which keeps state_ - 1 a valid index into brushes_ when
    // the control is painted.
    if (state < kPlain || state > kOrange) state = kPlain;
    // Tick sets the state again at every timer step, so an unchanged state must not cause a
    // repaint.
    if (state == state_) return;
    state_ = state;
    if (GetSafeHwnd()) Invalidate();
}

CBrush* CColorEdit::CtlColor(CDC* dc, UINT) {
    // Runs once, before this class has changed the background colour, because the colour read here
    // is what the plain state returns to later.
    if (!painted_ && dc) {  // the control's own background, as it was before any state
        painted_ = true;
        plain_ = dc->GetBkColor();
        plainBrush_.CreateSolidBrush(plain_);
    }
    if (dc) dc->SetBkColor(state_ == kPlain ? plain_ : StateColor(state_));
    // The returned brush has to match the colour set on the device context, or text and empty area
    // would differ. Plain gives null only if no device context has been seen yet.
    return state_ == kPlain ? (painted_ ? &plainBrush_ : nullptr) : &brushes_[state_ - 1];
}

// --- VJTDiag --------------------------------------------------------------------------------

VJTDiag::VJTDiag(DetectorStatusLog* status) : CPropertyPage(IDD, L"VJTDiag"), status_(status) {
    AddTemplate();
}

VJTDiag::~VJTDiag() = default;

void VJTDiag::AddTemplate() {
    diag::TemplateBuilder t(L"VJTDiag");
    const struct {
        const wchar_t* label;
        UINT id;
        const wchar_t* unit;
        int x, y;
    } fields[8] = {{L"Type", IDC_TYPE, L"", 4, 6},
                   {L"Length", IDC_LENGTH, L"mm", 134, 6},
                   {L"Serial Number", IDC_SERIAL, L"", 264, 6},
                   {L"Firmware", IDC_FIRMWARE, L"", 394, 6},
                   {L"Detector Ready", IDC_READY, L"", 524, 6},
                   {L"Target Temp", IDC_TARGET_TEMP, L"\u00B0C", 4, 20},
                   {L"Humidity", IDC_HUMIDITY, L"%", 134, 20},
                   {L"High Voltage", IDC_HIGH_VOLTAGE, L"V", 264, 20}};
    // Each field takes 122 units: label at x, edit at x + 66, unit at x + 108. With columns 130
    // apart, 8 units stay free before the next label.
    for (const auto& f : fields) {
        t.Label(f.label, f.x, f.y, 64);
        t.Edit(f.id, f.x + 66, f.y, 40, L"");
        t.Label(f.unit, f.x + 108, f.y, 14);
    }
    t.Group(L"Master Board", 4, 34, 658, 78);
    t.Label(L"Status Flags", 4, 282, 60);
    t.Label(L"Combined Status Flags", 400, 284, 90);
    t.Edit(IDC_COMBINED, 492, 284, 50, L"");
    t.Label(L"Description", 4, 318, 50);
    t.Edit(IDC_DESCRIPTION, 56, 318, 600, L"");
    t.Label(L"Solution", 4, 332, 50);
    t.Edit(IDC_SOLUTION, 56, 332, 600, L"");
    t.Label(L"Boards", 4, 346, 50);
    t.Edit(IDC_BOARDS, 56, 346, 200, L"");
    t.Register(IDD);
}

// Red wins when both kinds are present: 0x003 has orange bit 0 and red bit 1 and comes out red.
// The two masks cover bits 0 to 17, so a word with only higher bits set stays plain.
int VJTDiag::StatusColor(uint32_t word) {
    if (word & kRedBits) return CColorEdit::kRed;
    if (word & kOrangeBits) return CColorEdit::kOrange;
    return CColorEdit::kPlain;
}

void VJTDiag::AddRow(BoardRows& rows, Kind kind, int asic, const std::wstring& label,
                     const std::wstring& unit, CRect at) {
    // The counter is shared by all pages and keeps growing, so value edits of a page opened later
    // get new ids. The flag fields start 1000 ids further on.
    static UINT nextId = IDC_ROWS;
    BoardRows::Entry e{kind, asic, {}};
    // Label and value take 50 and 34 percent, the unit gets the rest less a 3 pixel gap. At 200
    // pixels the value spans 100 to 168 and the unit 171 to 200.
    const int labelW = at.Width() * 50 / 100, valueW = at.Width() * 34 / 100;
    e.row.label = std::make_unique<CStatic>();
    e.row.label->Create(label, WS_CHILD | WS_VISIBLE,
                        CRect(at.left, at.top + 2, at.left + labelW, at.bottom), this, 0xFFFF);
    e.row.label->SetWindowText(label);
    e.row.value = std::make_unique<CColorEdit>();
    e.row.value->Create(L"", WS_CHILD | WS_VISIBLE | ES_READONLY,
                        CRect(at.left + labelW, at.top, at.left + labelW + valueW, at.bottom),
                        this, nextId++);
    e.row.unit = std::make_unique<CStatic>();
    e.row.unit->Create(unit, WS_CHILD | WS_VISIBLE,
                       CRect(at.left + labelW + valueW + 3, at.top + 2, at.right, at.bottom), this,
                       0xFFFF);
    e.row.unit->SetWindowText(unit);
    // The entry holds its controls by pointer, so moving it or growing the vector leaves the
    // control objects at their addresses while their windows exist.
    rows.entries.push_back(std::move(e));
}

void VJTDiag::BuildRows() {
    const std::wstring celsius = L"\u00B0C";
    // The index in boards_ is the board number. Entry 0, the master, exists even without a status
    // record.
    boards_.resize(1);
    // The master board in three columns.
    auto masterAt = [](int column, int row) { return vjt::Du(10 + column * 218, 46 + row * 13, 140, 11); };
    AddRow(boards_[0], Kind::MaxPeltier, 0, L"Max. Pelt.-Volt", L"V", masterAt(0, 0));
    AddRow(boards_[0], Kind::PeltierV, 0, L"Peltier Voltage", L"V", masterAt(0, 1));
    AddRow(boards_[0], Kind::PeltierA, 0, L"Peltier Current", L"A", masterAt(0, 2));
    AddRow(boards_[0], Kind::AsicV, 0, L"ASIC Voltage", L"V", masterAt(1, 0));
    AddRow(boards_[0], Kind::AsicA, 0, L"ASIC Current", L"A", masterAt(1, 1));
    // The master shows at most four temperatures. Its status row takes the next free place, so it
    // moves up when there are fewer ASICs.
    const int masterAsics = status_ ? std::min(status_->GetAsicCount(0), 4) : 0;
    int row = 0;
    for (int k = 1; k <= masterAsics; ++k, ++row) {
        wchar_t label[32];
        std::swprintf(label, 32, L"ASIC %d Temp", k);
        AddRow(boards_[0], Kind::AsicTemp, k, label, celsius, masterAt(2, row));
    }
    AddRow(boards_[0], Kind::Status, 0, L"Status", L"", masterAt(2, row));
    // The further boards share the width.
    const int f = status_ ? int(std::min<uint32_t>(status_->GetBoardCount(), 8)) : 6;
    // The count includes the master. With none or one, nothing is left over and the loop is
    // skipped, which also avoids dividing by zero for the width. The cap of 8 keeps b at 7 or
    // less, inside groups_.
    const int further = std::max(f - 1, 0);
    const bool narrow = further >= 7;
    for (int b = 1; b <= further; ++b) {
        // Five further boards get 131 units each, seven get 94, which is why the labels are
        // shortened from seven on.
        const int width = 658 / further;
        const int x = 4 + (b - 1) * width;
        wchar_t caption[16];
        std::swprintf(caption, 16, L"Board %d", b);
        groups_[b] = std::make_unique<CButton>();
        groups_[b]->Create(caption, WS_CHILD | WS_VISIBLE | BS_GROUPBOX,
                           vjt::Du(x, 116, width - 2, 162), this, 0xFFFF);
        groups_[b]->SetWindowText(caption);
        boards_.emplace_back();
        // The reference holds only until the next emplace_back, so it is taken anew for each
        // board.
        BoardRows& rows = boards_.back();
        int r = 0;
        // Each call moves one row down, so a board without a fan leaves no gap. The longest list
        // has 12 rows: the last starts at 260 and ends at 271, inside the group's lower edge at
        // 278.
        auto at = [&] { return vjt::Du(x + 4, 128 + 12 * r++, width - 10, 11); };
        AddRow(rows, Kind::PeltierV, 0, narrow ? L"Pelt-V" : L"Peltier Voltage", L"V", at());
        AddRow(rows, Kind::PeltierA, 0, narrow ? L"Pelt-C" : L"Peltier Current", L"A", at());
        if (status_ && status_->HasFan(uint32_t(b)))
            AddRow(rows, Kind::Fan, 0, L"Fan Speed", L"RPM", at());
        AddRow(rows, Kind::AsicV, 0, narrow ? L"Voltage" : L"ASIC Voltage", L"V", at());
        AddRow(rows, Kind::AsicA, 0, narrow ? L"Current" : L"ASIC Current", L"A", at());
        const int asics = status_ ? std::min(status_->GetAsicCount(uint32_t(b)), 6) : 0;
        for (int k = 1; k <= asics; ++k) {
            wchar_t label[32];
            std::swprintf(label, 32, narrow ? L"ASIC %d" : L"ASIC %d Temp", k);
            AddRow(rows, Kind::AsicTemp, k, label, celsius, at());
        }
        AddRow(rows, Kind::Status, 0, L"Status", L"", at());
    }
    // The flag strip: bits 15 to 0 from left to right, in fours.
    static UINT flagId = IDC_ROWS + 1000;
    // Fields are stored by bit, not by place on the strip. Bit 15 sits at x = 70, bit 11 at 70 +
    // 72 + 6 = 148 after the first gap, and bit 0 at 358.
    for (int i = 0; i < 16; ++i) {
        const int bit = 15 - i;
        const int x = 70 + i * 18 + (i / 4) * 6;
        flags_[bit] = std::make_unique<CColorEdit>();
        flags_[bit]->Create(L"O", WS_CHILD | WS_VISIBLE | ES_READONLY, vjt::Du(x, 282, 14, 12),
                            this, flagId++);
        flagLabels_[bit] = std::make_unique<CStatic>();
        flagLabels_[bit]->Create(std::to_wstring(bit), WS_CHILD | WS_VISIBLE,
                                 vjt::Du(x + 2, 296, 14, 10), this, 0xFFFF);
        flagLabels_[bit]->SetWindowText(std::to_wstring(bit));
    }
}

BOOL VJTDiag::OnInitDialog() {
    // Attaching comes first, so that the texts and colours set later reach the coloured edits.
    for (int i = 0; i < 12; ++i) fields_[i].SubclassDlgItem(vjt::kFieldIds[i], this);
    // Serial number, type and length are written only here; the other values are refreshed by
    // Tick.
    if (status_) {
        SetDlgItemText(IDC_SERIAL, std::to_wstring(status_->GetSerialNumber()));
        SetDlgItemText(IDC_TYPE, L"VJT-E");
        SetDlgItemText(IDC_LENGTH, std::to_wstring(status_->GetDetectorLengthMm()));
    }
    // Must come before Tick can run, which uses the flag fields without a null check.
    BuildRows();
    SetTimer(kTimer, 200);
    return 1;
}

// Null for an id outside the list. Callers in this file pass listed ids and use the result
// unchecked.
CColorEdit* VJTDiag::Field(UINT id) {
    for (int i = 0; i < 12; ++i)
        if (vjt::kFieldIds[i] == id) return &fields_[i];
    return nullptr;
}

CColorEdit* VJTDiag::FlagField(int bit) { return bit >= 0 && bit < 16 ? flags_[bit].get() : nullptr; }

// The ASIC number has to match too: temperature rows count from 1, every other kind is stored with
// 0.
CColorEdit* VJTDiag::RowEdit(int board, Kind kind, int asic) const {
    if (board < 0 || board >= int(boards_.size())) return nullptr;
    for (const auto& e : boards_[size_t(board)].entries)
        if (e.kind == kind && e.asic == asic) return e.row.value.get();
    return nullptr;
}

int VJTDiag::RowCount(int board) const {
    return board >= 0 && board < int(boards_.size()) ? int(boards_[size_t(board)].entries.size())
                                                     : 0;
}

void VJTDiag::Tick() {
    if (!status_) return;
    const DetectorStatusLog& s = *status_;
    const uint32_t fw = s.GetAvrFirmware();
    wchar_t text[32];
    // Only the two low bytes count: 0x0203 reads 2.3.
    std::swprintf(text, 32, L"%u.%u", (fw >> 8) & 0xFFu, fw & 0xFFu);
    SetDlgItemText(IDC_FIRMWARE, text);
    const bool ready = s.IsDetectorReady();
    SetDlgItemText(IDC_READY, ready ? L"1" : L"0");
    Field(IDC_READY)->SetColorState(ready ? CColorEdit::kPlain : CColorEdit::kRed);
    const double target = s.GetTargetTemperature();
    SetDlgItemText(IDC_TARGET_TEMP, vjt::Text("%.1f", target));
    SetDlgItemText(IDC_HUMIDITY, vjt::Text("%.1f", s.GetHumidity()));
    SetDlgItemText(IDC_HIGH_VOLTAGE, vjt::Text("%.1f", s.GetHighVoltage()));
    // The row is in volts and the record's value is a thousand times larger: 12000 reads 12.0.
    if (CColorEdit* e = RowEdit(0, Kind::MaxPeltier))
        e->SetWindowText(vjt::Text("%.1f", s.GetMaxPeltierVoltage() / 1000.0));
    uint32_t combined = 0;
    // Bounded by both counts, as the rows were built once. A board reported only later has no rows
    // and does not enter the combined word either.
    for (uint32_t b = 0; b < s.GetBoardCount() && b < boards_.size(); ++b) {
        for (auto& entry : boards_[b].entries) {
            CColorEdit& e = *entry.row.value;
            switch (entry.kind) {
            case Kind::PeltierV: e.SetWindowText(vjt::Text("%.1f", s.GetPeltierVoltage(b))); break;
            case Kind::PeltierA: e.SetWindowText(vjt::Text("%.1f", s.GetPeltierCurrent(b))); break;
            case Kind::AsicA: e.SetWindowText(vjt::Text("%.1f", s.GetAsicCurrent(b))); break;
            case Kind::AsicV: {
                const float v = s.GetAsicVoltage(b);
                e.SetWindowText(vjt::Text("%.1f", v));
                // Judged on the raw value, not on the rounded text: 1.68 reads 1.7 and is red all
                // the same. Not-a-number fails both comparisons and is red too.
                e.SetColorState(v >= 1.7f && v <= 1.9f ? CColorEdit::kPlain : CColorEdit::kRed);
                break;
            }
            case Kind::AsicTemp: {
                // Rows number the ASICs from 1, the record from 0.
                const float t = s.GetAsicTemperature(b, uint32_t(entry.asic - 1));
                e.SetWindowText(vjt::Text("%.1f", t));
                // Red begins exactly 5 degrees above the target: with a target of 20.0, 24.9 is
                // plain and 25.0 is red.
                e.SetColorState(t >= float(target) + 5.0f ? CColorEdit::kRed : CColorEdit::kPlain);
                break;
            }
            case Kind::Fan:
                std::swprintf(text, 32, L"%d", int(s.GetFanSpeed(b)));
                e.SetWindowText(text);
                break;
            case Kind::Status: {
                const uint32_t word = s.GetBoardStatus(b);
                e.SetWindowText(vjt::Hex(word));
                e.SetColorState(StatusColor(word));
                break;
            }
            // Only the master has this row, and it was filled before the loop.
            case Kind::MaxPeltier: break;
            }
        }
        combined |= s.GetBoardStatus(b);
    }
    // shown_ starts at -1, which no 32-bit word equals once widened, so the first pass fills the
    // strip even when no flag is set. Later passes write only on a change.
    if (int64_t(combined) != shown_) {
        shown_ = combined;
        SetDlgItemText(IDC_COMBINED, vjt::Hex(combined));
        for (int bit = 0; bit < 16; ++bit) {
            const bool set = (combined >> bit) & 1u;
            flags_[bit]->SetWindowText(set ? L"X" : L"O");
            // The colour comes from the single bit, not the combined word; otherwise one red flag
            // would turn the orange ones red as well.
            flags_[bit]->SetColorState(set ? StatusColor(1u << bit) : CColorEdit::kPlain);
        }
    }
    CPoint cursor;
    // Polled, since the mouse messages over a child control go to that control and not to the
    // page. The position is compared in screen coordinates and converted only after it is stored.
    if (GetCursorPos(&cursor) && cursor != lastCursor_) {
        lastCursor_ = cursor;
        ScreenToClient(&cursor);
        MouseAt(cursor);
    }
}

void VJTDiag::MouseAt(CPoint client) {
    int bit = -1;
    for (int b = 0; b < 16 && bit < 0; ++b) {
        // The field's rectangle comes in screen coordinates and must be converted before the test
        // against a client point.
        CRect r;
        flags_[b]->GetWindowRect(&r);
        ScreenToClient(&r);
        if (r.PtInRect(client)) bit = b;
    }
    if (bit < 0) {
        for (UINT id : {IDC_DESCRIPTION, IDC_SOLUTION, IDC_BOARDS}) {
            SetDlgItemText(id, L"");
            Field(id)->SetColorState(CColorEdit::kPlain);
        }
        // Forgetting the bit lets the same flag show its texts again when the mouse comes back.
        // While the mouse stays on one flag, ShowFlag is not repeated.
        hovered_ = -1;
        return;
    }
    if (bit != hovered_) ShowFlag(bit);
}

void VJTDiag::ShowFlag(int bit) {
    hovered_ = bit;
    SetDlgItemText(IDC_DESCRIPTION, status_ ? status_->GetFlagMessage(uint32_t(bit)) : L"");
    SetDlgItemText(IDC_SOLUTION, status_ ? status_->GetFlagAction(uint32_t(bit)) : L"");
    // Read from the strip itself, so the colour of the texts agrees with the mark that Tick last
    // drew.
    const bool set = flags_[bit]->GetWindowText() == L"X";
    const int state = set ? StatusColor(1u << bit) : CColorEdit::kPlain;
    std::wstring boards;
    for (uint32_t b = 0; status_ && b < status_->GetBoardCount(); ++b) {
        if (!((status_->GetBoardStatus(b) >> bit) & 1u)) continue;
        if (!boards.empty()) boards += L"; ";
        // A flag set on boards 0 and 2 gives "Master; 2".
        boards += b == 0 ? std::wstring(L"Master") : std::to_wstring(b);
    }
    SetDlgItemText(IDC_BOARDS, boards);
    for (UINT id : {IDC_DESCRIPTION, IDC_SOLUTION, IDC_BOARDS}) Field(id)->SetColorState(state);
}

LRESULT VJTDiag::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kTimer) {
        Tick();
        return 0;
    }
    // Stops the ticks before the controls go; the message still has to reach the base class.
    if (message == WM_DESTROY) KillTimer(kTimer);
    return CPropertyPage::WindowProc(message, wParam, lParam);
}
