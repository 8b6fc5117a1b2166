#include "tessaro/system/LineFanOut.h"

#include <algorithm>
#include <system_error>

#include "tessaro/system/Lane.h"

LineFanOut::~LineFanOut() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    work_.notify_all();
    for (auto& worker : workers_)
        if (worker->thread.joinable()) worker->thread.join();
}

size_t LineFanOut::GetWorkerCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return workers_.size();
}

void LineFanOut::Deliver(Lane* lane, const Block& b) {
    lane->OnLineData(b.low, b.high, b.count, b.positions, b.blockStatus, b.flags, b.sourceName,
                     b.barcode);
}

void LineFanOut::Loop(Worker& worker) {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        work_.wait(guard, [&] { return stop_ || generation_ != worker.generation; });
        if (stop_) return;
        worker.generation = generation_;
        Lane* lane = worker.lane;
        if (!lane) continue;
        const Block block = block_;
        guard.unlock();
        std::exception_ptr failure;
        try {
            Deliver(lane, block);
        } catch (...) {
            failure = std::current_exception();
        }
        guard.lock();
        if (failure && !failure_) failure_ = failure;
        worker.lane = nullptr;
        if (--remaining_ == 0) done_.notify_one();
    }
}

void LineFanOut::HandOut(const std::vector<Lane*>& lanes, const Block& block) {
    if (lanes.empty()) return;
    size_t onWorkers = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // One worker per lane beyond the first, made on the first block that needs it.
        while (workers_.size() + 1 < lanes.size()) {
            auto worker = std::make_unique<Worker>();
            worker->generation = generation_;
            Worker* w = worker.get();
            try {
                w->thread = std::thread([this, w] { Loop(*w); });
            } catch (const std::system_error&) {
                break;  // the lanes without a worker read on this thread
            }
            workers_.push_back(std::move(worker));
        }
        onWorkers = std::min(workers_.size(), lanes.size() - 1);
        for (size_t i = 0; i < onWorkers; ++i) workers_[i]->lane = lanes[i + 1];
        block_ = block;
        remaining_ = onWorkers;
        failure_ = nullptr;
        ++generation_;
    }
    if (onWorkers > 0) work_.notify_all();
    std::exception_ptr failure;
    try {
        Deliver(lanes[0], block);
        for (size_t i = onWorkers + 1; i < lanes.size(); ++i) Deliver(lanes[i], block);
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::unique_lock<std::mutex> guard(lock_);
        done_.wait(guard, [&] { return remaining_ == 0; });
        if (!failure) failure = failure_;
        failure_ = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
}
