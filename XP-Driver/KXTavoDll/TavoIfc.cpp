#include "XP-Driver/KXTavoDll/TavoIfc.h"

#include <atomic>

namespace {

// The library's process-wide callback slots, set by every CreateObject.
std::atomic<TavoIfc::LogFn> g_log{nullptr};
std::atomic<TavoIfc::EventFn> g_event{nullptr};

}  // namespace

TavoIfc::~TavoIfc() = default;

TavoIfc* TavoIfc::CreateObject(LogFn log, EventFn event) {
    g_event.store(event);
    g_log.store(log);
    // The third generation is tried before the second; each is reached only through its
    // driver's device. This build carries no board generation yet, so no driver can be
    // opened and there is no board: the caller runs without one.
    return nullptr;
}

void TavoIfc::DestroyObject() {
    CloseDriverHandle();
    delete this;
}
