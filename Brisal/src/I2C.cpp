#include "Brisal/src/I2C.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Brisal/src/BoardPaths.h"

namespace {
constexpr unsigned long kI2cSlaveForce =
        0x0706;  // binds even where a kernel driver has the address
constexpr int kPCA9539 = 0x74, kPCA9536 = 0x41, kTMP112 = 0x48;
}  // namespace

I2C::~I2C() {
    if (file != 0) close(file);
}

bool I2C::Init(int bus, int address) {
    i2cBus = bus;
    i2cAddress = address;
    char path[64];
    std::snprintf(path, sizeof path, "%s", boardPaths().I2CDevice(bus).c_str());
    struct stat st {};
    socket_ = stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
    int fd;
    if (socket_) {
        fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
            close(fd);
            fd = -1;
        }
    } else {
        fd = open(path, O_RDWR | O_CLOEXEC);
    }
    if (fd < 0) {
        std::printf("I2C:Cannot open device[%s]: errno:[%d]\n", path, errno);
        return false;
    }
    bool bound;
    if (socket_) {
        const unsigned char request[2] = {'B', static_cast<unsigned char>(address)};
        unsigned char reply = EIO;
        bound = send(fd, request, 2, MSG_NOSIGNAL) == 2 && recv(fd, &reply, 1, 0) == 1 &&
                reply == 0;
        if (!bound) errno = reply;
    } else {
        bound = ioctl(fd, kI2cSlaveForce, address) >= 0;
    }
    if (!bound) {
        std::printf("I2C:Cannot access device[%s] at address[0x%04x] errno:[%d]\n", path, address,
                    errno);
        close(fd);
        return false;
    }
    file = fd;
    return true;
}

void I2C::PrintErrno(const char* what) {
    std::printf("%s:bus[0x%02X];addr[0x%02X];errno:[%d]\n", what, i2cBus, i2cAddress, errno);
    std::perror("perror: ");
}

bool I2C::Send(int count, const char* what) {
    if (file == 0) return false;
    ssize_t moved;
    if (socket_) {
        unsigned char request[4] = {'W', dataWrite[0], dataWrite[1], dataWrite[2]};
        unsigned char reply[2] = {0, EIO};
        moved = -1;
        if (send(file, request, 1 + count, MSG_NOSIGNAL) == 1 + count &&
            recv(file, reply, 2, 0) == 2) {
            moved = reply[0];
            errno = reply[1];
        }
    } else {
        moved = write(file, dataWrite, count);
    }
    if (moved != count) {
        PrintErrno(what);
        return false;
    }
    return true;
}

bool I2C::Receive(unsigned char* data, unsigned char size) {
    if (file == 0) return false;
    ssize_t moved;
    if (socket_) {
        const unsigned char request[2] = {'R', size};
        unsigned char reply[2 + 255];
        moved = -1;
        if (send(file, request, 2, MSG_NOSIGNAL) == 2) {
            const ssize_t got = recv(file, reply, sizeof reply, 0);
            if (got >= 2) {
                moved = reply[0];
                errno = reply[1];
                if (moved > got - 2) moved = got - 2;
                // A reply of more than was asked fills the buffer only and fails below.
                std::memcpy(data, reply + 2, static_cast<size_t>(std::min<ssize_t>(moved, size)));
            }
        }
    } else {
        moved = read(file, data, size);
    }
    if (moved != size) {
        PrintErrno("ReadBytes");
        return false;
    }
    return true;
}

bool I2C::Write(unsigned char command) {
    dataWrite[0] = command;
    return Send(1, "WriteByte");
}

bool I2C::Write(unsigned char command, unsigned char byte0) {
    dataWrite[0] = command;
    dataWrite[1] = byte0;
    return Send(2, "WriteWord");
}

bool I2C::Write(unsigned char command, unsigned char byte0, unsigned char byte1) {
    dataWrite[0] = command;
    dataWrite[1] = byte0;
    dataWrite[2] = byte1;
    return Send(3, "Write3Bytes");
}

bool I2C::ReadBytes(unsigned char command, unsigned char* data, unsigned char size) {
    if (file == 0) return false;
    Write(command);  // a failure is reported; the read still follows
    return Receive(data, size);
}

bool I2C::ReadRawBytes(unsigned char* data, unsigned char size) { return Receive(data, size); }

bool I2CConfig::Init() {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool a = i2c_pca9539_Control.Init(0, kPCA9539);
    const bool b = i2c_pca9536_Data.Init(0, kPCA9536);
    const bool c = i2c_tmp112_Temperature.Init(0, kTMP112);
    const bool all = a && b && c;
    std::printf("Using device: i2c-%d: %s.\n", 0, all ? "OK" : "FAILED");
    if (!i2c_pca9536_Data.Write(3, 0)) std::printf("\nFAILED: i2c Config: %s\n", "PCA9536");
    if (!i2c_pca9536_Data.Write(1, 0))
        std::printf("\nFAILED: i2c Config: %s\n", "PCA9536 set E_LOW");
    if (!i2c_pca9539_Control.Write(6, 0, 0)) std::printf("\nFAILED: i2c Config: %s\n", "PCA9539");
    if (!i2c_pca9539_Control.Write(2, 0, 0))
        std::printf("\nFAILED: i2c Config: %s\n", "PCA9539 set outputs low.");
    std::printf("i2c-%d COMPLETE.\n", 0);
    return all;
}

void I2CConfig::Strobe() {
    if (!i2c_pca9536_Data.IsOpen()) return;
    i2c_pca9536_Data.Write(1, 1);
    i2c_pca9536_Data.Write(1, 0);
}

void I2CConfig::WriteLocked(unsigned char address, unsigned char data) {
    if (i2c_pca9539_Control.IsOpen()) i2c_pca9539_Control.Write(2, address, 0x02);
    Strobe();
    if (i2c_pca9539_Control.IsOpen()) i2c_pca9539_Control.Write(2, data, 0x00);
    Strobe();
}

void I2CConfig::Write(unsigned char address, unsigned char data) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLocked(address, data);
}

unsigned I2CConfig::LinePeriod(int rate) {
    const float seconds = 1.0f / static_cast<float>(rate);
    return static_cast<unsigned>(seconds * 1000000.0f) - 12u;
}

unsigned char I2CConfig::ModeByte(int m) {
    const bool gain = m & 0x4000, alt = m & 0x1000, internal = m & 0x0002;
    unsigned char low = alt ? 2 : internal ? 0 : 3;
    if (gain) low = alt ? 6 : internal ? 4 : 7;
    return static_cast<unsigned char>(low | ((m & 0x0800) ? 0x10 : 0));
}

void I2CConfig::SetScanRate(int rate) {
    // A rate of 0 or less has no line period; leave the front end as it is.
    if (rate <= 0) return;
    const unsigned p = LinePeriod(rate);
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLocked(0, static_cast<unsigned char>(p));
    WriteLocked(1, static_cast<unsigned char>(p >> 8));
}

void I2CConfig::SetExposureTime(int t) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLocked(2, static_cast<unsigned char>(t));
    WriteLocked(3, static_cast<unsigned char>(t >> 8));
}

void I2CConfig::SetOperatingMode(int m) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLocked(4, ModeByte(m));
}

void I2CConfig::SetDiodeCount(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLocked(5, static_cast<unsigned char>(n));
    WriteLocked(6, static_cast<unsigned char>(n >> 8));
}

float I2CConfig::GetTemperature() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!i2c_tmp112_Temperature.IsOpen()) return 0.0f;
    unsigned char raw[2];
    if (!i2c_tmp112_Temperature.ReadRawBytes(raw, 2)) return 0.0f;
    return static_cast<float>(static_cast<int16_t>((raw[0] << 8) | raw[1])) / 256.0f;
}
