#include "LineScopeLib/diagnostics/PagePoller.h"

#include "Base/Trace.h"
#include "platform/ui/App.h"

namespace diag {

bool PagePoller::Start(std::function<void()> cycle, const char* name, const char* failure) {
    started_ = thread_.Create([this, cycle = std::move(cycle)] {
        plat::Waitable* events[2] = {&terminate_, &run_};
        // Terminate first: it wins over a set run event.
        while (plat::WaitForMultiple(events, 2, plat::INFINITE_WAIT) == plat::WAIT_OBJECT_0 + 1) {
            cycle();
            ++cycles_;
            // Paced: a worker spinning on the board's lock would starve the machine's own
            // pollers of it.
            if (terminate_.Wait(kPaceMs) == plat::WAIT_OBJECT_0) break;
        }
        return 0u;
    });
    if (!started_)
        TraceText(failure);
    else
        thread_.SetName(name);
    return started_;
}

void PagePoller::Stop() {
    run_.Reset();
    terminate_.Set();
    if (!started_) return;
    started_ = false;
    if (ui::IsGuiThread()) ui::WaitServingMessages(thread_.EndedEvent(), plat::INFINITE_WAIT);
    thread_.Join();
}

}  // namespace diag
