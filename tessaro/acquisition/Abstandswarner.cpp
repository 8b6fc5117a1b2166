/*
 * Measures the gap between products in lines and turns a gap that is too short into an alarm. Each
 * line advances a running distance; the first object line of a product freezes it as the gap, and
 * ObjectDone compares that with the minimum and restarts the count. Raising and clearing the alarm
 * share state under lock_, while the line counting takes no lock and relies on its caller.
 */
#include "tessaro/acquisition/Abstandswarner.h"

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"

Abstandswarner::Abstandswarner() : machine_(GetMachine()) {}

// An alarm still standing would call back into a deleted controller when the operator
// clears it: the event is withdrawn (which drops the callback) and the machine actions
// are undone here.
Abstandswarner::~Abstandswarner() {
    if (IsAlarmActive()) {
        ClearEvent(EVENT_OBJECT_DISTANCE_TOO_SMALL);
        ClearAlarm();
    }
}

void Abstandswarner::EmptyLine() {
    insideObject_ = false;
    goesOn_ = false;
    Advance();
}

void Abstandswarner::ObjectLine() {
    if (!insideObject_) {
        insideObject_ = true;
        // The next piece of a cut product keeps the gap before the product's first line.
        if (!goesOn_) {
            // Taken before Advance, so the object line itself is not counted: four empty lines
            // after ObjectDone give 4, which alarms at a minimum of 5 but not at 4.
            distanceBefore_ = distance_;
            judged_ = false;
        }
    }
    goesOn_ = false;
    Advance();
}

void Abstandswarner::ObjectDone() {
    if (!judged_) {
        judged_ = true;
        if (double(minDistance_) > distanceBefore_) RaiseAlarm();
        if (verbose_)
            TraceFormat("NOTE: ProductDistanceControl: Product distance = %.0f", distanceBefore_);
    }
    insideObject_ = false;
    distance_ = 0.0;
}

// Must come before the next line, since either kind of line clears the flag.
void Abstandswarner::ProductGoesOn() { goesOn_ = true; }

void Abstandswarner::Advance() {
    distance_ += 1.0;
    // Saturates, so a long empty belt still reads as a huge gap.
    if (distance_ >= 2147483647.0) distance_ = 2147483646.0;
}

void Abstandswarner::RaiseAlarm() {
    plat::CriticalSectionLock guard(lock_);
    ++alarmCount_;
    if (EventSink)
        EventSink(EVENT_OBJECT_DISTANCE_TOO_SMALL, EVENT_FLAGS_RAISE, &ClearAlarmCallback, nullptr,
                  nullptr, 0, this, alarmCount_);
    // While an alarm stands, further close products only raise the count and the event again;
    // BeginFault stays paired with one EndFault.
    if (alarmActive_) return;
    if (machine_) {
        machine_->BeginFault();
        if (conveyorStopOnError_) {
            machine_->SetConveyorStopSignal();
            conveyorStopped_ = true;
        }
        if (outputSignal_ != 0) {
            if (IOBTavo* board = machine_->GetIOBTavo()) board->SetReservedOut(outputSignal_, true);
            // Remembers the pin actually used, so ClearAlarm resets that one even if
            // SetOutputSignal has changed the setting since.
            outputSet_ = outputSignal_;
        }
    }
    alarmActive_ = true;
}

void Abstandswarner::ClearAlarmCallback(void* context) {
    if (context) static_cast<Abstandswarner*>(context)->ClearAlarm();
}

void Abstandswarner::ClearAlarm() {
    plat::CriticalSectionLock guard(lock_);
    if (machine_ && alarmActive_) machine_->EndFault();
    if (conveyorStopped_) {
        if (machine_) machine_->ClearConveyorStopSignal();
        conveyorStopped_ = false;
    }
    if (outputSet_ != 0) {
        if (machine_)
            if (IOBTavo* board = machine_->GetIOBTavo()) board->SetReservedOut(outputSet_, false);
        outputSet_ = 0;
    }
    alarmCount_ = 0;
    alarmActive_ = false;
}

bool Abstandswarner::IsAlarmActive() {
    plat::CriticalSectionLock guard(lock_);
    return alarmActive_;
}

int32_t Abstandswarner::GetAlarmCount() {
    plat::CriticalSectionLock guard(lock_);
    return alarmCount_;
}
