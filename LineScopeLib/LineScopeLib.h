#pragma once
// The service tools of the machine screen: the peripheral diagnostics sheet, with one page
// per peripheral the machine has. While the sheet is open the machine is out of production:
// no line reaches the core, the state machine is started, and the board's output and
// shutter-controller registers are saved; closing gives all of it back.
#include <vector>

#include "IOBMachine/machine/shared/Machine.h"
#include "LineScopeLib/diagnostics/CQDGenDiag.h"
#include "platform/ui/CommonDialogs.h"

class IOBTavo;
class PageDiagMonitor;
class PageDiagInOut;
class PageDiagRejects;
class BeltPositionEncoderDiagnostics;
class RadShutterDiagnose;
class MDriveShutterDiagnose;
class GVCalibShutterDiagnose;
class ShutterDetectorPage;
class EncoderInterfacePage;
class SPGenDiag;
class VJTDiag;
class FrequencyDriveDiagnostics;

namespace diag {

// The pages of the sheet in their tab order.
enum class PageKind {
    Monitor,
    InOut,
    Rejects,
    GeneratorBoard,
    TcpGenerator,
    ServoShutter,
    StepperShutter,
    ShutterDetection,
    VJTDetector,
    RadShutter,
    FrequencyDrive,
    BeltPositionEncoder,
    EncoderInterface,
};

// What decides which pages a machine gets.
struct MachineFacts {
    enum class CalibShutterKind { None, Servo, Stepper, Other };
    CalibShutterKind calibShutter = CalibShutterKind::None;
    bool frequencyDrive = false;
    unsigned timestampSource = 0;
    bool zjwBoardActive = false;
    bool radShutterKeys = false;  // [RadShutter] of machine.ini has a key
    int detectorFamily = 0;
    bool vjtDetector = false;
    int generatorType = 0;
};

std::vector<PageKind> ChoosePages(const MachineFacts& facts);
// The check of the generator board page's access code, given by the program that holds the
// setting; none admits nobody.
void SetGeneratorBoardAccess(AccessCheck check);
AccessCheck GeneratorBoardAccess();
MachineFacts FactsOf(Machine& machine);

}  // namespace diag

class PeripheralDiagnostic : public CPropertySheet {
public:
    PeripheralDiagnostic(Machine& machine, const std::wstring& caption, CWnd* parent = nullptr,
                         UINT firstPage = 0);
    ~PeripheralDiagnostic() override;
    PeripheralDiagnostic(const PeripheralDiagnostic&) = delete;
    PeripheralDiagnostic& operator=(const PeripheralDiagnostic&) = delete;

    PageDiagMonitor* GetMonitorPage() const { return monitor_; }
    PageDiagInOut* GetInOutPage() const { return inOut_; }
    PageDiagRejects* GetRejectsPage() const { return rejects_; }
    GVCalibShutterDiagnose* GetServoShutterPage() const { return servoShutter_; }
    MDriveShutterDiagnose* GetStepperShutterPage() const { return stepperShutter_; }
    ShutterDetectorPage* GetShutterDetectorPage() const { return shutterDetector_; }
    RadShutterDiagnose* GetRadShutterPage() const { return radShutter_; }
    BeltPositionEncoderDiagnostics* GetBeltEncoderPage() const { return beltEncoder_; }
    EncoderInterfacePage* GetEncoderInterfacePage() const { return encoderInterface_; }
    SPGenDiag* GetSPGenPage() const { return spGen_; }
    CQDGenDiag* GetQDGenPage() const { return qdGen_; }
    VJTDiag* GetVJTPage() const { return vjt_; }
    FrequencyDriveDiagnostics* GetDrivePage() const { return drive_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Stays where it was placed while shown.
    void OnWindowPosChanging(WINDOWPOS* pos) override {
        if (IsWindowVisible()) pos->flags |= SWP_NOMOVE;
    }

private:
    void Place();
    void BuildPages();
    // The closing steps: outputs off, registers back, forces released, the line callback
    // reinstalled.
    void GiveBack();

    PageDiagMonitor* monitor_ = nullptr;
    PageDiagInOut* inOut_ = nullptr;
    PageDiagRejects* rejects_ = nullptr;
    GVCalibShutterDiagnose* servoShutter_ = nullptr;
    MDriveShutterDiagnose* stepperShutter_ = nullptr;
    ShutterDetectorPage* shutterDetector_ = nullptr;
    RadShutterDiagnose* radShutter_ = nullptr;
    BeltPositionEncoderDiagnostics* beltEncoder_ = nullptr;
    EncoderInterfacePage* encoderInterface_ = nullptr;
    SPGenDiag* spGen_ = nullptr;
    CQDGenDiag* qdGen_ = nullptr;
    VJTDiag* vjt_ = nullptr;
    FrequencyDriveDiagnostics* drive_ = nullptr;
    LineCallbackPair savedCallback_;
    uint32_t ports_ = 0;
    Machine& machine_;
    IOBTavo* board_;
};

// Runs the sheet modally on the machine; an exception is logged and gives 0.
intptr_t RunPeripheralDiagnostic(Machine& machine);
