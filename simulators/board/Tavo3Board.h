#pragma once
// A simulated third-generation acquisition and I/O board behind the driver frame's board
// interface: registers and identification text, line counter and interrupts, line DMA into
// the host's common buffers with encoder counts in each header, belt positions, inputs,
// output words with an output-edge log, and LIF detector boards that answer the LIF test
// and take gain programming. Lines come when stepped, or free-running at the line period
// of the programmed load generator.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wdm/BoardHardware.h"
#include "simulators/board/LifPorts.h"
#include "simulators/board/LineClock.h"
#include "simulators/board/ZjwShutterController.h"

namespace sim {

struct Tavo3BoardSettings {
    int boardsPerPort[16] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 0, 0, 0, 0};
    double encoderCountsPerLine = 1.0;  // belt travel per line, in positions
    uint32_t boardStatus = LifPorts::kDefaultStatus;
    std::string identification = "TAVO3 SIM REV 1.5.0 (simulated acquisition board)\r\n";
    bool logOutputs = true;  // keep the output-edge log (benchmarks turn it off)
    // Line values: each pixel reads its dark level (dark + a per-pixel spread) with the
    // X-rays off and dark + its bright swing times the transmission with them on (output
    // register A, sub-register 0, bit 0 or 6). Pixels in [coveredFirst, coveredLast] are
    // covered and read dark always.
    int dark = 1000;
    int swing = 40000;
    int coveredFirst = 0;
    int coveredLast = -1;
    // A stepped calibration shutter in front of the lit pixels, jogged from its home when the
    // X-rays go on at `shutterRate` positions per millisecond (as the demo shutter is): the
    // transmission of the first step whose end lies beyond the position. None: no shutter.
    double shutterRate = 0;
    // Input register A's X-ray-on bit (20) follows the X-ray output, as a generator that
    // switches. Board arguments have it on, as a machine's board with its generator answers
    // ("xrayon=0": a generator that never reports its X-rays).
    bool xrayFeedback = false;
    // Input register A's belt-running bit (12) set, as a conveyor that runs ("belt=1").
    bool beltRunning = false;
    // Products on the belt: `productLines` lines of transmission `productTransmission` at the
    // start of every `productEvery` lines ("products=EVERY/LINES/T"). None: an empty belt.
    int productEvery = 0;
    int productLines = 0;
    double productTransmission = 1.0;
    std::vector<std::pair<double, double>> shutterSteps;  // {end position, transmission}
};

class Tavo3Board : public wdm::BoardHardware {
public:
    static constexpr uint64_t kRegisterBase = 0xF0000000;
    static constexpr uint32_t kRegisterLength = 0x2000;
    static constexpr uint64_t kBridgeBase = 0xF0010000;
    static constexpr uint64_t kWindowBase = 0xF0100000;
    static constexpr uint32_t kWindowLength = 0x10000;
    static constexpr uint32_t kVector = 11;
    static constexpr int kPorts = 16;
    static constexpr int kMaxBoardsPerPort = LifPorts::kMaxBoardsPerPort;
    static constexpr int kValuesPerBoard = 64;

    using Settings = Tavo3BoardSettings;

    // One write to an output register, with the line count and time it happened at.
    struct OutputWrite {
        uint64_t line;
        uint32_t offset;
        uint32_t value;
        int64_t timeNs;
    };

    explicit Tavo3Board(const Settings& settings = Settings());
    ~Tavo3Board() override;

    // Parses "boards=5,ports=12,counts=1.5,free=1" (every key optional); the driver's plug-in
    // also takes "zjw=1" for the shutter control board. "shutter=RATE:END/T;END/T;..." puts
    // a stepped calibration shutter before the pixels; the X-rays are reported on as they are
    // switched unless "xrayon=0"; "belt=1" the conveyor running; "products=EVERY/LINES/T"
    // products passing.
    static Settings ParseArguments(const char* arguments);

    // wdm::BoardHardware
    void Attach(wdm::BusHost* host) override;
    bool ReadConfig(uint32_t offset, void* buffer, uint32_t length) override;
    wdm::ResourceList Resources() override;
    uint32_t Read32(uint64_t busAddress) override;
    void Write32(uint64_t busAddress, uint32_t value) override;

    // Transfers `lines` lines and then asserts the interrupt once (when line interrupts
    // are enabled). Returns the lines transferred.
    int Step(int lines = 1);
    // Asserts the interrupt without a new line (second source when `secondSource`).
    bool RaiseInterrupt(bool secondSource);
    // Lines at the load generator's period on a thread of their own.
    void StartFreeRunning();
    void StopFreeRunning();
    // Free-running lines at this period in place of the load generator's (0: the load
    // generator's again), `linesPerStep` at a time with one interrupt: a fast line source for
    // long measurements that wakes its thread less often.
    void SetFreeRunningPeriodNs(double period, int linesPerStep = 1);
    // The board goes away: the host removes the device; reads answer all ones.
    void Unplug();

    void SetInput(uint32_t offset, uint32_t value);  // 0x1040..0x1050
    // Ports X38/X39: what input register A answers while the last word written to output
    // register A selected register 6 (bits 28-31).
    void SetExtensionPorts(uint32_t word);
    // The shutter controller's status registers: with any set, its input register (0x1050)
    // answers the register that the last word written to its output register (0x1090)
    // selected (bits 28-31), with that select in bits 28-31; else what SetInput gave.
    void SetShutterStatus(int reg, uint32_t word);
    void SetBeltPosition(uint32_t position);  // encoder and shutter controller
    // Puts the ZJW shutter control board behind shutter registers A and B (in place of the
    // status words above), or takes it away; the belt is the board's. The function runs on
    // the controller under the board's lock.
    void EnableShutterController(bool on);
    void WithShutterController(const std::function<void(ZjwShutterController&)>& use);
    // The I/O board's hardware-monitor chip: a write of sub-register 4 sets a chip register
    // (address bits 8-15, value bits 0-7); while the last word written to output register A
    // selected sub-register 5, input register A answers a type-5 word with the value of the
    // chip register it named. Registers the test set answer what it set.
    void SetMonitorRegister(int address, uint8_t value);
    uint8_t MonitorRegister(int address) const;
    void SetEncoderCountsPerLine(double counts);
    void SetBoardsOnPort(int port, int boards);
    void SetLineCounter(uint16_t value);
    // Words the next reads of an input register (0x1040..0x1054) answer, one per read,
    // before it answers its register again.
    void QueueInputWords(uint32_t offset, const std::vector<uint32_t>& words);
    // Added to every line value (a drifting dark level), and the belt's transmission for
    // pixels not covered (1: empty belt).
    // The secondary-check photo eye of rejecter 0..7 sees a product at the current belt
    // position: input register B latches bit 8 + rejecter (as the board reports a signal no
    // box-detect window expected) until the driver's clear command for it (reject word bits
    // 16-20 = rejecter + 17).
    void SecondaryCheckEye(int rejecter);
    void SetDrift(int drift);
    void SetCovered(int first, int last);
    void SetTransmission(double transmission);
    bool XRaysOn() const;
    double Transmission() const;  // of the lit pixels, as the last line had it

    // What the board saw.
    std::vector<OutputWrite> OutputLog() const;
    void ClearOutputLog();
    std::vector<uint32_t> LifCommandLog() const;  // every write of the LIF command register
    void ClearLifCommandLog();
    // Gain bits a port's boards received, one byte per value in shift order (bit p: pass p).
    std::vector<uint8_t> GainBits(int port) const;
    bool GainProtected(int port) const;
    uint32_t Register(uint32_t offset) const;  // raw register value
    uint64_t LinesTransferred() const;
    // Line period of the programmed load generator and LIF clock, in nanoseconds.
    double LinePeriodNs() const;

private:
    void TransferLine();
    void FollowShutter();
    void FollowProducts();
    uint32_t EncoderCount() const;

    Settings settings_;
    mutable std::mutex lock_;
    wdm::BusHost* host_ = nullptr;
    uint32_t regs_[kRegisterLength / 4];
    uint8_t window_[kWindowLength];
    LifPorts lif_;
    uint64_t lines_ = 0;    // lines transferred since power-on
    uint16_t counter_ = 0;  // line counter register
    bool dmaOn_ = false;
    int syncLines_ = 0;     // lines after enabling DMA that carry no data
    uint64_t dmaLine_ = 0;  // buffer index of the next line with data
    double belt_ = 0;       // belt position in counts
    std::vector<OutputWrite> outputs_;
    bool unplugged_ = false;
    std::vector<uint16_t> pixels_;  // the line's values, until something changes them
    bool lineStale_ = true;
    std::vector<uint32_t> queued_[6];
    uint32_t lastSelect_ = 0;  // of the last word written to output register A
    uint32_t extensionPorts_ = 0;
    uint32_t secondaryLatched_ = 0;  // input register B bits 8-15
    uint8_t monitor_[256] = {};
    uint32_t monitorAddress_ = 0;  // of the last read request (sub-register 5)
    bool testPattern_ = false;     // sub-register 1 bit 1: the IOB ports answer 0x55.../0xAA...
    uint32_t patternReads_ = 0;
    std::map<uint32_t, uint32_t> shutterStatus_;
    uint32_t shutterSelect_ = 0;  // of the last word written to the shutter controller
    std::unique_ptr<ZjwShutterController> zjw_;
    size_t queuedNext_[6] = {};
    bool xrays_ = false;
    int64_t xraysOnNs_ = 0;  // when the X-rays last went on
    PixelModel pixelModel_;
    std::atomic<double> freeRunningPeriod_{0.0};
    std::atomic<int> freeRunningBurst_{1};
    LineClock clock_;
};

}  // namespace sim
