/*
 * Simulates the board's I2C devices and line stream with threads that share one register set.
 * ServeI2C accepts clients and gives each its own ServeConnection thread, whose records Handle
 * decodes into device writes and strobe latches. Generate reads the latched registers 0 and 1 as
 * the line period and pushes lines through WriteWords into the FIFO. mutex_ guards the device
 * state and geometry, writeMutex_ the FIFO's descriptor; Stop ends the threads before it closes
 * the descriptors they use.
 */
#include "simulators/frontend/FrontEnd.h"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace sim {

FrontEnd::FrontEnd(std::string folder) : folder_(std::move(folder)) {}

FrontEnd::~FrontEnd() { Stop(); }

bool FrontEnd::Start() {
    const std::string socketPath = folder_ + "/i2c-0";
    // A socket file left by an earlier run would make bind fail, as a left FIFO would make mkfifo
    // fail below.
    unlink(socketPath.c_str());
    // SOCK_SEQPACKET keeps record boundaries, so one recv in ServeConnection is exactly one
    // request.
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", socketPath.c_str());
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        listen(listener_, 8) != 0)
        return false;
    unlink(StreamPath().c_str());
    if (mkfifo(StreamPath().c_str(), 0600) != 0 || !OpenWriter()) return false;
    stopping_ = false;
    running_ = true;
    i2cThread_ = std::thread([this] { ServeI2C(); });
    return true;
}

bool FrontEnd::OpenWriter() {
    std::lock_guard<std::mutex> lock(writeMutex_);
    // Read-write, so the open neither waits for the reader nor fails without one.
    writer_ = open(StreamPath().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return writer_ >= 0;
}

// May be called twice, as the destructor calls it again: the exchange lets only the first call
// join the threads, and closed descriptors are -1.
void FrontEnd::Stop() {
    stopping_ = true;  // a write waiting on a full FIFO gives up
    StopLines();
    if (running_.exchange(false)) {
        shutdown(listener_, SHUT_RDWR);
        // The accepting thread is joined first because it appends to connections_, which the next
        // loop walks without a lock.
        i2cThread_.join();
        for (auto& t : connections_) t.join();
        connections_.clear();
    }
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (writer_ >= 0) close(writer_);
    writer_ = -1;
}

void FrontEnd::ServeI2C() {
    while (running_) {
        pollfd p{listener_, POLLIN, 0};
        // The time-out bounds how long the thread takes to notice that running_ was cleared.
        if (poll(&p, 1, 100) <= 0) continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connections_.emplace_back([this, fd] { ServeConnection(fd); });
    }
}

void FrontEnd::ServeConnection(int fd) {
    // The bound address belongs to the connection, so clients can talk to different devices at the
    // same time. -1 means none bound yet.
    int bound = -1;
    uint8_t in[300];
    std::vector<uint8_t> out;
    while (running_) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = recv(fd, in, sizeof in, 0);
        if (n <= 0) break;
        out.clear();
        Handle(bound, in, static_cast<size_t>(n), out);
        send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }
    close(fd);
}

// A bind is answered by one byte, 0 or an errno value. Transfers are answered by a byte count and
// an errno value, followed by the data for a read.
void FrontEnd::Handle(int& bound, const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    const char kind = static_cast<char>(in[0]);
    if (kind == 'B') {
        // A bind record without an address becomes address 0, which is no known device, and gets
        // ENXIO.
        const int address = size > 1 ? in[1] : 0;
        const bool known = address == kPCA9539 || address == kPCA9536 || address == kTMP112;
        if (!known || absent_[address]) {
            out.push_back(ENXIO);
            return;
        }
        bound = address;
        out.push_back(0);
        return;
    }
    if (bound < 0) {
        out = {0, EREMOTEIO};
        return;
    }
    if (kind == 'W') {
        const uint8_t* b = in + 1;
        const size_t count = size - 1;
        transfers_.push_back({bound, true, std::vector<uint8_t>(b, b + count)});
        // The first byte picks the register and the next ones fill it and its partner: 02 34 00
        // puts 0x34 in register 2 and 0 in register 3.
        if (bound == kPCA9539 && count >= 2 && b[0] < 8) {
            pca9539_[b[0]] = b[1];
            if (count >= 3)
                pca9539_[b[0] ^ 1] = b[2];  // the second byte goes to the other port of the pair
        } else if (bound == kPCA9536 && count >= 2 && b[0] < 4) {
            // Compared with the old value, so this must come before the store below. Only bit 0
            // going from 0 to 1 counts; writing 1 again latches nothing.
            const bool rising = b[0] == 1 && !(pca9536_[1] & 1) && (b[1] & 1);
            pca9536_[b[0]] = b[1];
            if (rising) {
                // The strobe latches: control value 2 selects a register, 0 writes it.
                if (pca9539_[3] == 0x02) {
                    // Setting register 0 to 0x34 takes two strobes: one with 0 in port register 2
                    // and 2 in port register 3, then one with 0x34 and 0. The selection stays
                    // until another replaces it.
                    latchedAddress_ = pca9539_[2];
                } else if (pca9539_[3] == 0x00 && latchedAddress_ < 7) {
                    registers_[latchedAddress_] = pca9539_[2];
                    latched_.emplace_back(latchedAddress_, pca9539_[2]);
                    // Runs on a connection's thread with mutex_ held, so the callback must not
                    // call Register, Latched or another method that takes the lock.
                    if (onLatch_) onLatch_(latchedAddress_, pca9539_[2]);
                }
            }
        }
        out = {static_cast<uint8_t>(count), 0};
        return;
    }
    if (kind == 'R' && size >= 2) {
        const size_t count = in[1];
        // Only the TMP112 returns stored bytes, and only two of them; the rest of a longer read,
        // and reads of the other devices, are zeros.
        std::vector<uint8_t> data(count, 0);
        if (bound == kTMP112)
            for (size_t k = 0; k < count && k < 2; ++k) data[k] = temperature_[k];
        transfers_.push_back({bound, false, data});
        out = {static_cast<uint8_t>(count), 0};
        out.insert(out.end(), data.begin(), data.end());
        return;
    }
    out = {0, EINVAL};
}

void FrontEnd::SetAbsent(int address, bool absent) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The mask keeps the index inside the 128 entries. The flag is looked at on a bind only, so a
    // connection already bound keeps its device.
    absent_[address & 127] = absent;
}

void FrontEnd::SetTemperatureBytes(uint8_t high, uint8_t low) {
    std::lock_guard<std::mutex> lock(mutex_);
    temperature_[0] = high;
    temperature_[1] = low;
}

std::vector<I2CTransfer> FrontEnd::Transfers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transfers_;
}

void FrontEnd::ClearTransfers() {
    std::lock_guard<std::mutex> lock(mutex_);
    transfers_.clear();
    latched_.clear();
}

int FrontEnd::Register(int address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The address must be 0 to 6, as it indexes the array directly.
    return registers_[address];
}

std::vector<std::pair<int, int>> FrontEnd::Latched() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return latched_;
}

std::vector<uint32_t> FrontEnd::LineWords(uint32_t number, int pec, int modules, int diodes,
                                          bool bus16, int zeros, int shortBy) {
    std::vector<uint32_t> words(zeros, 0u);
    words.push_back(0x80000000u | (static_cast<uint32_t>(pec & 3) << 28) | (number & 0x0FFFFFFFu));
    if (bus16) {
        for (int p = 0; p < modules * diodes; ++p) words.push_back(Value(number, p));
    } else {
        // On the 32-bit bus a word carries the same diode of two neighbouring modules, the even
        // one in the low half. With 2 modules of 4 diodes the first word holds positions 0 and 4.
        for (int pair = 0; pair < modules / 2; ++pair)
            for (int d = 0; d < diodes; ++d)
                words.push_back(
                        Value(number, 2 * pair * diodes + d) |
                        (static_cast<uint32_t>(Value(number, (2 * pair + 1) * diodes + d)) << 16));
    }
    words.resize(words.size() - std::min<size_t>(shortBy, words.size()));
    return words;
}

bool FrontEnd::WriteWords(const std::vector<uint32_t>& words) {
    // Held for the whole batch, so words of two callers never mix and WriterGone cannot close the
    // descriptor in the middle of a write.
    std::lock_guard<std::mutex> lock(writeMutex_);
    const char* bytes = reinterpret_cast<const char*>(words.data());
    size_t left = words.size() * 4;
    while (left > 0) {
        if (writer_ < 0) return false;
        const ssize_t n = write(writer_, bytes, left);
        if (n > 0) {
            bytes += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        // Checked only when the FIFO took nothing. Giving up here can leave the first part of the
        // batch in the FIFO.
        if (stopping_ || (!running_ && !generating_)) return false;
        pollfd p{writer_, POLLOUT, 0};
        poll(&p, 1, 50);
    }
    return true;
}

void FrontEnd::SetGeometry(int modules, int diodes, bool bus16) {
    std::lock_guard<std::mutex> lock(mutex_);
    modules_ = modules;
    diodes_ = diodes;
    bus16_ = bus16;
}

void FrontEnd::StartLines() {
    if (generating_.exchange(true)) return;
    generator_ = std::thread([this] { Generate(); });
}

void FrontEnd::StopLines() {
    // The flag is cleared before the join, since it ends both the loop in Generate and, when the
    // I2C side is not running, a write waiting on a full FIFO.
    if (!generating_.exchange(false)) return;
    generator_.join();
}

void FrontEnd::Generate() {
    using clock = std::chrono::steady_clock;
    auto last = clock::now();
    double owed = 0;  // lines due but not yet written
    uint32_t number = 0;
    while (generating_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int modules, diodes, period;
        bool bus16;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            modules = modules_, diodes = diodes_, bus16 = bus16_;
            // Register 0 is the low byte and register 1 the high one: 0xD6 and 0x04 make 1238, and
            // 12 more give 1250 us. Both at 0 also mean 1250.
            const int p = registers_[0] | (registers_[1] << 8);
            period = p ? p + 12 : 1250;
        }
        const auto now = clock::now();
        const double elapsedUs = std::chrono::duration<double, std::micro>(now - last).count();
        last = now;
        if (stalled_) {
            // last has already moved on, so the time spent stalled is never made up.
            owed = 0;
            continue;
        }
        // Fractions carry over: 6 ms at 1250 us owes 4.8 lines, so 4 are written now and 0.8 waits
        // for the next round.
        owed += elapsedUs / period;
        std::vector<uint32_t> words;
        while (owed >= 1) {
            owed -= 1;
            // The exchange uses each fault up on a single line.
            const int zeros = twoZeros_.exchange(false) ? 2 : 1;
            const int shortBy = shortLine_.exchange(false) ? 3 : 0;
            const auto line = LineWords(number++, 0, modules, diodes, bus16, zeros, shortBy);
            words.insert(words.end(), line.begin(), line.end());
            ++lines_;
        }
        if (words.empty()) continue;
        const auto begun = clock::now();
        WriteWords(words);
        // A write that waited for a reader (a full FIFO): the time it waited is not owed as lines,
        // so a reader that comes back gets the FIFO's contents and then the set rate, never a
        // burst of everything due meanwhile.
        if (clock::now() - begun > std::chrono::milliseconds(20)) {
            last = clock::now();
            owed = std::min(owed, 1.0);
        }
    }
}

// While the writer is closed Generate goes on numbering and counting lines, so the numbers jump
// for a reader that sees the stream return.
void FrontEnd::WriterGone() {
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (writer_ >= 0) close(writer_);
    writer_ = -1;
}

bool FrontEnd::WriterBack() { return OpenWriter(); }

}  // namespace sim
