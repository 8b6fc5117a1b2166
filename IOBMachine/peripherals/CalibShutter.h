#pragma once
// The calibration shutter in front of the detector: a servo, a stepper or the demo shutter.
class CalibShutter {
public:
    // Positions the shutter can stand at; any other value while it moves or after an error.
    enum Position {
        Blocked = 0,
        Open = 1,
        Alu = 2,
        AcrylRamp = 3,
        FerrumRamp = 4,
        PhantomLow = 5,
        PhantomHigh = 6
    };

    virtual ~CalibShutter() = default;
    // Starts the shutter's work once the machine's devices exist.
    virtual void Initialize() = 0;
    virtual int GetPosition() = 0;
    // Starts the move and returns at once.
    virtual bool MoveTo(int position) = 0;
    // True when the shutter reports an error.
    virtual bool CheckError() = 0;
};
