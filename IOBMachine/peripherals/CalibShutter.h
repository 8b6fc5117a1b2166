#pragma once
// The calibration shutter in front of the detector: a servo, a stepper or the demo shutter.
class CalibShutter {
public:
    // Positions the shutter can stand at; 14 while it moves, 15 when it stands nowhere known.
    enum Position {
        Blocked = 0,
        Open = 1,
        Alu = 2,
        AcrylRamp = 3,
        FerrumRamp = 4,
        PhantomLow = 5,
        PhantomHigh = 6,
        Moving = 14,
        Undefined = 15
    };
    enum State { Disabled, Ready, Fault, Homing, Indexing, Jogging, Decelerating, Unknown };

    virtual ~CalibShutter() = default;
    // Starts a device that needs a worker, once the machine's devices exist.
    virtual void Start() = 0;
    virtual int GetPosition() = 0;
    virtual double GetActualPosition() = 0;
    virtual int GetState() = 0;
    // Starts (or queues) the move and returns at once.
    virtual bool GotoPosition(int position) = 0;
    virtual void ClearFault() = 0;
    virtual void Home() = 0;
    virtual void JogPlus() = 0;
    virtual void JogMinus() = 0;
    virtual void Stop() = 0;
    virtual bool IsMoving() = 0;
    virtual bool HasError() = 0;
    virtual bool IsHomeSensorActive() { return false; }
    // Disabled by the safety system (the stepper's safety input); the others never report it.
    virtual bool IsDisabled() { return false; }

    // Display names; an unknown code is formatted into a buffer the next such call reuses.
    static const char* GetStateName(int code);
    static const char* GetPositionName(int code);
};
