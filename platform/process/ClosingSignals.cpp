/*
 * Turns SIGINT and SIGTERM into plain function calls on a thread of their own: blocked, they stay
 * pending until sigwait takes them.
 */
#include "platform/process/ClosingSignals.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace plat {

namespace {

// SIGUSR2 is sent by the watcher's own destructor: it ends the wait.
sigset_t WatchedSignals(bool withStop) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (withStop) sigaddset(&signals, SIGUSR2);
    return signals;
}

}  // namespace

void BlockClosingSignals() {
    const sigset_t closing = WatchedSignals(false);
    pthread_sigmask(SIG_BLOCK, &closing, nullptr);
}

ClosingSignalWatcher::ClosingSignalWatcher(std::function<void(int signal)> onSignal) {
    const sigset_t signals = WatchedSignals(true);
    // Must come before the thread starts, as it inherits this mask. An unblocked SIGUSR2 would end
    // the process by its default action.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    thread_ = std::thread([signals, onSignal = std::move(onSignal)] {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) != 0) continue;
            if (signal == SIGUSR2) return;
            onSignal(signal);
        }
    });
}

ClosingSignalWatcher::~ClosingSignalWatcher() {
    // Aimed at the watcher's thread alone. The join waits for a running onSignal, so the watcher
    // must not be destroyed from within it.
    pthread_kill(thread_.native_handle(), SIGUSR2);
    thread_.join();
}

}  // namespace plat
