// The trace feed's throughput and its buffer's steady state.
// - 200 KB records through the feed's sender to a reader on loopback, against a plain
//   blocking send loop of the same bytes to the same kind of reader in the same run; the
//   counter vs_plain_send is our throughput over the plain loop's.
// - Records of mixed sizes written into the send buffer and taken out again, as writers and
//   sender do once the buffer has its slots: no heap allocation; the peer copies the same
//   bytes into a fixed buffer.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "Base/Trace.h"
#include "bench/support/HeapCount.h"
#include "tessaro/pipe/SendBuffer.h"
#include "tessaro/pipe/TraceFeed.h"

// Times the trace feed over a loopback connection, and the send buffer on its own, each next to a
// plain peer moving the same bytes in the same iteration. In the first benchmark a Reader thread
// drains each connection and publishes a byte count; the timing thread stops its clock once that
// count reaches the running total. The second fills and drains one SendBuffer on a single thread
// after a warm-up. Only our time goes to the library through SetIterationTime; the peers' times
// are summed aside and appear in the ratio counters.
TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecords = 50;
constexpr int32_t kImageBytes = 200 * 1024;

// Reads everything from a connected socket and counts it.
class Reader {
public:
    // The thread starts in this initialiser, so thread_ has to stay the last member: fd_ and
    // received_ are then ready before Run touches them.
    explicit Reader(int fd) : fd_(fd), thread_([this] { Run(); }) {}
    // Shutting the socket down first makes a blocked recv return, so the join can finish; the
    // descriptor is closed only after the thread has stopped using it. The Reader thus owns the fd
    // it is given.
    ~Reader() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    uint64_t Received() const { return received_.load(); }
    // True when `total` bytes came within 30 s.
    bool WaitFor(uint64_t total) const {
        const auto end = Clock::now() + std::chrono::seconds(30);
        // Spins without sleeping, so the end of a timed batch is not rounded up to a sleep
        // interval.
        while (received_.load() < total)
            if (Clock::now() > end) return false;
        return true;
    }

private:
    void Run() {
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0) return;
            received_ += static_cast<uint64_t>(n);
        }
    }
    int fd_;
    std::atomic<uint64_t> received_{0};
    std::thread thread_;
};

int Connect(uint16_t port) {
    // Up to 500 tries with 10 ms between them, so a listener may come up about 5 s late. Each try
    // takes a new socket, and -1 means that none connected.
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// A listening loopback socket on a port of the system's choice.
int Listen(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // Port 0 in the zeroed address lets the system choose; getsockname then tells which port it
    // was. On failure port keeps the caller's value.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

uint16_t FreePort() {
    uint16_t port = 0;
    const int fd = Listen(port);
    if (fd >= 0) ::close(fd);
    return port;
}

void BM_FeedToLoopbackReader(benchmark::State& state) {
    const std::vector<uint8_t> image(kImageBytes, 0x5A);
    const TraceUuid uuid{};
    const uint64_t recordBytes = 80 + kImageBytes;  // DT_SAVEDIMAGE
    const uint64_t batch = recordBytes * kRecords;

    TraceFeed feed;
    feed.SetListenAddress("127.0.0.1");
    feed.SetListenPort(FreePort());
    feed.Start();
    const int ours = Connect(feed.ListenPort());

    // The peer: one connection, served by plain blocking sends of the same bytes.
    uint16_t port = 0;
    const int listener = Listen(port);
    // The kernel completes the handshake from the listen backlog, so connecting before accept does
    // not block this single thread.
    const int peerClient = Connect(port);
    const int peerServer = listener >= 0 ? ::accept(listener, nullptr, nullptr) : -1;
    if (ours < 0 || peerClient < 0 || peerServer < 0) {
        state.SkipWithError("no loopback connection");
        if (ours >= 0) ::close(ours);
        feed.Stop();
        return;
    }
    std::vector<uint8_t> record(recordBytes, 0x5A);
    {
        // The readers close ours and peerClient when this block ends, so only the server side is
        // closed by hand below.
        Reader oursReader(ours), peerReader(peerClient);
        uint64_t oursTotal = 0, peerTotal = 0;
        double oursS = 0, peerS = 0;
        bool ok = true;
        for (auto _ : state) {
            auto t0 = Clock::now();
            for (int i = 0; i < kRecords; ++i)
                feed.SendSavedImage(uuid, 1, 2, 3, image.data(), kImageBytes);
            // The Reader's count is never reset, so the target grows by a batch of 50 x 204,880
            // bytes each time: 10,244,000, then 20,488,000.
            oursTotal += batch;
            // Once a wait has failed, ok skips the later ones; otherwise each could cost another
            // 30 s.
            ok = ok && oursReader.WaitFor(oursTotal);
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            oursS += s;
            state.SetIterationTime(s);

            t0 = Clock::now();
            for (int i = 0; i < kRecords; ++i) {
                size_t sent = 0;
                while (sent < record.size()) {
                    // send may take only part of a record, so the loop goes on from sent.
                    // MSG_NOSIGNAL turns a closed connection into an error return instead of a
                    // SIGPIPE that would end the process.
                    const ssize_t n = ::send(peerServer, record.data() + sent, record.size() - sent,
                                             MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<size_t>(n);
                }
            }
            peerTotal += batch;
            ok = ok && peerReader.WaitFor(peerTotal);
            peerS += std::chrono::duration<double>(Clock::now() - t0).count();
        }
        if (!ok) state.SkipWithError("a reader did not get every byte");
        state.counters["MB_per_s"] = oursS > 0 ? double(oursTotal) / oursS / 1e6 : 0.0;
        state.counters["plain_MB_per_s"] = peerS > 0 ? double(peerTotal) / peerS / 1e6 : 0.0;
        // Both sides moved the same bytes, so the inverse ratio of the times is the ratio of
        // throughputs: 2 s plain against 2.5 s for the feed gives 0.8.
        state.counters["vs_plain_send"] = oursS > 0 ? peerS / oursS : 0.0;
        state.SetBytesProcessed(static_cast<int64_t>(oursTotal));
        feed.Stop();
    }
    ::close(peerServer);
    ::close(listener);
}

void BM_SendBufferSteady(benchmark::State& state) {
    const uint64_t sizes[] = {52, 180, 2048, 200 * 1024 + 80, 96, 4096};
    constexpr int kSizes = sizeof sizes / sizeof sizes[0];
    std::vector<uint8_t> source(200 * 1024 + 80, 0x33);
    std::vector<uint8_t> plain(source.size());
    SendBuffer buffer;
    // Warm-up: the ring gets its slots and their sizes.
    for (int round = 0; round < 2; ++round) {
        for (uint64_t size : sizes) {
            // AcquireEntry is paired with Unlock without a Lock before it, even when it gives
            // null; the draining below takes the lock itself.
            uint8_t* entry = buffer.AcquireEntry(size, SendBuffer::HardGrowth);
            if (entry) std::memcpy(entry, source.data(), size);
            buffer.Unlock();
        }
        buffer.Lock();
        uint64_t size = 0;
        while (buffer.Oldest(&size)) buffer.FreeOldest();
        buffer.Unlock();
    }
    uint64_t allocations = 0;
    double oursS = 0, peerS = 0;
    for (auto _ : state) {
        const uint64_t before = ThreadHeapAllocations();
        auto t0 = Clock::now();
        uint64_t sum = 0;
        for (uint64_t size : sizes) {
            uint8_t* entry = buffer.AcquireEntry(size, SendBuffer::HardGrowth);
            if (entry) std::memcpy(entry, source.data(), size);
            buffer.Unlock();
        }
        buffer.Lock();
        uint64_t size = 0;
        // The last byte is read before FreeOldest gives the slot back. With all six entries full
        // of 0x33 (51) the sum is 306.
        while (const uint8_t* r = buffer.Oldest(&size)) {
            sum += r[size - 1];
            buffer.FreeOldest();
        }
        buffer.Unlock();
        benchmark::DoNotOptimize(sum);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        allocations += ThreadHeapAllocations() - before;
        oursS += s;
        state.SetIterationTime(s);

        t0 = Clock::now();
        uint64_t plainSum = 0;
        for (int i = 0; i < kSizes; ++i) {
            std::memcpy(plain.data(), source.data(), sizes[i]);
            plainSum += plain[sizes[i] - 1];
        }
        benchmark::DoNotOptimize(plainSum);
        peerS += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    // Our time over the peer's, so here a higher value is slower: 3 means the buffer took three
    // times as long as the bare copies.
    state.counters["vs_plain_copy"] = peerS > 0 ? oursS / peerS : 0.0;
    ReportHeapAllocations(state, allocations);
}

}  // namespace

BENCHMARK(BM_FeedToLoopbackReader)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendBufferSteady)->UseManualTime();
