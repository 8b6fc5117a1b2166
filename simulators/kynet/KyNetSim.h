#pragma once
// A bracket-command line detector on the network and on a serial line, for tests: the USB
// detector's command table on TCP and UDP of one loopback address and port (127.0.0.x, never
// .1, so that the host's UDP socket, bound to 127.0.0.1 and the same port number, stands
// beside it) and on a
// pseudo-terminal; or, as register variant, 16-bit register frames on TCP and UDP. Faults
// can be switched on for every transport.
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simulators/kyusb/KyCommandTable.h"

namespace sim {

class KyNetSim {
public:
    enum class Fault {
        None,
        Silence,       // nothing is answered
        NoBracket,     // the reply lacks its "["
        LongReply,     // 250 characters before the "]"
        Reset,         // the next command resets the TCP connection instead of answering
        Slow,          // answers after SetDelay's milliseconds
        WrongStatus,   // status "2"
        Garbage,       // bytes before the "["
        Split,         // the reply comes in two pieces, 30 ms apart
        Cut,           // the first bytes of the reply, then the TCP connection is reset
    };

    KyNetSim(std::string serial, int pixels);
    ~KyNetSim();
    KyNetSim(const KyNetSim&) = delete;
    KyNetSim& operator=(const KyNetSim&) = delete;

    // Serves TCP and UDP on address:port; false when either cannot be bound.
    bool Start(const std::string& address, uint16_t port, bool registers = false);
    // A pseudo-terminal; its terminal's path, empty on failure.
    std::string StartSerial();
    void Stop();

    void SetFault(Fault fault);
    void SetDelay(int ms);
    // Resets every TCP connection now (the peer sees ECONNRESET).
    void ResetConnections();

    KyCommandTable& Table() { return table_; }
    // Register variant: the register map, the frames received, a forced status answer.
    uint16_t Register(uint16_t address);
    void SetRegister(uint16_t address, uint16_t value);
    // Writes to the register are acknowledged and not kept.
    void Freeze(uint16_t address);
    std::vector<std::vector<uint8_t>> Frames();
    void ClearFrames();
    // The next register frame is answered with these bytes instead.
    void AnswerNextWith(const std::string& bytes);
    // The serial line's speed as the host set it (baud), 0 when unknown.
    unsigned LineSpeed();
    // Bytes and connections seen.
    int Connections() const { return connections_.load(); }
    size_t BytesReceived() const { return bytes_.load(); }

    // A free TCP and UDP port of 127.0.0.0/8 and a loopback address other than 127.0.0.1,
    // chosen for this process.
    static std::string PickAddress();
    static uint16_t PickPort(const std::string& address);

private:
    void AcceptLoop();
    void ServeTcp(int fd);
    void ServeUdp();
    void ServeSerial();
    // The answers to what arrived, as pieces to send ("" pieces mean: reset).
    std::vector<std::string> TextAnswers(std::string* pending);
    std::vector<std::string> RegisterAnswers(const uint8_t* data, size_t size);
    std::string Shape(const std::string& reply);
    void Delay();

    KyCommandTable table_;
    bool registers_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> fault_{0};
    std::atomic<int> delayMs_{0};
    std::atomic<int> connections_{0};
    std::atomic<size_t> bytes_{0};
    int listen_ = -1, udp_ = -1, ptyMaster_ = -1, wake_ = -1;
    std::mutex lock_;
    std::vector<int> tcpClients_;
    std::vector<std::thread> threads_;     // accept, UDP, serial
    std::vector<std::thread> tcpThreads_;  // one per connection (under lock_)
    std::atomic<int> resetGeneration_{0};
    std::map<uint16_t, uint16_t> registersMap_;
    std::set<uint16_t> frozen_;
    std::vector<std::vector<uint8_t>> frames_;
    std::string nextAnswer_;
};

}  // namespace sim
