#pragma once
// The calibration and set-up runs the machine panel and the calibration dialogs start in the
// core: material calibration, validation and calibration, the automatic set-ups, the quality
// test mode and the barcode readers' queues.
#include <memory>
#include <string>

class CLValidationResultSet;

class CoreRuns {
public:
    virtual ~CoreRuns() = default;
    // The material calibration: started, its passes so far, ended (applied or dropped).
    virtual void StartMaterialCalibration() = 0;
    virtual int GetMaterialCalibrationPasses() = 0;
    virtual void EndMaterialCalibration(bool apply) = 0;
    // The validation run that fills the result set; false when it could not start.
    virtual bool StartValidationRun(std::shared_ptr<CLValidationResultSet> results) = 0;
    // The calibration run of the user; with a result set, the validation that follows it fills
    // the set (a run that started marks it). True when a validation follows every calibration.
    virtual void StartCalibrationRun(const std::wstring& user,
                                     std::shared_ptr<CLValidationResultSet> results) = 0;
    virtual bool ValidatesAfterCalibration() = 0;
    // The machine panel's set-up runs of the radiation shutter and of the quad detector, and
    // whether one still runs.
    virtual void StartShutterAutoSetup() = 0;
    virtual void StopShutterAutoSetup() = 0;
    virtual void StartQuadAutoSetup() = 0;
    virtual void StopQuadAutoSetup() = 0;
    virtual bool IsAutoSetupActive() = 0;
    // True when the configuration has the advanced material filter (its calibration is offered).
    virtual bool UsesAdvancedMaterialFilter() = 0;
    // The quality test of the service login: the lanes' quality test mode on or off.
    virtual void SetQualityTestMode(bool on) = 0;
    // The barcode readers' queues emptied.
    virtual void ClearBarcodeFifos() = 0;
};

// The core's runs (none before start-up and after shut-down). Set on the GUI thread.
CoreRuns* GetCoreRuns();
void SetCoreRuns(CoreRuns* runs);
