#pragma once
// The signals that ask the program to close (interrupt and terminate). Blocked in every thread,
// they are taken by one watcher thread only, which hands them on, so that the program closes
// in its own order and never inside a signal handler.
#include <functional>
#include <thread>

namespace plat {

// Blocks the closing signals in the calling thread; the threads it starts afterwards inherit
// the mask. Called first in main, before any thread exists.
void BlockClosingSignals();

// A thread that takes the closing signals and hands each one to `onSignal` (its number), until
// the watcher is destroyed. Blocks them in the thread that makes it.
class ClosingSignalWatcher {
public:
    explicit ClosingSignalWatcher(std::function<void(int signal)> onSignal);
    ~ClosingSignalWatcher();
    ClosingSignalWatcher(const ClosingSignalWatcher&) = delete;
    ClosingSignalWatcher& operator=(const ClosingSignalWatcher&) = delete;

private:
    std::thread thread_;
};

}  // namespace plat
