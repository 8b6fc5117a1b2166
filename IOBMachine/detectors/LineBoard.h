#pragma once
// What the line acquisition needs of the board object: the line transfer and its blocks, the
// detector's trigger and gains, the line interface's commands, the line time and the belt's
// speed. The board object implements it, above the detectors it makes.
#include <cstdint>

class MachineConfig;

class LineBoard {
public:
    virtual int StartAcquisition() = 0;
    virtual int StopAcquisition() = 0;
    // Without the lock: the acquisition thread may block in the driver.
    virtual int ReadLineBlock(uint16_t* buffer, uint64_t& bytes) = 0;
    virtual bool IsAcquisitionRunning() const = 0;
    virtual void SetDetectorExternalTrigger(bool on) = 0;
    virtual void SetHarnelMode(bool on) = 0;
    // Programs the gain of every pixel of the line interface's detector boards; gains may
    // be null (the configured gains).
    virtual bool SetGain(MachineConfig* config, int* gains) = 0;
    // The line interface takes the command alone; a and b travel with it for the callers.
    virtual int ExecLifCommand(int command, int a = 0, int b = 0) = 0;
    // Belt-encoder pulses per second as the board measures them; 0 without a board.
    virtual int GetBEPsPerSec() = 0;
    virtual double GetCalculatedLineTime() const = 0;

protected:
    ~LineBoard() = default;
};
