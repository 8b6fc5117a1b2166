#include "Brisal/src/COMPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

Settings* COMPort::settings = nullptr;
XillyBus* COMPort::xillyBus = nullptr;
int COMPort::fp = -1;
char COMPort::dev[64] = {};
int COMPort::flags = 0;
std::shared_mutex COMPort::fpLock;

namespace {
// A hang-up is followed by this pause before the reopen, so a port that keeps hanging up
// cannot make the thread spin.
constexpr int kReopenPauseMs = 1000;
}  // namespace

COMPort::COMPort() = default;

COMPort::~COMPort() {
    EndThread();
    CloseDevice();
    std::printf("COMPort.dtor().[%s]\n", name);
}

void COMPort::EndThread() {
    if (ended.exchange(true)) return;
    bIsAlive = false;
    _thread.Join();
}

bool COMPort::InitDevice(Settings* s, XillyBus* x, const char* d, int f) {
    std::printf("COMPort.InitDevice. ");
    settings = s;
    xillyBus = x;
    std::snprintf(dev, sizeof dev, "%s", d);
    flags = f;
    return OpenCOMPort();
}

bool COMPort::OpenCOMPort() {
    std::unique_lock<std::shared_mutex> lock(fpLock);
    if (fp >= 0) close(fp);
    fp = open(dev, flags);
    if (fp < 1) {
        std::printf("FALIED: Can't open COM Port, fp:%d\n", fp);
        std::perror("COM Port");
        fp = -1;
        return false;
    }
    std::printf("Opened COM port OK for read-write.");
    SetCOMPortAttribs();
    std::printf(" Set Attributes.\n");
    return true;
}

void COMPort::CloseDevice() {
    std::unique_lock<std::shared_mutex> lock(fpLock);
    if (fp >= 0) close(fp);
    fp = -1;
}

int COMPort::SetCOMPortAttribs() {
    tcflush(fp, TCIOFLUSH);
    termios tty{};
    const int got = tcgetattr(fp, &tty);
    if (got != 0) {
        std::printf("error %d from tcgetattr\n", got);
        std::perror("setAttribs(tcgetattr)");
    }
    tty.c_iflag &=
            ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXANY | IXOFF);
    tty.c_oflag = 0;
    tty.c_cflag &= ~(CRTSCTS | PARENB | PARODD | CSTOPB);
    tty.c_cflag |= CLOCAL;
    tty.c_lflag = 0;
    tty.c_cc[VMIN] = 1;
    tty.c_cc[VTIME] = 0;
    const int set = tcsetattr(fp, TCSANOW, &tty);
    if (set != 0) {
        std::printf("error %d from tcsetattr\n", set);
        std::perror("setAttribs(tcsetattr)");
    }
    return 1;
}

void COMPort::Init(const char* n, ECOMPortType type) {
    std::snprintf(name, sizeof name, "%s", n);
    std::printf("COMPort.. [%s]\n", name);
    comPortType = type;
    bCanRead = type == ECOMPortType_Read;
    bCanWrite = type == ECOMPortType_Write;
}

int COMPort::Read(void* buffer, unsigned long size) {
    std::lock_guard<std::mutex> lock(mutexRead);
    int fd;
    {
        std::shared_lock<std::shared_mutex> shared(fpLock);
        fd = fp;
    }
    return static_cast<int>(read(fd, buffer, size));
}

int COMPort::Write(const void* buffer, unsigned long size) {
    std::lock_guard<std::mutex> lock(mutexWrite);
    // The descriptor cannot be replaced while a record is being written.
    std::shared_lock<std::shared_mutex> shared(fpLock);
    const char* bytes = static_cast<const char*>(buffer);
    unsigned long done = 0;
    while (done < size) {
        const ssize_t n = write(fp, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<unsigned long>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return done ? static_cast<int>(done) : static_cast<int>(n);
        if (!bIsAlive) break;
        pollfd p{fp, POLLOUT, 0};
        poll(&p, 1, 1000);
    }
    return static_cast<int>(done);
}

int COMPort::BytesInBuffer() {
    std::shared_lock<std::shared_mutex> shared(fpLock);
    int queued = 0;
    if (ioctl(fp, TIOCOUTQ, &queued) < 0) return 0;
    return queued;
}

bool COMPort::ReopenAfterHangUp() {
    for (int waited = 0; waited < kReopenPauseMs && bIsAlive; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return bIsAlive && OpenCOMPort();
}

void COMPort::StartThread() {
    if (_thread.Exists()) return;
    bIsAlive = true;
    _thread.Start(_threadStartProc, this);
}

PVOID COMPort::_threadStartProc(PVOID self) {
    static_cast<COMPort*>(self)->Execute();
    return nullptr;
}

void COMPort::Execute() {
    while (bIsAlive) {
        if (bCanRead) ReadFromClient();
        if (bCanWrite) WriteToClient();
    }
}

void COMPort::error(const char* msg) { std::perror(msg); }
