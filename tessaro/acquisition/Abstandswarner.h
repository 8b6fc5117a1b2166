#pragma once
// Product distance control: counts the lines between consecutive objects of a lane and
// raises event 274 (with the machine's fault indication, optionally the conveyor stop
// signal and an alarm output) when two products follow closer than MinDistance lines.
#include <cstdint>

#include "platform/sync/Sync.h"

class Machine;

class Abstandswarner {
public:
    Abstandswarner();
    virtual ~Abstandswarner();
    Abstandswarner(const Abstandswarner&) = delete;
    Abstandswarner& operator=(const Abstandswarner&) = delete;

    void SetVerbose(bool verbose) { verbose_ = verbose; }
    void SetMinDistance(int32_t lines) { minDistance_ = lines; }
    void SetConveyorStopOnError(bool on) { conveyorStopOnError_ = on; }
    void SetOutputSignal(int32_t pin) { outputSignal_ = pin; }

    // Line thread, under the algorithm's lock.
    void EmptyLine();
    void ObjectLine();
    // An image of the current product was handed on. A product cut into several images is
    // judged once, by the gap before its first image.
    void ObjectDone();
    // The image just handed on was cut from a product whose lines go on: the next object
    // line continues that product.
    void ProductGoesOn();

    // The callback of event 274: runs once when the operator clears the event.
    static void ClearAlarmCallback(void* context);
    void ClearAlarm();

    bool IsAlarmActive();
    int32_t GetAlarmCount();

private:
    void Advance();
    void RaiseAlarm();

    bool verbose_ = false;
    bool conveyorStopOnError_ = false;
    int32_t minDistance_ = 1;
    int32_t outputSignal_ = 0;
    double distance_ = 2147483647.0;
    double distanceBefore_ = 2147483647.0;
    bool alarmActive_ = false;
    plat::CriticalSection lock_;
    int32_t alarmCount_ = 0;
    bool conveyorStopped_ = false;
    int32_t outputSet_ = 0;
    bool insideObject_ = false;
    bool judged_ = false;  // the gap before the current product was compared
    bool goesOn_ = false;  // the last image was cut from a product still in the lines
    Machine* machine_;
};
