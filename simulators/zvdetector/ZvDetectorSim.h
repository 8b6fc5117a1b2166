#pragma once
// The photon-counting detector's far end: request/completion packets on its own loopback
// address, port 45001 (registers per board, board 255 for all, CAN messages as registers,
// general commands logged), and after the start command a frame stream to the programmed
// data address (0: its control peer), a sequence header first, then frames of two channels
// per row with descriptors when programmed, free running or one frame per trigger pulse.
// Faults on request: silence, a broken descriptor, a wrong frame count, a stream cut
// mid-frame, no stream at all.
// Bring-up: board links that train through registers 145 and 146, the busy flag (0x50000F6C),
// the command state (0x50000F24) with the pixel-configuration load time, firmware
// 0x50000F84 and the connection counter 0x5000104C. Exchange faults: a link that never
// trains, busy forever, a completion split over two segments, one preceded by a completion
// of another tag or sent with another type, the connection dropped mid-exchange, no echo.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class ZvDetectorSim {
public:
    // address: a loopback address of the simulator's own (not 127.0.0.1).
    explicit ZvDetectorSim(std::string address, uint16_t port = 45001);
    ~ZvDetectorSim();
    bool Started() const { return listenFd_ >= 0; }
    const std::string& Address() const { return address_; }

    // Geometry: imaging units, ASIC rows, columns and ASICs per unit; serial number.
    void SetGeometry(unsigned units, unsigned rows, unsigned columns, unsigned asics);
    void SetRegister(unsigned board, unsigned address, uint32_t value);
    uint32_t Register(unsigned board, unsigned address);
    bool Written(unsigned board, unsigned address);  // written by the host
    // CAN message of a board, at the address the CAN daemon version selects.
    void SetCan(unsigned board, unsigned message, uint32_t value);
    void SetCanFloat(unsigned board, unsigned message, float value);
    void FailReads(unsigned address, bool on);  // half a completion, then close, on that read

    // Pixel values of frame f, row r, pixel x: first and second channel.
    using PixelFn = std::function<void(int f, int r, int x, uint16_t& a, uint16_t& b)>;
    void SetPixels(PixelFn fn);
    void SetMaxFramesPerSecond(int fps);  // pacing of the free-running stream
    void Trigger(int frames);             // trigger pulses in pulse-duration mode
    void BreakDescriptor(int frame);      // eyecatchers of that frame (running number) wrong
    void SkipFrameCount(int frame);       // that frame's count jumps by one
    void CutAfter(size_t bytes);          // the running stream ends after so many more bytes
    void SetNoStream(bool on);            // the start command streams nothing
    void SetSilent(bool on);              // frames stop, the connection stays
    void RefuseConnections(int n);        // the next n control connections are closed at once
    // Before the stream, a connection from `from` to the data address sends junk.
    void StrangerFirst(const std::string& from);
    // A connection to the data address from another local address.
    static bool StrangerConnects(const std::string& from, uint16_t port);

    // Board links train once register 145 has been commanded `attempts` times; from then on
    // register 146 answers `answer` (0: the value the link was asked for). INT32_MAX: never.
    void SetLinkTraining(int attempts, uint32_t answer = 0);
    void SetBusyForever(bool on);          // 0x50000F6C reads 1
    void SetPcrLoadTime(int milliseconds);  // command 17 runs this long, then 0x50000F24 reads 8
    void SplitCompletions(int n);           // the next n completions come in two segments
    void StaleCompletionFirst(int n);       // the next n replies are preceded by one of tag 2
    void WrongTypeCompletions(int n);       // the next n completions are typed as requests
    void DropAfter(int n);                  // after n more requests: closed, no reply, refused
    int Commands(unsigned id);              // general commands of that ID received
    // Any request whose third word is `word` (a register, or a command's argument word) gets
    // half a completion, then the connection ends.
    void FailExchange(uint32_t word);
    std::vector<std::string> Peers();  // the addresses control connections came from

    // Runs fn on a thread of its own in a new network namespace with loopback up, so that
    // echo answers can be switched off there; false when no namespace can be made here.
    static bool RunInOwnNetwork(const std::function<void()>& fn);
    // Only inside RunInOwnNetwork: whether this network answers echo requests.
    static bool SetEchoAnswered(bool on);

    int Acquires() const { return acquires_.load(); }
    int FramesSent() const { return framesSent_.load(); }  // running frame number
    bool Streaming() const { return streaming_.load(); }
    bool WaitStreaming(bool on, int timeoutMs = 10000);
    std::vector<std::vector<uint8_t>> Requests();  // raw request packets, in order

private:
    void AcceptLoop();
    void Serve(int fd, std::string peer);
    void Stream(std::string peer);
    void StopStream();
    uint32_t CanBase();
    uint32_t Reg(unsigned board, unsigned address);  // under lock_

    uint32_t CommandState();  // under lock_
    void Reply(int fd, uint32_t dw0, uint32_t dw1, uint32_t dw2, uint32_t value, bool split,
               bool stale);

    std::string address_;
    int listenFd_ = -1;
    int linkAttemptsNeeded_ = 1;
    uint32_t linkAnswer_ = 0;
    std::map<unsigned, int> linkAttempts_;
    bool busyForever_ = false;
    int pcrLoadMs_ = 50;
    bool pcrRunning_ = false;
    uint32_t pcrCode_ = 0;
    std::chrono::steady_clock::time_point pcrDone_;
    int split_ = 0, stale_ = 0, wrongType_ = 0, dropAfter_ = -1;
    bool killed_ = false;
    std::vector<uint32_t> failWords_;
    std::vector<std::string> peers_;
    int wakeFd_ = -1;
    std::thread acceptThread_;
    std::vector<std::thread> servers_;
    std::vector<int> clientFds_;
    std::thread streamThread_;
    std::mutex lock_;
    std::condition_variable cv_;
    std::map<std::pair<unsigned, unsigned>, uint32_t> regs_;
    std::map<std::pair<unsigned, unsigned>, bool> written_;
    std::map<unsigned, bool> failReads_;
    std::vector<std::vector<uint8_t>> requests_;
    PixelFn pixels_;
    int maxFps_ = 2000;
    int pendingTriggers_ = 0;
    std::map<int, bool> brokenDescriptors_, skippedCounts_;
    size_t cutAfter_ = 0;
    bool noStream_ = false;
    int refuse_ = 0;
    std::string strangerFirst_;
    bool silent_ = false;
    bool stopStream_ = false;
    bool stopping_ = false;
    int streamFd_ = -1;
    std::atomic<int> acquires_{0};
    std::atomic<int> framesSent_{0};
    std::atomic<bool> streaming_{false};
};

}  // namespace sim
