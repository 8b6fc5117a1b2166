#pragma once
// Hands one block of detector lines to several lanes at once: the first lane's acquisition
// reads it on the calling thread (the line thread), every other lane's on a worker of its
// own, and the call returns once each lane has read the whole block. So the next block
// reaches no lane before every lane is done with this one, and each lane reads its lines in
// the order they came, as if the lanes were called one after the other.
//
// The lanes only read the delivered lines; what a lane computes (images, belt positions,
// rejects) comes from the lines and their belt positions, never from the thread it ran on.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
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

    // Every lane's OnLineData with the block, lanes[0] on this thread; returns when all have
    // returned. A lane whose worker could not be made reads on this thread, after lanes[0].
    // What a lane throws is thrown here once every lane is done.
    void HandOut(const std::vector<Lane*>& lanes, const Block& block);
    // Workers made so far (one per lane beyond the first of the widest hand-out).
    size_t GetWorkerCount() const;

private:
    struct Worker {
        Lane* lane = nullptr;     // of the current block; null: none for this worker
        uint64_t generation = 0;  // the last block this worker has seen
        std::thread thread;
    };
    void Loop(Worker& worker);
    static void Deliver(Lane* lane, const Block& block);

    mutable std::mutex lock_;
    std::condition_variable work_;  // a new block for the workers, or the end
    std::condition_variable done_;  // a worker finished its lane
    Block block_;
    uint64_t generation_ = 0;  // of the block in block_
    size_t remaining_ = 0;     // workers still reading block_
    bool stop_ = false;
    std::exception_ptr failure_;
    std::vector<std::unique_ptr<Worker>> workers_;
};
