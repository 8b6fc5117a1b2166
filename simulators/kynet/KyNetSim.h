#pragma once
// A bracket-command line detector on the network and on a serial line, for tests: the USB
// detector's command table on TCP and UDP of one loopback address and port (127.0.0.x, never
// .1, so that the host's UDP socket, bound to 127.0.0.1 and the same port number, stands
// beside it) and on a
// pseudo-terminal; or, as register variant, 16-bit register frames on TCP and UDP. Faults
// can be switched on for every transport.
#include <atomic>
#include <netinet/in.h>

#include <cstdint>
#include <functional>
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
    // Command replies sent, late ones too (a late one over TCP once the peer has it).
    size_t RepliesSent() const { return replies_.load(); }

    // The image stream on `port` of the same address: KYP packets in stream form to the TCP
    // client that connects there, or as datagrams opened by the sync word 0xEB 0x90 from
    // that port to `udpTarget`:port. It flows while "[SF,1]" holds (register variant:
    // register 0x0800 bit 0), `burst` lines every `everyMs`.
    bool StartImage(uint16_t port, bool udp, const std::string& udpTarget = "127.0.0.1");
    void SetLineRate(int burst, int everyMs);
    void SetImageValues(std::function<uint16_t(int line, int x)> value);
    void SetDualEnergy(bool on);
    // UDP: each packet goes in datagrams of at most this many bytes (0: one per packet).
    void SetDatagramSize(int bytes);
    enum class ImageFault {
        None,
        Gap,           // the next line's sequence number jumps by the value
        BadMarker,     // the next packet's marker is 1
        BadLength,     // the next packet's length field is 16391
        LoseDatagram,  // UDP: the next packet's second datagram is not sent
        SplitSync,     // UDP: the next packet's sync word is split across two datagrams
        Junk,          // UDP: the next packet's first datagram opens with 3 junk bytes
        ResetMidFrame, // TCP: half of the next packet, then the connection is reset
        Silence,       // nothing more is sent until the fault is cleared
    };
    void SetImageFault(ImageFault fault, int value = 0);
    int LinesSent() const { return linesSent_.load(); }
    bool ImageConnected() const { return imageClient_ >= 0; }

    // A free TCP and UDP port of 127.0.0.0/8 and a loopback address other than 127.0.0.1,
    // chosen for this process.
    static std::string PickAddress();
    static uint16_t PickPort(const std::string& address);

private:
    void ImageLoop();
    bool ClientGone() const;
    bool StreamOn();
    // One packet's bytes in stream or datagram form.
    std::string Packet(int line, bool datagram);
    void AcceptLoop();
    void ServeTcp(int fd);
    void ServeUdp();
    void ServeSerial();
    // The answers to what arrived, as pieces to send ("" pieces mean: reset).
    std::vector<std::string> TextAnswers(std::string* pending);
    std::vector<std::string> RegisterAnswers(const uint8_t* data, size_t size);
    std::string Shape(const std::string& reply);
    bool Delay();  // true when the reply was held back

    KyCommandTable table_;
    bool registers_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> fault_{0};
    std::atomic<int> delayMs_{0};
    std::atomic<int> connections_{0};
    std::atomic<size_t> bytes_{0};
    std::atomic<size_t> replies_{0};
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

    std::thread image_;
    int imageListen_ = -1, imageClient_ = -1, imageUdp_ = -1;
    sockaddr_in imageTarget_{};
    bool imageUdp = false;
    std::mutex imageLock_;  // what follows
    std::function<uint16_t(int, int)> imageValue_;
    int burst_ = 4, everyMs_ = 2, datagramSize_ = 0;
    bool dual_ = false;
    ImageFault imageFault_ = ImageFault::None;
    int faultValue_ = 0;
    int sequence_ = 0, lineNumber_ = 0;
    int pixels_ = 0;
    std::atomic<int> linesSent_{0};
};

}  // namespace sim
