#pragma once
// The radiation shutters' controller settings. The machine control only asks whether one
// exists; the machine hands it the belt's top speed.
class RadShutter {
public:
    virtual ~RadShutter() = default;
    // Stores PVmax (at least 1) in the machine configuration and reprograms the timing.
    virtual void SetPVmax(double pvMax) = 0;
};
