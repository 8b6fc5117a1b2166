#pragma once
// The conveyor's frequency drive.
class FrequencyDrive {
public:
    virtual ~FrequencyDrive() = default;
    // False when the drive configuration is not usable.
    virtual bool Initialize() = 0;
    // Values below 20 Hz become 20; refused and logged while the configuration is not ok.
    virtual void SetFrequencyReference(double hz) = 0;
    // Cleared when the drive cannot be configured or a frequency cannot be set; the
    // machine control's poller reads it every cycle.
    virtual bool IsConfigOk() const = 0;
};
