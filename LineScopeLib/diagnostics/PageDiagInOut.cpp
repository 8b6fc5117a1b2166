/*
 * Runs a property page that reads an I/O board's inputs on request and switches its outputs one at
 * a time. Button clicks arrive in WindowProc, which passes them to the handler for that control.
 * Input texts change only on Update, and a board read that fails shows as n/a. The two port texts
 * go through ExchangePorts into x29_ and x30_, and OnSetPort merges one of them into image_ before
 * writing it. applied_ remembers which reserved outputs the page has switched on, so that the
 * destructor can switch just those off.
 */
#include "LineScopeLib/diagnostics/PageDiagInOut.h"

#include <cerrno>
#include <cwchar>
#include <string>

#include "IOBMachine/machine/IOBTavo.h"
#include "LineScopeLib/diagnostics/DiagPause.h"
#include "LineScopeLib/diagnostics/DiagTemplate.h"

using diag::Pause;

namespace {

// The order must match the signals array in OnUpdate and the edit ids in AddTemplate, since one
// index serves all three.
const wchar_t* kInputLabels[8] = {L"Reserved Input X49:", L"Reserved Input X51:",
                                  L"Reserved Input X58:", L"Reserved Input X61:",
                                  L"Reserved Input X63:", L"Reserved Input X66:",
                                  L"Reserved Input X74:", L"Reserved Input X79:"};

// Parses a hexadecimal port text: 0 (an empty text too), 1 characters left over, 2 out of range.
int ParsePort(const std::wstring& text, uint32_t& value) {
    value = 0;
    if (text.find_first_not_of(L" \t") == std::wstring::npos) return 0;
    wchar_t* end = nullptr;
    // wcstoul sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const unsigned long v = std::wcstoul(text.c_str(), &end, 16);
    // wcstoul stops at the first character it can't use, so "12G" leaves end on the G. It also
    // accepts a minus sign and wraps the result, which is why '-' is looked for separately.
    if (!end || *end != 0 || text.find(L'-') != std::wstring::npos) return 1;
    // The largest value is 14 one-bits: "3FFF" passes and "4000" gives 2.
    if (errno == ERANGE || v > 0x3FFF) return 2;
    value = uint32_t(v);
    return 0;
}

}  // namespace

PageDiagInOut::PageDiagInOut(IOBTavo& board)
    : CPropertyPage(IDD, L"Inputs, Outputs"), board_(board) {
    AddTemplate();
}

// An output the page switched on for itself is given back with the page.
PageDiagInOut::~PageDiagInOut() {
    for (int n = 0; n < 4; ++n)
        if (applied_[n]) board_.SetReservedOut(n + 1, false);
}

void PageDiagInOut::AddTemplate() {
    diag::TemplateBuilder t(L"Inputs, Outputs");
    t.Group(L"Inputs", 4, 4, 250, 250);
    int y = 18;
    for (int i = 0; i < 4; ++i, y += 14) {
        t.Label(L"PhotoEye " + std::to_wstring(i + 1) + L" :", 10, y, 110);
        t.Edit(IDC_PHOTOEYE1 + UINT(i), 125, y, 60);
    }
    t.Label(L"Input X38 :", 10, y, 110);
    t.Edit(IDC_X38, 125, y, 60);
    y += 14;
    t.Label(L"Input X39 :", 10, y, 110);
    t.Edit(IDC_X39, 125, y, 60);
    y += 14;
    for (int i = 0; i < 8; ++i, y += 14) {
        t.Label(kInputLabels[i], 10, y, 110);
        // The X49 edit's id lies apart from the others: i = 0 takes 9187, while i = 1 to 7 give
        // 9026 to 9032. OnUpdate uses the same mapping.
        t.Edit(i == 0 ? IDC_X49 : IDC_X51 + UINT(i - 1), 125, y, 60);
    }
    t.Button(IDC_UPDATE, L"Update", 190, y, 55);
    t.Group(L"Outputs", 260, 4, 400, 250);
    y = 18;
    for (int i = 0; i < 4; ++i, y += 14)
        t.Check(IDC_RESERVED1 + UINT(i), L"Reserved Output " + std::to_wstring(i + 1), 266, y, 120);
    static constexpr struct {
        UINT id;
        const wchar_t* text;
    } kBoxes[] = {{IDC_NORMALIZE, L"Normalize"},
                  {IDC_MOTOR_REVERSE, L"Motor Reverse"},
                  {IDC_MOTOR_FORWARD, L"Motor Forward"},
                  {IDC_SYSTEM_PROCESSING, L"System Processing"},
                  {IDC_FAULT, L"Fault"},
                  {IDC_XRC1, L"XRay Generator A ( XRC 1 )"},
                  {IDC_XRC2, L"XRay Generator B ( XRC 2 )"},
                  {IDC_AP2_XRC1, L"AP2 ( XRC 1 )"},
                  {IDC_AP2_XRC2, L"AP2 ( XRC 2 )"}};
    for (const auto& b : kBoxes) {
        t.Check(b.id, b.text, 266, y, 150);
        y += 14;
    }
    y += 6;
    t.Label(L"digital 14 Bit Output Port X29 [ hex: 0 ...3FFF ] :", 266, y, 200);
    t.Edit(IDC_X29, 470, y, 40, L"0000", false);
    t.Button(IDC_SET_X29, L"Set", 515, y, 40, 12);
    y += 16;
    t.Label(L"digital 14 Bit Output Port X30 [ hex: 0 ...3FFF ] :", 266, y, 200);
    t.Edit(IDC_X30, 470, y, 40, L"0000", false);
    t.Button(IDC_SET_X30, L"Set", 515, y, 40, 12);
    t.Register(IDD);
}

BOOL PageDiagInOut::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // This call uses up firstExchange_. Without it the first click would do so, and its port texts
    // would be neither checked nor stored.
    ExchangePorts();  // the first exchange checks nothing
    return 1;
}

// The X-ray and AP2 boxes are set from the board each time the page becomes active. The other
// boxes keep the state they had.
BOOL PageDiagInOut::OnSetActive() {
    CheckDlgButton(IDC_XRC1, board_.IsXRayOutputOn());
    CheckDlgButton(IDC_XRC2, board_.IsXRayOutputBOn());
    CheckDlgButton(IDC_AP2_XRC1, board_.IsAp2OutputAOn());
    CheckDlgButton(IDC_AP2_XRC2, board_.IsAp2OutputBOn());
    return CPropertyPage::OnSetActive();
}

bool PageDiagInOut::ExchangePorts() {
    // Both texts are cut to four characters before anything is parsed, so "12345" is taken as 1234
    // and the edit shows what is used.
    for (UINT id : {IDC_X29, IDC_X30}) {
        std::wstring text = GetDlgItemText(id);
        if (text.size() > 4) {
            text.resize(4);
            SetDlgItemText(id, text);
        }
    }
    if (firstExchange_) {
        firstExchange_ = false;
        return true;
    }
    // Each value is stored as soon as its own text passes. If X30 is bad, x29_ already holds its
    // new value, but the false result still stops OnSetPort for either port.
    for (UINT id : {IDC_X29, IDC_X30}) {
        uint32_t value = 0;
        const int result = ParsePort(GetDlgItemText(id), value);
        if (result != 0) {
            AfxMessageBox(result == 1 ? L"Please enter a valid hexadecimal number !"
                                      : L"Please enter a number between 0 and 3FFF");
            if (CWnd* edit = GetDlgItem(id)) edit->SetFocus();
            return false;
        }
        (id == IDC_X29 ? x29_ : x30_) = value;
    }
    return true;
}

void PageDiagInOut::OnUpdate() {
    board_.RewriteIobA();
    Pause(10);
    // found starts at -1, so a read that leaves it untouched cannot pass for register 0.
    int found = -1;
    const bool ok = board_.ReadIOB(0, found) == 0 && found == 0;
    const int photo[4] = {board_.GetInputB2(), board_.GetInputB3(), board_.GetInputB4(),
                          board_.GetInputB5()};
    for (int i = 0; i < 4; ++i)
        SetDlgItemText(IDC_PHOTOEYE1 + UINT(i), !ok ? L"n/a" : photo[i] ? L"blocked" : L"open");
    const int signals[8] = {board_.GetInputSignal4(),  board_.GetInputSignal5(),
                            board_.GetInputSignal6(),  board_.GetInputSignal7(),
                            board_.GetInputSignal8(),  board_.GetInputSignal9(),
                            board_.GetInputSignal10(), board_.GetInputB19()};
    for (int i = 0; i < 8; ++i)
        SetDlgItemText(i == 0 ? IDC_X49 : IDC_X51 + UINT(i - 1), !ok          ? L"n/a"
                                                                 : signals[i] ? L"closed"
                                                                              : L"open");
    // X38 and X39 need an exchange of their own with register 6. It does not depend on the first
    // read, so either group can show n/a while the other shows values.
    bool ports = false;
    if (board_.WriteIobRegister(6, 0) == 0) {
        Pause(10);
        found = -1;
        ports = board_.ReadIOB(6, found) == 0 && found == 6;
    }
    if (ports) {
        int x38 = 0, x39 = 0;
        board_.GetExtensionInputs(x38, x39);
        SetDlgItemText(IDC_X38, diag::FormatInt("%llx hex", x38));
        SetDlgItemText(IDC_X39, diag::FormatInt("%llx hex", x39));
    } else {
        SetDlgItemText(IDC_X38, L"n/a");
        SetDlgItemText(IDC_X39, L"n/a");
    }
}

// Only boxes that differ from applied_ reach SetReservedOut, and one rewrite follows for all four.
// An output switched on elsewhere is left alone as long as its box here stays unticked.
void PageDiagInOut::OnReservedOutputs() {
    for (int n = 0; n < 4; ++n) {
        const bool on = Checked(IDC_RESERVED1 + UINT(n));
        if (on != applied_[n]) {
            board_.SetReservedOut(n + 1, on);
            applied_[n] = on;
        }
    }
    board_.RewriteIobA();
}

void PageDiagInOut::OnOutput(UINT id) {
    ExchangePorts();  // a bad port text is shown; the box still switches its output
    const bool on = Checked(id);
    switch (id) {
    case IDC_NORMALIZE: board_.SetNormalizeOutput(on); break;
    case IDC_MOTOR_REVERSE:
    case IDC_MOTOR_FORWARD: {
        const UINT other = id == IDC_MOTOR_REVERSE ? IDC_MOTOR_FORWARD : IDC_MOTOR_REVERSE;
        // The conveyor stops only when neither direction is ticked. Ticking one direction starts
        // it and clears the other box, so Forward ticked while Reverse is on leaves only Forward
        // ticked.
        if (!on && !Checked(other)) {
            board_.ConveyorStop();
        } else if (on) {
            if (id == IDC_MOTOR_REVERSE)
                board_.ConveyorReverse();
            else
                board_.ConveyorForward();
            CheckDlgButton(other, 0);
        }
        break;
    }
    case IDC_SYSTEM_PROCESSING: board_.SetProductionOutput(on); break;
    case IDC_FAULT:
        // A ticked box passes 0, the opposite sense to the other outputs. The box is then cleared
        // and does not show the output's state.
        board_.SetFaultOutput(on ? 0 : 1);
        CheckDlgButton(IDC_FAULT, 0);
        break;
    case IDC_XRC1:
    case IDC_XRC2:
    case IDC_AP2_XRC1:
    case IDC_AP2_XRC2:
        // The Mark calls come first and a single rewrite follows, whichever of the four boxes was
        // clicked.
        if (id == IDC_XRC1) board_.MarkXRayOutputA(on);
        if (id == IDC_XRC2) board_.MarkXRayOutputB(on);
        if (id == IDC_AP2_XRC1) board_.MarkAp2OutputA(on);
        if (id == IDC_AP2_XRC2) board_.MarkAp2OutputB(on);
        board_.RewriteIobA();
        break;
    default: break;
    }
}

void PageDiagInOut::OnSetPort(bool x30) {
    if (!ExchangePorts()) return;
    // X29 fills bits 0 to 13 and X30 bits 14 to 27; the mask keeps the other port's half. With X29
    // = 1 and X30 = 2 the image is 0x8001. The kept half is what was last set, not what its edit
    // now shows, and it is 0 until that port has been set once.
    image_ = x30 ? (image_ & 0x3FFFu) | (x30_ << 14) : (image_ & 0x0FFFC000u) | x29_;
    board_.WriteIobRegister(7, image_);
    Pause(10);
    board_.RewriteIobA();
    Pause(10);
}

LRESULT PageDiagInOut::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        const UINT id = LOWORD(wParam);
        if (id == IDC_UPDATE) {
            OnUpdate();
            return 0;
        }
        if (id >= IDC_RESERVED1 && id <= IDC_RESERVED4) {
            // The result is ignored on purpose of order: a bad port text brings its message, and
            // the reserved outputs are still applied.
            ExchangePorts();
            OnReservedOutputs();
            return 0;
        }
        // The range test relies on the ids from IDC_NORMALIZE to IDC_XRC2 (9129 to 9135) staying
        // consecutive. The AP2 ids lie outside it and are named one by one.
        if ((id >= IDC_NORMALIZE && id <= IDC_XRC2) || id == IDC_AP2_XRC1 || id == IDC_AP2_XRC2) {
            OnOutput(id);
            return 0;
        }
        if (id == IDC_SET_X29 || id == IDC_SET_X30) {
            OnSetPort(id == IDC_SET_X30);
            return 0;
        }
    }
    return CPropertyPage::WindowProc(message, wParam, lParam);
}
