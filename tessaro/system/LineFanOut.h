#pragma once
// Hands one block of detector lines to several lanes at once: the calling thread (the line
// thread) and a worker per further lane take the lanes one by one, and the call returns once
// every lane has read the whole block. So the next block reaches no lane before every lane
// is done with this one, and each lane reads its lines in the order they came, as if the
// lanes were called one after the other. A worker the system does not run soon takes no
// lane: the calling thread reads the lanes nobody has taken, instead of waiting for it.
//
// The lanes only read the delivered lines; what a lane computes (images, belt positions,
// rejects) comes from the lines and their belt positions, never from the thread it ran on.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

class Lane;

class LineFanOut {
public:
    struct Block {
        uint16_t* low = nullptr;
        uint16_t* high = nullptr;
        uint32_t count = 0;
        uint32_t* positions = nullptr;
        uint32_t blockStatus = 0;
        uint32_t* flags = nullptr;
        const wchar_t* sourceName = nullptr;
        const char* barcode = nullptr;
    };

    LineFanOut() = default;
    // Ends the workers (none is inside a hand-out: HandOut returns only when all are done).
    ~LineFanOut();
    LineFanOut(const LineFanOut&) = delete;
    LineFanOut& operator=(const LineFanOut&) = delete;

    // Every lane's OnLineData with the block, on this thread and the workers; returns when
    // all have returned. Without workers (none could be made) this thread reads every lane,
    // in the lanes' order. What a lane throws is thrown here once every lane is done.
    void HandOut(const std::vector<Lane*>& lanes, const Block& block);
    // Workers made so far (one per lane beyond the first of the widest hand-out).
    size_t GetWorkerCount() const;

private:
    static constexpr size_t kMostLanes = 0xFFFF;  // what the ticket's fields hold
    static constexpr int kSpins = 1000;           // looks at the lanes before sleeping

    void Loop(uint32_t seen);
    // Reads lanes of hand-out `generation` until none is left to take or it has ended.
    void TakeLanes(uint32_t generation, const std::vector<Lane*>& lanes, const Block& block);
    static void Deliver(Lane* lane, const Block& block);

    mutable std::mutex lock_;
    std::condition_variable work_;  // a new block for the workers, or the end
    std::condition_variable done_;  // the hand-out's last lane is done
    // The current hand-out, under lock_; the caller changes them only once it has ended.
    Block block_;
    const std::vector<Lane*>* lanes_ = nullptr;
    uint32_t generation_ = 0;
    // Taken without the lock: generation << 32 | lane count << 16 | next lane to take, so
    // a worker that comes after its hand-out has ended takes nothing of the next one.
    std::atomic<uint64_t> ticket_{0};
    std::atomic<size_t> finished_{0};  // lanes of the current hand-out done
    bool stop_ = false;
    std::exception_ptr failure_;  // the hand-out's first, under lock_
    std::vector<std::thread> workers_;
};
