#pragma once
// A simulated second-generation acquisition and I/O board behind the driver frame's board
// interface: the PCI bridge's operation registers as I/O ports (mailboxes, FIFO, mailbox
// flags, interrupt control with its enables and pending bits, master control with the serial
// nvRAM in its upper half), the FPGA's two memory windows, the FPGA's boot logic (handshake,
// configuration bits on the rising clock, our own bitstream, a bit log), line DMA into the
// 16 host buffers at the programmed addresses, and the line counter in incoming mailbox 1
// with its interrupt, and LIF detector boards when the settings put some on the ports. Lines
// come when stepped, or free-running at the load generator's period.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wdm/BoardHardware.h"
#include "simulators/board/LifPorts.h"
#include "simulators/board/LineClock.h"

namespace sim {

struct KXAcqBoardSettings {
    uint8_t rid = 3;       // PCI revision ID
    uint8_t version = 2;   // FPGA version register
    uint8_t revision = 7;  // FPGA revision
    bool zbt = false;
    uint8_t nvramSizeByte = 4;  // nvRAM byte 2: the size in units of 512 bytes
    int nvramBusyReads = 2;     // reads of port 0x3E that answer busy after each command
    bool bootAnswers = true;    // the unconfigured FPGA's boot logic answers the handshake
    bool configured = false;    // the FPGA starts configured (the board's own tests)
    uint32_t fifoFree = 0x40404040;
    double encoderCountsPerLine = 1.0;
    bool logOutputs = true;
    PixelModel pixels;
    // Detector boards on the LIF ports. With none on any port the lines carry the pixels
    // alone, whatever the LIF registers hold.
    int boardsPerPort[16] = {};
    uint32_t boardStatus = LifPorts::kDefaultStatus;
};

class KXAcqBoard : public wdm::BoardHardware {
public:
    static constexpr uint64_t kPortBase = 0xE000;
    static constexpr uint64_t kWindow1Base = 0xF2000000;
    static constexpr uint64_t kWindow2Base = 0xF4000000;
    static constexpr uint32_t kVector = 10;

    using Settings = KXAcqBoardSettings;

    struct OutputWrite {
        uint64_t line;
        uint32_t offset;
        uint32_t value;
        int64_t timeNs;
    };

    explicit KXAcqBoard(const Settings& settings = Settings());
    ~KXAcqBoard() override;

    // Parses "boards=5,ports=12,counts=1.5,free=1" (every key optional).
    static Settings ParseArguments(const char* arguments);

    // An FPGA image in our own format: `leading` bytes of padding, the stream start FF AA 99
    // 55 66, the payload length (32 bits, big-endian), `payload` bytes and their 16-bit sum
    // (big-endian). The boot logic is configured once it has taken a whole, correct stream.
    static std::vector<uint8_t> MakeFpgaImage(size_t payload, size_t leading = 0);
    // The image as the library's image file holds it: hexadecimal digit pairs.
    static std::string HexText(const std::vector<uint8_t>& image);

    // wdm::BoardHardware
    void Attach(wdm::BusHost* host) override;
    bool ReadConfig(uint32_t offset, void* buffer, uint32_t length) override;
    wdm::ResourceList Resources() override;
    uint32_t Read32(uint64_t busAddress) override;
    void Write32(uint64_t busAddress, uint32_t value) override;
    uint16_t Read16(uint64_t busAddress) override;
    void Write16(uint64_t busAddress, uint16_t value) override;

    // Transfers `lines` lines (with DMA enabled) and reports the line counter once in
    // incoming mailbox 1. The first report after DMA was enabled comes before any line.
    int Step(int lines = 1);
    // The add-on writes a message into the high half of incoming mailbox 1.
    bool PostMessage(uint16_t message);
    // The add-on reads the outgoing mailboxes (their interrupt, when enabled).
    bool AddOnReadsOutgoing();
    void StartFreeRunning();
    void StopFreeRunning();
    void Unplug();

    void SetInput(uint32_t offset, uint32_t value);  // window-1 0x080..0x090
    void SetBeltPosition(uint32_t position);
    void SetEncoderCountsPerLine(double counts);
    void SetLineCounter(uint16_t value);
    void SetNvramStuck(bool stuck);  // port 0x3E stays busy
    void SetBootAnswers(bool answers);
    void SetXRayTransmission(double transmission);
    void SetBoardsOnPort(int port, int boards);

    // What the board saw.
    bool FpgaConfigured() const;
    std::vector<uint8_t> BitLog() const;  // the data bit at every rising clock since the reset
    uint8_t Nvram(uint32_t address) const;
    int NvramWrites() const;
    uint32_t Register(uint32_t offset) const;  // window-1 register as last written
    uint32_t Port(uint32_t offset) const;      // bridge register
    std::vector<OutputWrite> OutputLog() const;
    void ClearOutputLog();
    std::vector<std::pair<uint32_t, uint32_t>> FifoWrites() const;  // window 2
    std::vector<uint32_t> LifCommandLog() const;  // every write of the LIF command register
    void ClearLifCommandLog();
    // Gain bits a port's boards received, one byte per value in shift order (bit p: pass p).
    std::vector<uint8_t> GainBits(int port) const;
    bool GainProtected(int port) const;
    uint64_t LinesTransferred() const;
    double LinePeriodNs() const;
    bool XRaysOn() const;

private:
    void AddOnReset();
    void ConfigWord(uint32_t word);
    void TakeBit(int bit);
    void TransferLine();
    bool Report(uint32_t mailboxValue);  // under lock_; true when the interrupt is asserted
    uint32_t ReadWindow1(uint32_t offset) const;
    void WriteWindow1(uint32_t offset, uint32_t value);
    uint32_t Mbef() const;

    Settings settings_;
    mutable std::mutex lock_;
    wdm::BusHost* host_ = nullptr;
    bool unplugged_ = false;

    // Bridge.
    uint32_t outgoing_[4] = {};
    uint32_t incoming_[4] = {};
    uint32_t busMaster_[4] = {};
    uint32_t fifo_ = 0;
    uint32_t mbefFlags_ = 0;
    uint32_t intcsr_ = 0;
    uint32_t mcsr_ = 0;
    std::vector<uint8_t> nvram_;
    uint16_t nvAddress_ = 0;
    uint8_t nvData_ = 0;
    int nvBusy_ = 0;
    bool nvStuck_ = false;
    int nvWrites_ = 0;

    // Boot logic.
    bool configured_ = false;
    uint32_t word_ = 0;  // last configuration word seen
    std::vector<uint8_t> bitLog_;
    uint64_t shift_ = 0;
    int stage_ = 0;  // 0 hunting the stream start, 1 length, 2 payload, 3 sum
    uint32_t need_ = 0;
    uint32_t got_ = 0;
    uint32_t length_ = 0;
    uint16_t sum_ = 0;
    uint32_t sumRead_ = 0;
    int bits_ = 0;
    uint8_t byte_ = 0;

    // FPGA.
    uint32_t regs_[0x400 / 4] = {};
    uint32_t inputs_[5] = {};
    std::vector<std::pair<uint32_t, uint32_t>> fifoWrites_;
    bool dmaOn_ = false;
    bool syncReport_ = false;
    uint64_t dmaLine_ = 0;
    uint16_t counter_ = 0;
    uint64_t lines_ = 0;
    double belt_ = 0;
    bool xrays_ = false;
    std::vector<OutputWrite> outputs_;
    std::vector<uint16_t> pixels_;
    LifPorts lif_;
    bool lifBoards_ = false;
    LineClock clock_;
};

}  // namespace sim
