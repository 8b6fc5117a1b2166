#pragma once
// The later stages of a lane's images on a thread of their own: while the lane's thread runs
// the graph on one image, this thread runs the stages after the graph, and then the lane's
// outputs, on the image before it.
//
// The images go through in the order they were handed over, one at a time: a hand-over waits
// until the image before has been through. So at most one image is between the graph and
// the later stages, every stage sees the images in the lane's order, and a later stage
// slower than the graph holds the graph back instead of letting images pile up.
//
// The thread never takes a pipe's lock: a pipe that changes what its later stages use holds
// its lock (no hand-over can come) and waits with WaitIdle.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class ImageInfo;
class Pipe;
class PipeLaneIfc;

class StageHandOff {
public:
    // lane: whose outputs run after the stages and whose name reports a failure.
    explicit StageHandOff(PipeLaneIfc* lane);
    // Lets the image in flight through, then ends the thread.
    ~StageHandOff();
    StageHandOff(const StageHandOff&) = delete;
    StageHandOff& operator=(const StageHandOff&) = delete;

    // False when the thread could not be made: the caller then runs the stages itself.
    bool Start();
    bool IsRunning() const { return thread_.joinable(); }

    // Takes a reference of its own on the image, runs the later stages of `pipe` on it (no
    // pipe: none) and then, with `outputs`, the lane's outputs, and lets it go. Waits while
    // the image before is still in the stages. On the stage thread itself (a stage that
    // enters an image again) the work runs at once.
    void HandOver(Pipe* pipe, ImageInfo* image, bool outputs);
    // Returns once every image handed over has been through; at once on the stage thread.
    void WaitIdle();
    // No image is waiting for the stages or in them.
    bool IsIdle();
    bool OnStageThread() const;
    // Hand-overs that had to wait for the image before.
    uint64_t GetWaitCount();

private:
    struct Job {
        Pipe* pipe = nullptr;
        ImageInfo* image = nullptr;
        bool outputs = false;
    };
    void Loop();
    void Run(const Job& job);

    PipeLaneIfc* lane_;
    std::mutex lock_;
    std::condition_variable changed_;
    Job job_;
    bool pending_ = false;  // job_ waits for the thread
    bool busy_ = false;     // the thread runs a job
    bool stop_ = false;
    uint64_t waits_ = 0;
    std::thread thread_;  // assigned under lock_ before the thread looks at anything
};
