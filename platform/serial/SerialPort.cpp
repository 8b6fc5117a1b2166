/*
 * Runs a terminal device as a port whose waits another thread can end. A name is resolved to a
 * path, the device is opened non-blocking and locked, then Configure sets the line. Write and Read
 * try the transfer first and turn to WaitFor when the device has nothing to give or take. WaitFor
 * polls the device together with two eventfds, which CreateEvents must have made before Stop or
 * Wake has an effect. Failed opens, transfers and waits leave a number and a text in a record
 * shared by threads under errorLock_.
 */
#include "platform/serial/SerialPort.h"
#include "platform/serial/CustomBaud.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

int ElapsedMs(Clock::time_point since) {
    return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// n of "COMn" or "\\.\COMn" (case-insensitive), 0 for any other name.
int ComNumber(const std::string& name) {
    std::string s = name;
    if (s.rfind("\\\\.\\", 0) == 0) s = s.substr(4);
    if (s.size() < 4 || strncasecmp(s.c_str(), "COM", 3) != 0) return 0;
    int n = 0;
    for (size_t i = 3; i < s.size(); ++i) {
        // The bound is tested before a digit is added, so n ends at 1000009 at most and cannot
        // overflow. Leading zeros are harmless: "COM0999" gives 999.
        if (s[i] < '0' || s[i] > '9' || n > 100000) return 0;
        n = n * 10 + (s[i] - '0');
    }
    return n;
}

// Exact match only; on false `*speed` is not written.
bool SpeedOf(uint32_t baud, speed_t* speed) {
    static const struct {
        uint32_t baud;
        speed_t speed;
    } kSpeeds[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
                   {150, B150},       {200, B200},       {300, B300},       {600, B600},
                   {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
                   {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                   {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const auto& s : kSpeeds) {
        if (s.baud == baud) {
            *speed = s.speed;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string SerialPortMapFile() {
    const char* mapFile = std::getenv(kSerialPortMapVariable);
    return mapFile && *mapFile ? mapFile : kSerialPortMapDefault;
}

std::string ResolveSerialPortName(const std::string& name) {
    return ResolveSerialPortName(name, SerialPortMapFile());
}

// The first line whose key has the same number wins, however the key is spelled. A map that cannot
// be opened yields no lines, so the name falls through to the ttyS rule.
std::string ResolveSerialPortName(const std::string& name, const std::string& mapFile) {
    const int n = ComNumber(name);
    if (n <= 0) return name;
    std::ifstream in(mapFile);
    std::string line;
    while (std::getline(in, line)) {
        // "COM3 = /dev/pts/9\r" loses its '\r' here, then the blank that ends the key and the one
        // that starts the value, leaving "/dev/pts/9".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        if (ComNumber(key) != n) continue;
        size_t start = eq + 1;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
        return line.substr(start);
    }
    return "/dev/ttyS" + std::to_string(n - 1);
}

SerialPort::SerialPort() = default;

// No other thread may still be inside a call: the descriptors and the mutex go with the object.
SerialPort::~SerialPort() {
    Close();
    CloseEvents();
}

// The text is built before the lock is taken, so the lock covers just the two stores that belong
// together.
void SerialPort::Fail(int error, const std::string& what) {
    std::string text = what + ": " + std::strerror(error);
    std::lock_guard<std::mutex> guard(errorLock_);
    lastError_ = error;
    errorText_ = std::move(text);
}

// errno is taken first: building the message may allocate, and an allocation may change it.
void SerialPort::Fail(const char* what) {
    const int error = errno;
    Fail(error, what);
}

void SerialPort::FailOn(const char* what) {
    const int error = errno;
    Fail(error, what + path_);
}

int SerialPort::LastError() const {
    std::lock_guard<std::mutex> guard(errorLock_);
    return lastError_;
}

std::string SerialPort::ErrorText() const {
    std::lock_guard<std::mutex> guard(errorLock_);
    return errorText_;
}

// Makes only the events that are absent, so a repeated call keeps those in use. They are
// non-blocking because ClearStop would otherwise hang when no stop is pending.
bool SerialPort::CreateEvents() {
    if (stopFd_ < 0) stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signalFd_ < 0) signalFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ >= 0 && signalFd_ >= 0) return true;
    Fail("eventfd");
    return false;
}

void SerialPort::CloseEvents() {
    if (stopFd_ >= 0) ::close(stopFd_);
    if (signalFd_ >= 0) ::close(signalFd_);
    stopFd_ = signalFd_ = -1;
}

bool SerialPort::Open(const std::string& name) {
    if (fd_ >= 0) {
        errno = EBUSY;
        FailOn("open ");
        return false;
    }
    path_ = ResolveSerialPortName(name);
    // Non-blocking, so that a transfer that cannot proceed returns EAGAIN and the waiting is done
    // in WaitFor, where Stop can end it.
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        FailOn("open ");
        return false;
    }
    // The lock belongs to this open file: a second open of the device, also in this
    // process, finds it taken.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        // Restored because close may have changed errno, which FailOn reads.
        errno = e;
        FailOn("open ");
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    fd_ = fd;
    lastError_ = 0;
    return true;
}

bool SerialPort::Close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    // Cleared first, so the port counts as closed whatever close answers. Linux releases the
    // descriptor even on EINTR; a retry could close one just given to another thread.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        FailOn("close ");
        return false;
    }
    return true;
}

// Unsupported stop bits and rates are refused before the terminal is touched. Each option flag is
// cleared before it is set, so none stays on from an earlier call.
bool SerialPort::Configure(const SerialLineSettings& s) {
    if (fd_ < 0) {
        errno = EBADF;
        Fail("configure");
        return false;
    }
    if (s.stopBits == 1) {
        errno = EINVAL;
        Fail(EINVAL, "configure " + path_ + ": one and a half stop bits are not supported");
        return false;
    }
    speed_t speed;
    // A rate without a termios constant runs on a placeholder until its own rate is set.
    const bool custom = serial_detail::IsCustomBaud(s.baudRate);
    if (custom) speed = B38400;
    if (!custom && !SpeedOf(s.baudRate, &speed)) {
        errno = EINVAL;
        Fail(EINVAL, "configure " + path_ + ": baud rate " + std::to_string(s.baudRate));
        return false;
    }
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) {
        FailOn("tcgetattr ");
        return false;
    }
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // CSIZE is a field of several bits: uncleared, CS7 would be ORed into the CS8 from cfmakeraw
    // and the line would stay at eight bits.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (s.dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    // CMSPAR makes the parity bit constant: 1 with PARODD (mark), 0 without it (space).
    switch (s.parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (s.stopBits == 2) t.c_cflag |= CSTOPB;
    if (s.rtsCts) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(INPCK | IXON | IXOFF);
    if (s.parityCheck && s.parity != 0) t.c_iflag |= INPCK;
    if (s.xonXoff) t.c_iflag |= IXON | IXOFF;
    t.c_cc[VSTART] = s.xonChar;
    t.c_cc[VSTOP] = s.xoffChar;
    // With both at 0 the terminal adds no waiting of its own; Read does the timing in
    // milliseconds.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
        FailOn("tcsetattr ");
        return false;
    }
    // Must follow tcsetattr, which would otherwise put the placeholder B38400 over the custom
    // rate.
    if (custom && !serial_detail::SetCustomBaud(fd_, s.baudRate)) {
        const int error = errno;
        Fail(error, "configure " + path_ + ": baud rate " + std::to_string(s.baudRate));
        return false;
    }
    return true;
}

// Each line goes into one of two masks: dtr true and rts false give set = TIOCM_DTR, clear =
// TIOCM_RTS. The second request is tried even when the first fails; false leaves no error record.
bool SerialPort::SetModemLines(bool dtr, bool rts) {
    if (fd_ < 0) return false;
    int set = 0, clear = 0;
    (dtr ? set : clear) |= TIOCM_DTR;
    (rts ? set : clear) |= TIOCM_RTS;
    bool ok = true;
    if (set && ::ioctl(fd_, TIOCMBIS, &set) != 0) ok = false;
    if (clear && ::ioctl(fd_, TIOCMBIC, &clear) != 0) ok = false;
    return ok;
}

// poll reports a hang-up by flag, not through errno, so EIO is filled in, the number Read and
// Write also take for one.
SerialResult SerialPort::HungUp() {
    std::string text = path_ + ": hang-up";
    std::lock_guard<std::mutex> guard(errorLock_);
    lastError_ = EIO;
    errorText_ = std::move(text);
    return SerialResult::HangUp;
}

// The order of the tests is the priority: stop, then signal, then the device. The stop event is
// not read here, so it ends later waits too.
SerialResult SerialPort::WaitFor(short events, int timeoutMs, bool wantSignal) {
    pollfd p[3] = {{stopFd_, POLLIN, 0}, {signalFd_, POLLIN, 0}, {fd_, events, 0}};
    // poll skips negative descriptors. An unwanted signal thus stays pending, and a port without
    // events waits on the device alone.
    if (!wantSignal) p[1].fd = -1;
    for (;;) {
        const int r = ::poll(p, 3, timeoutMs < 0 ? -1 : timeoutMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            FailOn("poll ");
            return SerialResult::Error;
        }
        if (r == 0) return SerialResult::Timeout;
        if (p[0].revents & POLLIN) return SerialResult::Stopped;
        if (p[1].revents & POLLIN) {
            uint64_t v;
            // Reading sets the counter to 0, so several Wake calls before it give one Signal.
            if (::read(signalFd_, &v, sizeof v) < 0) {}
            return SerialResult::Signal;
        }
        // A hung-up line stays readable; only bytes still waiting make it input.
        if (p[2].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // With 3 bytes unread after a hang-up, a wait for input returns Ok; once they are
            // read, waiting is 0 and it returns HangUp. A wait for output reports the hang-up at
            // once.
            int waiting = 0;
            if ((events & POLLIN) && !(p[2].revents & POLLNVAL) &&
                ::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0)
                return SerialResult::Ok;
            return HungUp();
        }
        if (p[2].revents & events) return SerialResult::Ok;
    }
}

// A short write advances `done` and the loop tries again. `written` is set on every way out, so
// after a time-out or error the caller knows how far it got.
SerialResult SerialPort::Write(const void* data, size_t length, size_t* written, int timeoutMs) {
    size_t done = 0;
    const auto start = Clock::now();
    SerialResult result = SerialResult::Ok;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (done < length) {
        if (fd_ < 0) {
            errno = EBADF;
            Fail("write");
            result = SerialResult::Error;
            break;
        }
        const ssize_t n = ::write(fd_, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            const int error = errno;
            FailOn("write ");
            result = error == EIO ? SerialResult::HangUp : SerialResult::Error;
            break;
        }
        // The limit covers the whole call: with timeoutMs 100 and 60 ms gone, this wait gets 40.
        // Even a limit of 0 allows a first write.
        const int left = timeoutMs < 0 ? -1 : timeoutMs - ElapsedMs(start);
        if (timeoutMs >= 0 && left <= 0) {
            result = SerialResult::Timeout;
            break;
        }
        result = WaitFor(POLLOUT, left, false);
        if (result != SerialResult::Ok) break;
    }
    if (written) *written = done;
    return result;
}

// Each pass takes what is there, then works out how long it may still wait. Stop is noticed in
// that wait, not while bytes keep coming.
SerialResult SerialPort::Read(void* buffer, size_t length, size_t* got, int totalMs, int gapMs) {
    size_t done = 0;
    const auto start = Clock::now();
    auto last = start;
    bool lookedLast = false;
    SerialResult result = SerialResult::Ok;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (done < length) {
        if (fd_ < 0) {
            errno = EBADF;
            Fail("read");
            result = SerialResult::Error;
            break;
        }
        const ssize_t n = ::read(fd_, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            last = Clock::now();
            continue;
        }
        // A raw terminal answers "no data" with 0 or EAGAIN; the wait below sees a hang-up.
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            const int error = errno;
            FailOn("read ");
            result = error == EIO ? SerialResult::HangUp : SerialResult::Error;
            break;
        }
        bool limited = totalMs >= 0;
        int wait = limited ? totalMs - ElapsedMs(start) : 0;
        // The gap counts from the latest byte, so before the first one totalMs alone applies. With
        // totalMs 5000, gapMs 50 and 3 bytes in after 10 ms, the wait is min(4990, 50) = 50 ms; if
        // it passes quietly, the result is Timeout with 3 bytes.
        if (gapMs > 0 && done > 0) {
            const int gapLeft = gapMs - ElapsedMs(last);
            wait = limited ? std::min(wait, gapLeft) : gapLeft;
            limited = true;
        }
        if (limited && wait <= 0) {
            // The time may have run out in the read itself: one last look, so that a far end
            // that has gone is a hang-up still, not a time-out, and bytes waiting are taken.
            if (lookedLast) {
                result = SerialResult::Timeout;
                break;
            }
            // Never reset, so the extra look happens once: bytes it finds are read, but the next
            // pass that is out of time ends the call.
            lookedLast = true;
            result = WaitFor(POLLIN, 0, false);
            if (result == SerialResult::Ok) continue;
            break;
        }
        result = WaitFor(POLLIN, limited ? wait : -1, false);
        if (result != SerialResult::Ok) break;
    }
    if (got) *got = done;
    return result;
}

SerialResult SerialPort::WaitInput(int timeoutMs, bool wantSignal) {
    // Without this test poll would skip the negative fd_, and a negative timeoutMs could wait for
    // ever.
    if (fd_ < 0) {
        errno = EBADF;
        Fail("wait");
        return SerialResult::Error;
    }
    return WaitFor(POLLIN, timeoutMs, wantSignal);
}

// A closed port gives -1 without touching the error record; a failed request is recorded.
int SerialPort::BytesWaiting() {
    int n = 0;
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0) {
        if (fd_ >= 0) FailOn("FIONREAD ");
        return -1;
    }
    return n;
}

int SerialPort::OutputPending() {
    int n = 0;
    if (fd_ < 0 || ::ioctl(fd_, TIOCOUTQ, &n) != 0) return -1;
    return n;
}

void SerialPort::Purge(bool input, bool output) {
    if (fd_ < 0) return;
    if (input && output)
        ::tcflush(fd_, TCIOFLUSH);
    else if (input)
        ::tcflush(fd_, TCIFLUSH);
    else if (output)
        ::tcflush(fd_, TCOFLUSH);
}

// Raises the event's counter, which stays above 0 until ClearStop, so a Stop made before a wait
// begins is not lost.
void SerialPort::Stop() {
    const uint64_t one = 1;
    if (stopFd_ >= 0 && ::write(stopFd_, &one, sizeof one) < 0) {}
}

// One read clears any number of Stops; with none pending it fails at once and changes nothing.
void SerialPort::ClearStop() {
    uint64_t v;
    if (stopFd_ >= 0 && ::read(stopFd_, &v, sizeof v) < 0) {}
}

// Kept until a WaitInput that wants it: a Wake with nobody waiting ends the next such wait. Read
// and Write leave it pending.
void SerialPort::Wake() {
    const uint64_t one = 1;
    if (signalFd_ >= 0 && ::write(signalFd_, &one, sizeof one) < 0) {}
}

}  // namespace plat
