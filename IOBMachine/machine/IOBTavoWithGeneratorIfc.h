#pragma once
// The class of the program's single board object: the board object and, at the same time,
// the built-in generator that switches the X-rays through outputs of the I/O board. The
// machine uses it as its generator when no generator device is configured.
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/peripherals/Generator.h"

class IOBTavoWithGeneratorIfc : public IOBTavo, public Generator {
public:
    ~IOBTavoWithGeneratorIfc() override;

    // Bit 20 of the input shadow (the X-ray on feedback) once the acquisition
    // initialisation has bound the board to the configuration; off before.
    int IsXRayOn(bool& on) override;
    int GetLastXRayState() override { return lastXRayState_; }
    // Output A bits 0 and 6; 10 ms after the write the X-rays are taken as switched.
    int SetXRays(bool on) override;
    void SetKVMA(double /*kV*/, double /*mA*/) override {}
    bool CheckKVMA() override { return true; }
    // Pulses bit 2 of register A, sub-register 1, for 1 ms.
    int TriggerWatchdog() override;
    void ReportStatus() override {}

protected:
    friend class IOBTavo;
    IOBTavoWithGeneratorIfc() = default;

private:
    int lastXRayState_ = 0;
};
