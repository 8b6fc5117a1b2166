#pragma once
// The calibration shutter of a machine without one: a counter that a 10 ms timer moves one
// step per tick, 250 steps per position. Its state is shared by every instance, as a
// shutter exists once per machine.
#include "IOBMachine/peripherals/CalibShutter.h"

class DemoCalibShutter : public CalibShutter {
public:
    DemoCalibShutter() = default;
    ~DemoCalibShutter() override;
    DemoCalibShutter(const DemoCalibShutter&) = delete;
    DemoCalibShutter& operator=(const DemoCalibShutter&) = delete;

    void Start() override {}
    int GetPosition() override;
    double GetActualPosition() override;
    int GetState() override;
    bool GotoPosition(int position) override;
    void ClearFault() override;
    void Home() override;
    void JogPlus() override;
    void JogMinus() override;
    void Stop() override {}
    bool IsMoving() override;
    bool HasError() override { return false; }

    // One timer step; the timer calls it every 10 ms. Tests step it themselves after
    // UseManualTicks.
    static void Tick();
    // From now on no timer runs: the shared state moves only by Tick (tests).
    static void UseManualTicks(bool manual);
    // Back to the start-up state: Blocked, Ready, counter 250 (tests).
    static void ResetShared();
    // How far a timer step moves the counter (1) and where the travel ends in a fault
    // (1875): a demo machine may give its shutter a stepper's travel.
    static void SetTravel(double stepsPerTick, double travel);
};
