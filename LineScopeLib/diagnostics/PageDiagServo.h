#pragma once
// The servo calibration shutter by hand, on its EI203 drive: port, inputs and operating mode,
// enable, the motor data and the whole drive configuration with the seven index positions,
// their read-out, homing, jogging, indexing, an endless test between the end positions and a
// numbered log of every drive access. Motions run on the page's worker, which polls the drive
// until they end; the GUI thread stays free for "Stop Motion". The long programming runs on
// the GUI thread while no motion runs.
#include <atomic>
#include <cstdint>
#include <string>

#include "IOBMachine/peripherals/EmersonEI.h"
#include "platform/sync/Sync.h"
#include "platform/ui/CommonDialogs.h"

class GVCalibShutterServo;

class GVCalibShutterDiagnose : public CPropertyPage {
public:
    static constexpr UINT IDD = 9188;
    enum Control : UINT {
        IDC_PORT = 9405,
        IDC_OPEN = 9189,
        IDC_LOG = 9170,
        IDC_READ_ENABLE = 9172,
        IDC_READ_MODE = 9152,
        IDC_READ_HOME = 9153,
        IDC_ENABLE = 9154,
        IDC_DISABLE = 9155,
        IDC_CLEAR = 9191,
        IDC_SAVE_LOG = 9190,
        IDC_PROGRAM_MOTOR = 9156,
        IDC_READ_MOTOR = 9157,
        IDC_PROGRAM_DRIVE = 9158,
        IDC_READ_DRIVE = 9159,
        IDC_STATUS = 9160,
        IDC_POSITION = 9161,
        IDC_FOLLOWING_ERROR = 9162,
        IDC_VELOCITY = 9163,
        IDC_TORQUE = 9164,
        IDC_HOMING = 9165,
        IDC_STOP_MOTION = 9166,
        IDC_JOG_PLUS = 9167,
        IDC_JOG_MINUS = 9192,
        IDC_CALC = 9199,
        IDC_START = 9415,
        IDC_STOP = 9416,
        IDC_CYCLES = 9340,
    };
    // The seven index positions' fields and their "Go" buttons, index 0 to 6.
    static constexpr UINT kPositionIds[7] = {9168, 9169, 9406, 9407, 9409, 9411, 9413};
    static constexpr UINT kGoIds[7] = {9193, 9194, 9195, 9196, 9197, 9198, 9200};
    enum Operation { kNone, kStopMotion, kHoming, kIndexing, kJogPlus, kJogMinus };

    explicit GVCalibShutterDiagnose(GVCalibShutterServo& servo);
    ~GVCalibShutterDiagnose() override;
    static void AddTemplate();
    // The store and restart waits of the programming (3000 and 1000 ms on the drive), and the
    // limit of the store poll.
    static void SetProgrammingTimes(int storeMs, int restartMs, int storeLimitMs);

    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
    BOOL OnApply() override;
    void OnOpen();
    void OnHoming();
    void OnGo(int index);
    void OnJog(bool plus);
    void OnStopMotion();
    void OnStartTest();
    void OnStopTest();
    void OnCalc();
    void OnProgramMotor();
    void OnProgramDrive();
    void OnReadMotor();
    void OnReadDrive();
    void OnSaveLog();
    // The numbered log line of a drive access or a page message (any thread).
    static void Log(const char* message);

    int CurrentOperation() const { return operation_; }
    int Cycles() const { return cycles_; }
    double Position(int index) const { return positions_[index]; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    struct Feedback;
    Feedback ReadFeedback();
    void Show(const Feedback& feedback);
    void RefreshFeedback();  // from any thread: shown on the GUI thread
    void ShowMode();
    void ShowMembers();
    void ReadDecimalPoints();
    bool TakePositions();
    void MotionLock();
    void MotionRelease();
    void ToGui(UINT message, WPARAM wParam = 0);
    bool StoreToNvm();
    void Work();
    void RunHoming();
    void RunStop();
    void RunIndexing();
    void RunJog(bool plus);
    void Undefined();
    void EndWorker();
    // Polls (quietly) until the mode leaves `moving` or the operation changes; the mode.
    int Poll(int moving, int operation);

    GVCalibShutterServo& servo_;
    EmersonEI& drive_;
    EmersonEI::LogCallback previousLog_ = nullptr;
    int previousVerbose_ = 0;
    bool installed_ = false;
    HWND page_ = nullptr;
    plat::EventObject terminate_{false, false}, homing_{false, false}, stop_{false, false},
            indexing_{false, false}, jogPlus_{false, false}, jogMinus_{false, false};
    plat::Thread worker_;
    bool workerStarted_ = false;
    std::atomic<int> operation_{kNone};
    bool wasConnected_ = false;
    double positions_[7] = {0, 2, 4, 6, 8, 10, 12};
    std::atomic<int> cycles_{0};
    std::atomic<int> testState_{0};
};
