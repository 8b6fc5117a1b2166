#pragma once
// The detector board's simulated front end: the PCA9539, PCA9536 and TMP112 of its I2C bus
// behind a Unix-domain socket (a record binds an address, then one record per transfer),
// front-end registers 0 to 6 latched on the strobe, and the FPGA's word stream into a FIFO
// at the line period that registers 0 and 1 hold.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

struct I2CTransfer {
    int address;
    bool write;
    std::vector<uint8_t> bytes;
};

class FrontEnd {
public:
    static constexpr int kPCA9539 = 0x74, kPCA9536 = 0x41, kTMP112 = 0x48;

    // The socket "i2c-0" and the FIFO "xillybus_read_32" go into `folder`.
    explicit FrontEnd(std::string folder);
    ~FrontEnd();
    bool Start();
    void Stop();
    std::string I2CPattern() const { return folder_ + "/i2c-%d"; }
    std::string StreamPath() const { return folder_ + "/xillybus_read_32"; }

    // I2C side.
    void SetAbsent(int address, bool absent);
    void SetTemperatureBytes(uint8_t high, uint8_t low);
    std::vector<I2CTransfer> Transfers() const;
    void ClearTransfers();
    int Register(int address) const;
    // Every latched register write, oldest first: (front-end address, value).
    std::vector<std::pair<int, int>> Latched() const;
    void OnLatch(std::function<void(int, int)> callback) { onLatch_ = std::move(callback); }

    // Stream side. Lines carry Value(line, position) at each position in module order.
    void SetGeometry(int modules, int diodes, bool bus16);
    void StartLines();  // paced by registers 0 and 1 (1250 us until they are written)
    void StopLines();
    uint32_t LinesWritten() const { return lines_; }
    // Writes words straight into the FIFO (blocks while the FIFO is full).
    bool WriteWords(const std::vector<uint32_t>& words);
    static uint16_t Value(uint32_t line, int position) {
        return static_cast<uint16_t>((line * 3 + position) & 0x3FFF);
    }
    // The words of one line: `zeros` zero words, the EOL word, the diode words (the last
    // `shortBy` of them left out).
    static std::vector<uint32_t> LineWords(uint32_t number, int pec, int modules, int diodes,
                                           bool bus16, int zeros = 1, int shortBy = 0);

    // Faults of the generated stream.
    void TwoZerosNext() { twoZeros_ = true; }
    void ShortLineNext() { shortLine_ = true; }
    void Stall(bool stalled) { stalled_ = stalled; }
    void WriterGone();  // closes the write end: the reader sees the end of the stream
    bool WriterBack();

private:
    void ServeI2C();
    void ServeConnection(int fd);
    void Handle(int& bound, const uint8_t* in, size_t size, std::vector<uint8_t>& out);
    void Generate();
    bool OpenWriter();

    std::string folder_;
    mutable std::mutex mutex_;
    std::atomic<bool> running_{false}, stopping_{false};
    int listener_ = -1;
    std::thread i2cThread_;
    std::vector<std::thread> connections_;
    std::vector<bool> absent_ = std::vector<bool>(128, false);
    uint8_t pca9539_[8] = {};
    uint8_t pca9536_[4] = {};
    uint8_t temperature_[2] = {0x19, 0x40};
    int latchedAddress_ = 0;
    int registers_[7] = {};
    std::vector<I2CTransfer> transfers_;
    std::vector<std::pair<int, int>> latched_;
    std::function<void(int, int)> onLatch_;

    std::mutex writeMutex_;
    int writer_ = -1;
    int modules_ = 4, diodes_ = 8;
    bool bus16_ = true;
    std::atomic<bool> generating_{false};
    std::thread generator_;
    std::atomic<uint32_t> lines_{0};
    std::atomic<bool> twoZeros_{false}, shortLine_{false}, stalled_{false};
};

}  // namespace sim
