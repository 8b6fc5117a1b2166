#pragma once
// An X-ray generator as the machine side drives it: the board's own X-ray outputs, the
// maker's generator board or the TCP-controlled generator. Results are 0 for success or a
// Windows-style error code (1167: no board).
class Generator {
public:
    virtual ~Generator() = default;
    // Reports whether the X-rays are on.
    virtual int GetXRayState(bool* on) = 0;
    // The state the last GetXRayState saw.
    virtual int GetXRayStatus() = 0;
    // The line acquisition relies on the X-rays being on once this returned 0 for on.
    virtual int SetXRays(bool on) = 0;
    virtual void SetVoltageCurrent(double kV, double mA) = 0;
    virtual int CheckKVMA() = 0;
    // Retriggers the I/O board's X-ray watchdog (and does the generator's periodic work).
    virtual int TriggerWatchdog() = 0;
    virtual void LogStatus() = 0;
};
