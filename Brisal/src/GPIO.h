#pragma once
// One output pin driven through the sysfs GPIO interface (below boardPaths().gpioRoot).
class GPIO {
public:
    void Init(int bank, int pin, bool bOutputPin);
    void Direction(bool bOut);
    void Set(bool bValue);
    bool State() const { return bLastState; }

private:
    char buf[40] = {};
    int gpio = 0;
    bool bLastState = false;
};
