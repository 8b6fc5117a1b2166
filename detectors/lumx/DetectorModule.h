#pragma once
// What every detector-type module does the same way: the version check and the zeroed state
// at initialisation, the slots filled, and the state freed by uninitialise. A state type has
// the members context, log and tag.
#include <new>

#include "detectors/lumx/LumxModule.h"

namespace lumx {

// The module's new state, kept in the context; null (after "Incorrect version." for a
// context of another kind) when the module cannot initialise.
template <class State>
State* NewDetectorState(ModuleContext* context, const char* tag) {
    if (!context) return nullptr;
    if (context->version != kDetectorModuleVersion) {
        log_message(context->log, tag, kLogWarning, "Incorrect version.");
        return nullptr;
    }
    auto* s = new (std::nothrow) State{};
    if (!s) return nullptr;
    s->context = context;
    s->log = context->log;
    s->tag = tag;
    context->state = s;
    return s;
}

// The uninitialise slot of a module whose state is State.
template <class State>
int FreeDetectorState(ModuleContext* context) {
    auto* s = static_cast<State*>(context->state);
    if (!s) return 0;
    log_message(s->log, s->tag, kLogDebug, "UnInitialise!");
    delete s;
    context->state = nullptr;
    return 0;
}

// Fills the slots (read_setup may be null) and logs the module ready; 0.
template <class State>
int DetectorReady(State* s, int (*stop)(void*), int (*start)(void*), int (*sendSetup)(void*),
                  int (*info)(void*, int*), int (*readSetup)(void*)) {
    DetectorSlots& slots = s->context->detector;
    slots.uninitialise = FreeDetectorState<State>;
    slots.stop = stop;
    slots.start = start;
    slots.send_setup = sendSetup;
    slots.get_acquisition_info = info;
    slots.read_setup = readSetup;
    log_message(s->log, s->tag, kLogDebug, "Initialised! (%s)", kSdkVersionText);
    return 0;
}

}  // namespace lumx
