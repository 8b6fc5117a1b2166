// 1024-diode line records streamed over loopback into the data channel (its worker's reads,
// the framing and the line relay) against a plain recv loop reading the same bytes from the
// same kind of stream in reads of the channel's size, in the same run. Counters: lines_per_s, vs_recv (ours / the loop's
// time) and the heap check (no allocation per line once the buffers are sized). The run fails
// below half the loop's lines per second or below 15,000 lines per second.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/HeapCount.h"
#include "bench/support/SideBySide.h"
#include "detectors/link/TCPDetectorChannels.h"
#include "platform/net/Net.h"
#include "tools/Probix/access/Detector.h"

namespace {

constexpr int kDiodes = 1024;
// each block numbers its lines from 0 again, so the receiver counts one gap a block
constexpr int kLines = 256;
constexpr size_t kRecord = 6 + 2 * kDiodes;

std::vector<uint8_t> Block() {
    std::vector<uint8_t> bytes;
    for (int n = 0; n < kLines; ++n) {
        const uint8_t header[] = {0x55, 0xAA, uint8_t(n), uint8_t(n >> 8), uint8_t(kDiodes), uint8_t(kDiodes >> 8)};
        bytes.insert(bytes.end(), header, header + 6);
        for (int k = 0; k < kDiodes; ++k) {
            const uint16_t v = uint16_t((3 * n + k) & 0x3FFF);
            bytes.push_back(uint8_t(v));
            bytes.push_back(uint8_t(v >> 8));
        }
    }
    return bytes;
}

// One accepted connection that sends the block each time it is asked to.
class Sender {
public:
    explicit Sender(const std::vector<uint8_t>& block) : block_(block) {
        listener_.Create();
        listener_.Bind("127.0.0.1", 0);
        listener_.Listen(1);
        thread_ = std::thread([this] { Run(); });
    }
    ~Sender() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        listener_.Interrupt();
        thread_.join();
    }
    uint16_t Port() { return listener_.LocalPort(); }
    void SendBlock() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++asked_;
        }
        wake_.notify_all();
    }

private:
    void Run() {
        plat::net::Socket peer = listener_.Accept();
        if (!peer.Valid()) return;
        for (;;) {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [&] { return stop_ || sent_ < asked_; });
            if (stop_) return;
            ++sent_;
            hold.unlock();
            size_t at = 0;
            while (at < block_.size()) {
                const ssize_t n = send(peer.Handle(), block_.data() + at, block_.size() - at, MSG_NOSIGNAL);
                if (n <= 0) return;
                at += size_t(n);
            }
        }
    }
    const std::vector<uint8_t>& block_;
    plat::net::Listener listener_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    uint64_t asked_ = 0, sent_ = 0;
    bool stop_ = false;
};

struct Counter {
    void OnLine(TCPDetectorDiodes*, Detector::NewLineEventArgs*) {
        if (++lines == target.load(std::memory_order_relaxed)) {
            std::lock_guard<std::mutex> hold(lock);
            done.notify_all();
        }
    }
    std::atomic<uint64_t> lines{0}, target{0};
    std::mutex lock;
    std::condition_variable done;
};

void BM_DataChannelAgainstRecvLoop(benchmark::State& state) {
    const std::vector<uint8_t> block = Block();
    Sender ours(block), theirs(block);

    CVNQ::Detector detector(nullptr, new CVNQ::TCP::ConnectionProperties);
    TCPDetectorDiodes channel(&detector);
    Counter counter;
    channel.Receiver.NewLine.Subscribe(&channel, &TCPDetectorDiodes::RelayLine);
    channel.NewLine.Subscribe(&counter, &Counter::OnLine);
    channel.Connect("127.0.0.1", ours.Port());
    for (int i = 0; i < 500 && !channel.Online; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    int error = 0;
    plat::net::Socket plain = plat::net::ConnectTcp("127.0.0.1", theirs.Port(), 2000, &error);
    if (!channel.Online || !plain.Valid()) {
        state.SkipWithError("loopback connections failed");
        return;
    }
    std::vector<uint8_t> buffer(TCPDetectorDiodes::ReceiveSize);
    auto receiveBlock = [&] {
        size_t got = 0;
        while (got < block.size()) {
            const ssize_t n = recv(plain.Handle(), buffer.data(), buffer.size(), 0);
            if (n <= 0) return;
            got += size_t(n);
        }
    };
    auto channelBlock = [&] {
        counter.target += kLines;
        ours.SendBlock();
        std::unique_lock<std::mutex> hold(counter.lock);
        counter.done.wait(hold, [&] { return counter.lines.load() >= counter.target.load(); });
    };
    // sizes the receiver's buffers
    channelBlock();
    theirs.SendBlock();
    receiveBlock();

    SideBySide run;
    run.Run(state, channelBlock, [&] {
        theirs.SendBlock();
        receiveBlock();
    });
    channel.Disconnect();
    const double lineCount = double(state.iterations()) * kLines;
    state.SetItemsProcessed(int64_t(lineCount));
    const double ours_rate = run.oursSeconds > 0 ? lineCount / run.oursSeconds : 0.0;
    const double theirs_rate = run.peerSeconds > 0 ? lineCount / run.peerSeconds : 0.0;
    state.counters["lines_per_s"] = ours_rate;
    state.counters["recv_lines_per_s"] = theirs_rate;
    run.Report(state, "recv", true);
    if (ours_rate < 0.5 * theirs_rate) state.SkipWithError("below half the plain recv loop's lines per second");
    if (ours_rate < 15000) state.SkipWithError("fewer than 15000 lines per second");
}
BENCHMARK(BM_DataChannelAgainstRecvLoop)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);

}  // namespace
