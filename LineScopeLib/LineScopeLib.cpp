/*
 * Puts up a modal property sheet of hardware test pages for one machine and keeps that machine out
 * of production meanwhile. FactsOf() reads the machine into a plain struct, ChoosePages() turns
 * the struct into an ordered list of page kinds, and BuildPages() creates those pages and keeps
 * each in a member of the sheet. The constructor takes over the line callback and saves the
 * board's state before any page exists. GiveBack() undoes this in a fixed order, either from the
 * destructor or from a constructor that fails half way.
 */
#include "LineScopeLib/LineScopeLib.h"

#include <set>

#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/peripherals/CalibShutter.h"
#include "IOBMachine/peripherals/GVCalibShutterServo.h"
#include "IOBMachine/peripherals/MDriveCalibShutter.h"
#include "IniManager/IniFile.h"
#include "LineScopeLib/diagnostics/DiagPause.h"
#include "LineScopeLib/diagnostics/PageDiagEncoder.h"
#include "LineScopeLib/diagnostics/PageDiagInOut.h"
#include "LineScopeLib/diagnostics/PageDiagRadShutter.h"
#include "LineScopeLib/diagnostics/PageDiagServo.h"
#include "LineScopeLib/diagnostics/PageDiagStepper.h"
#include "LineScopeLib/diagnostics/PageDiagMonitor.h"
#include "LineScopeLib/diagnostics/PageDiagRejects.h"
#include "LineScopeLib/diagnostics/SPGenDiag.h"
#include "LineScopeLib/shutter/ShutterDetectorPage.h"
#include "LineScopeLib/diagnostics/VJTDiag.h"
#include "LineScopeLib/diagnostics/FrequencyDriveDiagnostics.h"
#include "IOBMachine/peripherals/NVGenIfc.h"
#include "platform/ui/Resources.h"

namespace diag {

// Works from the facts alone and touches no hardware. The three pages of the initial list come
// whatever the facts say; the others are appended, so moving a line here moves a tab.
std::vector<PageKind> ChoosePages(const MachineFacts& f) {
    std::vector<PageKind> pages = {PageKind::Monitor, PageKind::InOut, PageKind::Rejects};
    // One unsigned comparison tests for 5 to 15: type 4 gives -1, which wraps to a huge number and
    // fails, 5 gives 0, 15 gives 10. Type 16 gives 11 and falls through to the branch below.
    if (unsigned(f.generatorType - 5) <= 10)
        pages.push_back(PageKind::GeneratorBoard);
    else if (f.generatorType == 16)
        pages.push_back(PageKind::TcpGenerator);
    using Kind = MachineFacts::CalibShutterKind;
    if (f.calibShutter == Kind::Servo) pages.push_back(PageKind::ServoShutter);
    if (f.calibShutter == Kind::Stepper) pages.push_back(PageKind::StepperShutter);
    // A shutter of Kind::Other has no page of its own but still gets the detection page.
    if (f.calibShutter != Kind::None) pages.push_back(PageKind::ShutterDetection);
    if (f.detectorFamily == 4 && f.vjtDetector) pages.push_back(PageKind::VJTDetector);
    // At most one of RadShutter, BeltPositionEncoder and EncoderInterface is chosen. Source 1 with
    // an active board gives one of the first two, depending on the RadShutter keys; source 2 gives
    // the third; source 1 without the board gives none of them.
    const bool zjw = f.timestampSource == 1 && f.zjwBoardActive;
    if (zjw && f.radShutterKeys) pages.push_back(PageKind::RadShutter);
    if (f.frequencyDrive) pages.push_back(PageKind::FrequencyDrive);
    if (zjw && !f.radShutterKeys) pages.push_back(PageKind::BeltPositionEncoder);
    if (!zjw && f.timestampSource == 2) pages.push_back(PageKind::EncoderInterface);
    return pages;
}

namespace {
AccessCheck g_generatorBoardAccess;
}  // namespace

// BuildPages() reads the check when it creates the generator board page, so a check set later
// reaches the next sheet and not one already open.
void SetGeneratorBoardAccess(AccessCheck check) { g_generatorBoardAccess = std::move(check); }
AccessCheck GeneratorBoardAccess() { return g_generatorBoardAccess; }

MachineFacts FactsOf(Machine& machine) {
    MachineFacts f;
    using Kind = MachineFacts::CalibShutterKind;
    // Without a shutter the kind stays None, which also drops the detection page.
    if (CalibShutter* shutter = machine.GetCalibShutter())
        f.calibShutter = dynamic_cast<GVCalibShutterServo*>(shutter)  ? Kind::Servo
                         : dynamic_cast<MDriveCalibShutter*>(shutter) ? Kind::Stepper
                                                                      : Kind::Other;
    f.frequencyDrive = machine.GetFrequencyDrive() != nullptr;
    f.vjtDetector = machine.GetDetectorStatusLog() != nullptr;
    // Without a configuration the zeros of the struct stay, and ChoosePages() then adds no
    // generator, encoder or detector page.
    if (MachineConfig* config = machine.GetMachineConfig()) {
        f.timestampSource = config->GetTimestampSource();
        f.detectorFamily = config->GetDetectorFamily();
        f.generatorType = config->GetGeneratorType();
        if (IniFile* ini = config->GetMachineIni())
            f.radShutterKeys = ini->GetKeyCount(L"RadShutter") > 0;
    }
    // Has to follow the configuration block, which fills timestampSource. For a source other than
    // 1 the machine is not asked about the board at all.
    f.zjwBoardActive = f.timestampSource == 1 && machine.IsZjwBoardPresent();
    return f;
}

}  // namespace diag

PeripheralDiagnostic::PeripheralDiagnostic(Machine& machine, const std::wstring& caption,
                                           CWnd* parent, UINT firstPage)
    : CPropertySheet(caption, parent, firstPage), machine_(machine), board_(machine.GetIOBTavo()) {
    // Taken first, so that no line reaches the old receiver while the machine is started and its
    // outputs are being tested. The returned pair is what GiveBack() reinstalls.
    savedCallback_ = machine_.SetLineCallback(nullptr, 0);
    machine_.RequestStart();
    if (board_) {
        // Saved before BuildPages(), since a page may change registers as soon as it is
        // constructed.
        board_->SaveRegisters();
        // GiveBack() splits this value into two 14-bit ports: 0xC005 gives 0x0005 from the low 14
        // bits and 3 after the shift by 14.
        ports_ = board_->GetIobAShadow(7);  // the 14-bit ports and the LED test write them
    }
    machine_.SetRunOutput(true);
    diag::Pause(10);
    // A sheet that fails while it is built is never destroyed: it gives the machine back here.
    try {
        ui::WaitCursor wait;  // the generator boards' scan and the pages take their time
        BuildPages();
    } catch (...) {
        GiveBack();
        throw;
    }
}

void PeripheralDiagnostic::BuildPages() {
    const std::vector<diag::PageKind> pages = diag::ChoosePages(diag::FactsOf(machine_));
    // Every sheet asks for the generator boards, whatever its pages: the first call makes
    // the process's board manager, which scans USB and from then on follows the boards.
    NVGenIfc& generatorBoards = NVGenIfc::Instance();
    {
        std::set<uint64_t> keys;
        generatorBoards.GetDeviceKeys(keys);
    }
    if (!board_) return;  // every page works on the board
    // Each page is stored in its member before AddPage() is called, so if AddPage() or a later
    // page throws, GiveBack() still finds the page and deletes it.
    for (diag::PageKind kind : pages) {
        switch (kind) {
        case diag::PageKind::Monitor:
            monitor_ = new PageDiagMonitor(*board_, machine_.GetGenerator());
            AddPage(monitor_);
            break;
        case diag::PageKind::InOut:
            inOut_ = new PageDiagInOut(*board_);
            AddPage(inOut_);
            break;
        case diag::PageKind::Rejects:
            rejects_ = new PageDiagRejects(*board_);
            AddPage(rejects_);
            break;
        case diag::PageKind::ServoShutter:
            // The cast is repeated because the facts carry the kind of shutter but not the
            // pointer. If it yields null the page is left out and its getter returns null.
            if (auto* servo = dynamic_cast<GVCalibShutterServo*>(machine_.GetCalibShutter())) {
                servoShutter_ = new GVCalibShutterDiagnose(*servo);
                AddPage(servoShutter_);
            }
            break;
        case diag::PageKind::StepperShutter:
            if (auto* stepper = dynamic_cast<MDriveCalibShutter*>(machine_.GetCalibShutter())) {
                stepperShutter_ = new MDriveShutterDiagnose(*stepper);
                AddPage(stepperShutter_);
            }
            break;
        case diag::PageKind::ShutterDetection:
            if (CalibShutter* shutter = machine_.GetCalibShutter()) {
                shutterDetector_ = new ShutterDetectorPage(*shutter, machine_);
                AddPage(shutterDetector_);
            }
            break;
        case diag::PageKind::RadShutter:
            radShutter_ = new RadShutterDiagnose(*board_, &machine_);
            AddPage(radShutter_);
            break;
        case diag::PageKind::BeltPositionEncoder:
            beltEncoder_ = new BeltPositionEncoderDiagnostics(*board_, &machine_);
            AddPage(beltEncoder_);
            break;
        case diag::PageKind::EncoderInterface:
            encoderInterface_ = new EncoderInterfacePage(machine_);
            AddPage(encoderInterface_);
            break;
        case diag::PageKind::GeneratorBoard:
            if (Generator* generator = machine_.GetGenerator()) {
                qdGen_ = new CQDGenDiag(board_, *generator, generatorBoards, &machine_,
                                        diag::GeneratorBoardAccess());
                AddPage(qdGen_);
            }
            break;
        case diag::PageKind::VJTDetector:
            vjt_ = new VJTDiag(machine_.GetDetectorStatusLog());
            AddPage(vjt_);
            break;
        case diag::PageKind::FrequencyDrive:
            drive_ = new FrequencyDriveDiagnostics(machine_.GetFrequencyDrive(), &machine_);
            AddPage(drive_);
            break;
        case diag::PageKind::TcpGenerator:
            if (Generator* generator = machine_.GetGenerator()) {
                // 16 is the generator type by which ChoosePages() selected this page.
                spGen_ = new SPGenDiag(*generator, 16);
                AddPage(spGen_);
            }
            break;
        default: break;
        }
    }
}

PeripheralDiagnostic::~PeripheralDiagnostic() {
    // The windows go first, so that no timer or command can reach a page object that GiveBack() is
    // about to delete.
    DestroyWindow();
    GiveBack();
}

// Runs once per sheet: when the constructor throws, the destructor does not run. Members of pages
// that were never built are null, and deleting null does nothing.
void PeripheralDiagnostic::GiveBack() {
    if (board_) {
        if (board_->HasBoard()) {
            board_->SetManualRejectOutputs(0);
            diag::Pause(1);
            board_->SetBoxDetectOutput(0);
            diag::Pause(1);
        }
        // The outputs are cleared before RestoreRegisters(), so that the saved contents are what
        // remains; the other way round these zeros would overwrite restored values.
        board_->WriteErb1(0);
        board_->WriteErb2(0);
        board_->WriteMonitorRegister(0x40, 0);
        diag::Pause(10);
        board_->RestoreRegisters();
        // The output ports as they were before the sheet: a port or LED test left on would
        // drive the machine's outputs after the sheet has gone.
        board_->WriteOutputPorts(static_cast<int>(ports_ & 0x3FFFu),
                                 static_cast<int>((ports_ >> 14) & 0x3FFFu));
    }
    machine_.RequestStop();
    // The pages are deleted while the board and the machine are still at hand, because their
    // destructors may use them: the generator board page writes its old demands back here.
    delete monitor_;
    monitor_ = nullptr;
    delete inOut_;
    inOut_ = nullptr;
    delete rejects_;
    rejects_ = nullptr;
    delete servoShutter_;
    servoShutter_ = nullptr;
    delete stepperShutter_;
    stepperShutter_ = nullptr;
    delete shutterDetector_;  // gives its line hook back before the sheet's own
    shutterDetector_ = nullptr;
    delete radShutter_;
    radShutter_ = nullptr;
    delete beltEncoder_;
    beltEncoder_ = nullptr;
    delete encoderInterface_;
    encoderInterface_ = nullptr;
    delete spGen_;
    spGen_ = nullptr;
    delete qdGen_;
    qdGen_ = nullptr;
    delete vjt_;
    vjt_ = nullptr;
    delete drive_;
    drive_ = nullptr;
    if (board_) {
        // Comes after the page destructors, so that a force still set by a page does not outlast
        // the sheet.
        board_->ForceShutter(0, 2);
        board_->ForceShutter(1, 2);
    }
    // Last of all, so that lines flow to production again only when the outputs, registers and
    // shutters are back and no page is left.
    machine_.SetLineCallback(savedCallback_.callback, savedCallback_.user);
}

void PeripheralDiagnostic::Place() {
    MoveWindow(0, 0, 1024, 768);  // the whole panel
    for (UINT id : {UINT(IDCANCEL), ID_APPLY_NOW})
        if (CWnd* button = GetDlgItem(id)) button->ShowWindow(SW_HIDE);
    // The rectangle is in screen coordinates, but only its width and height are used, so the
    // button keeps its size at the new place.
    if (CWnd* ok = GetDlgItem(IDOK)) {
        CRect r;
        ok->GetWindowRect(&r);
        ok->MoveWindow(923, 708, r.Width(), r.Height());
    }
}

LRESULT PeripheralDiagnostic::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = CPropertySheet::WindowProc(message, wParam, lParam);
    // Placed after the base class has handled the message. OnWindowPosChanging() suppresses moves
    // of a visible sheet, so the move has to happen while the sheet is still hidden.
    if (message == WM_SHOWWINDOW && wParam) Place();
    return result;
}

intptr_t RunPeripheralDiagnostic(Machine& machine) {
    try {
        // The sheet lives inside the try block: if DoModal() throws, its destructor gives the
        // machine back before the handler logs the error.
        PeripheralDiagnostic sheet(machine, L"Peripheral Diagnostics", nullptr, 0);
        return sheet.DoModal();
    } catch (...) {
        TraceText("ERROR: PeripheralDiagnostic: Unknown exception!");
        return 0;
    }
}
