#pragma once
// An X-ray generator as the machine side drives it: the board's own X-ray outputs, the
// maker's generator board or the TCP-controlled generator. Results are 0 for success or a
// Windows-style error code. Implementations serialise their own device traffic; callers on
// any thread need no lock.
class Generator {
public:
    // Stops the generator's threads and closes its device.
    virtual ~Generator() = default;
    // Asks the device whether X-rays are on and records the answer.
    virtual int IsXRayOn(bool& on) = 0;
    // The state the last IsXRayOn recorded: 0 off, 1 on, 2 unknown. No device traffic.
    virtual int GetLastXRayState() = 0;
    // The line acquisition relies on the X-rays being on once this returned 0 for on.
    virtual int SetXRays(bool on) = 0;
    virtual void SetKVMA(double kV, double mA) = 0;
    // True when measured kV and mA match the programmed ones or cannot be checked; false
    // after raising the mismatch event.
    virtual bool CheckKVMA() = 0;
    // Retriggers the watchdogs that end X-rays when the program stops calling.
    virtual int TriggerWatchdog() = 0;
    // Reads the device's status or faults, logs them and raises the matching event.
    virtual void ReportStatus() = 0;
};
